// SPDX-License-Identifier: BSD-2-Clause
// The tally of decoded bins: how many bins were decoded in each state, at
// each value of the coder's range, as LPS and as MPS.  The costs follow
// from these counts at the end, so that counting costs the decoder one
// increment per bin.  Counts may be held back until the caller commits
// them (a slice segment that decodes whole) or drops them (one that fails);
// a caller that gives up at the first failure need not hold them back.
#ifndef CABAC_TALLY_H
#define CABAC_TALLY_H

#include <array>
#include <cstdint>

namespace cabac {

class Tally {
public:
    // A cell: state k (0 to 63, 63 the terminating bin's), the range R
    // before the bin (256 to 510, by its low 8 bits) and whether the bin
    // was an LPS.
    static constexpr unsigned kCells = 64 * 256 * 2;
    static constexpr unsigned cell(unsigned state, unsigned range, unsigned lps)
    {
        return state << 9 | (range & 0xff) << 1 | lps;
    }

    // Whether counts are held back (by default) or committed at once.
    void hold_back(bool on) { hold_back_ = on; }

    void add(unsigned cell)
    {
        if (!hold_back_) {
            ++committed_[cell];
            return;
        }
        // A cell's pending count stays far below 2^32: the bins held back
        // belong to one slice segment, whose CTUs lie in one picture.
        if (pending_[cell]++ == 0) touched_[touched_count_++] = static_cast<std::uint16_t>(cell);
    }

    void commit()
    {
        for (unsigned i = 0; i < touched_count_; ++i) {
            const unsigned c = touched_[i];
            committed_[c] += pending_[c];
            pending_[c] = 0;
        }
        touched_count_ = 0;
    }

    void drop()
    {
        for (unsigned i = 0; i < touched_count_; ++i) pending_[touched_[i]] = 0;
        touched_count_ = 0;
    }

    // Committed counts.
    std::uint64_t operator[](unsigned cell) const { return committed_[cell]; }

private:
    std::array<std::uint32_t, kCells> pending_{};
    std::array<std::uint16_t, kCells> touched_{};
    unsigned touched_count_ = 0;
    std::array<std::uint64_t, kCells> committed_{};
    bool hold_back_ = true;
};

}  // namespace cabac

#endif
