// SPDX-License-Identifier: BSD-2-Clause
// What one bin costs the CABAC arithmetic coder: the bits that coding it
// adds to the output, log2(R / r), where R is the coder's range before the
// bin and r the sub-range the bin leaves.
#ifndef CABAC_COSTS_H
#define CABAC_COSTS_H

namespace cabac {

// State k from 0 to 63 (63 is the terminating bin's), range from 256 to 510.
double lps_cost(int k, unsigned range);
double mps_cost(int k, unsigned range);

}  // namespace cabac

#endif
