// SPDX-License-Identifier: BSD-2-Clause
// The state transitions of a CABAC context: the state that follows an MPS
// and an LPS decoded in state s.  A context moves one state up on an MPS,
// up to 62, where it stays; its MPS value flips on an LPS in state 0 only.
#ifndef CABAC_TRANSITIONS_H
#define CABAC_TRANSITIONS_H

#include <cstdint>

namespace cabac {

constexpr std::uint8_t kNextStateLps[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,  // 0-15
    13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,  // 16-31
    24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,  // 32-47
    33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,  // 48-63
};

constexpr int next_state_mps(int s)
{
    return s < 62 ? s + 1 : 62;
}

}  // namespace cabac

#endif
