// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: initialising the context variables.
#include "contexts.h"

#include <algorithm>

namespace hevc {

cabac::Context initial_context(int init_value, int qp)
{
    qp = std::clamp(qp, 0, 51);
    const int slope = (init_value >> 4) * 5 - 45;
    const int offset = ((init_value & 15) << 3) - 16;
    // An arithmetic shift: the product rounds towards minus infinity.
    const int product = slope * qp;
    const int shifted = product >= 0 ? product >> 4 : -((-product + 15) >> 4);
    const int pre = std::clamp(shifted + offset, 1, 126);
    const int mps = pre <= 63 ? 0 : 1;
    return cabac::make_context(mps ? pre - 64 : 63 - pre, mps);
}

void initialise(ContextState& state, int init_type, int qp)
{
    for (int i = 0; i < kContextCount; ++i) state.context[i] = initial_context(kInitValues[init_type][i], qp);
    std::fill(std::begin(state.stat_coeff), std::end(state.stat_coeff), 0);
}

}  // namespace hevc
