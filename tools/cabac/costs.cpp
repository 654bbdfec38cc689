// SPDX-License-Identifier: BSD-2-Clause
// The cost of one bin, from the standard's LPS range table.
#include "costs.h"

#include "lps_range.h"

#include <cmath>

namespace cabac {

double lps_cost(int k, unsigned range)
{
    return std::log2(static_cast<double>(range) / kLpsRange[k][(range >> 6) & 3]);
}

double mps_cost(int k, unsigned range)
{
    return std::log2(static_cast<double>(range) / (range - kLpsRange[k][(range >> 6) & 3]));
}

}  // namespace cabac
