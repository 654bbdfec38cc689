// SPDX-License-Identifier: BSD-2-Clause
// The CABAC arithmetic decoding engine: context-coded (decision), bypass
// and terminating bins, each decision and terminating bin entered in a
// tally with the state and the range it was decoded at.
//
// The offset register is kept with the bits read ahead of it: `value`
// holds the 9-bit offset followed by `bits` bits not yet shifted in, so a
// renormalisation by n bits only lowers `bits` by n, and bytes are loaded
// a few at a time.  Bits read ahead past the end of the data are zeros;
// whoever drives the engine checks, at points of its choosing, that no bit
// it actually consumed lay past the end (consumed_bits()).
#ifndef CABAC_ENGINE_H
#define CABAC_ENGINE_H

#include "lps_range.h"
#include "tally.h"
#include "transitions.h"

#include <cstdint>
#include <cstring>

namespace cabac {

// Where the engine takes its bytes: a buffer holding bytes from absolute
// position `base` on.  more() is asked for more when the engine has used
// the buffer up to `p`; it may move the bytes from `p` on to another
// place, updates `p`, `begin`, `end` and `base`, and returns false when
// there are no more bytes.
struct ByteSource {
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
    std::uint64_t base = 0;
    virtual bool more(const std::uint8_t*& p) = 0;

protected:
    ~ByteSource() = default;
};

// A context variable: pStateIdx << 1 | valMps.  An enumeration rather
// than a byte: a store through a byte may alias anything, and would make
// the compiler keep the engine's registers in memory.
enum class Context : std::uint8_t {};

constexpr Context make_context(int state, int mps)
{
    return static_cast<Context>(state << 1 | mps);
}

constexpr int state_of(Context c)
{
    return static_cast<int>(c) >> 1;
}

constexpr int mps_of(Context c)
{
    return static_cast<int>(c) & 1;
}

struct TransitionTables {
    Context mps[128], lps[128];
};

constexpr TransitionTables make_transitions()
{
    TransitionTables t{};
    for (int c = 0; c < 128; ++c) {
        const int s = c >> 1, m = c & 1;
        t.mps[c] = make_context(next_state_mps(s), m);
        t.lps[c] = make_context(kNextStateLps[s], s == 0 ? 1 - m : m);
    }
    return t;
}

inline constexpr TransitionTables kTransitions = make_transitions();

// Decoding n bypass bins divides the offset, with n more bits, by the
// range.  The dividend stays below 2^41 (n <= 32) and the divisor below
// 2^9, so a multiplication by ceil(2^50 / range) and a shift give the
// exact quotient (Granlund and Montgomery's method), faster than a
// division.
__extension__ typedef unsigned __int128 Wide;

struct Reciprocals {
    std::uint64_t of[512];
};

constexpr Reciprocals make_reciprocals()
{
    Reciprocals r{};
    for (std::uint64_t d = 256; d < 512; ++d) r.of[d] = ((std::uint64_t{1} << 50) + d - 1) / d;
    return r;
}

inline constexpr Reciprocals kReciprocals = make_reciprocals();

inline std::uint64_t divide_by_range(std::uint64_t x, unsigned range)
{
    return static_cast<std::uint64_t>((static_cast<Wide>(x) * kReciprocals.of[range]) >> 50);
}

class Engine {
public:
    explicit Engine(Tally& tally) : tally_(&tally) {}

    // Starts decoding at `p`, a byte position of `source`.  Returns false
    // when the first 9 bits give an offset the standard forbids (510 or 511).
    bool start(ByteSource& source, const std::uint8_t* p)
    {
        source_ = &source;
        p_ = p;
        value_ = 0;
        bits_ = -9;
        past_end_ = 0;
        refill();
        range_ = 510;
        return (value_ >> bits_) < 510;
    }

    unsigned decision(Context& ctx)
    {
        const auto c = static_cast<unsigned>(ctx);
        const unsigned s = c >> 1, mps = c & 1u;
        const unsigned lps_range = kLpsRange[s][(range_ >> 6) & 3];
        const auto before = static_cast<unsigned>(range_);
        range_ -= lps_range;
        const std::uint64_t scaled = static_cast<std::uint64_t>(range_) << bits_;
        unsigned lps;
        if (value_ < scaled) {
            lps = 0;
            ctx = kTransitions.mps[c];
            // At most one bit, as often as not: without a branch.
            const int shift = range_ < 256;
            range_ <<= shift;
            bits_ -= shift;
        } else {
            lps = 1;
            value_ -= scaled;
            ctx = kTransitions.lps[c];
            const int shift = __builtin_clz(lps_range) - 23;
            range_ = lps_range << shift;
            bits_ -= shift;
        }
        tally_->add(Tally::cell(s, before, lps));
        if (bits_ < 16) refill();
        return mps ^ lps;
    }

    unsigned bypass()
    {
        --bits_;
        const std::uint64_t scaled = static_cast<std::uint64_t>(range_) << bits_;
        const unsigned bin = value_ >= scaled;
        value_ -= scaled & (0 - static_cast<std::uint64_t>(bin));
        ++bypass_bins_;
        if (bits_ < 16) refill();
        return bin;
    }

    // n bypass bins (0 to 32), as an unsigned number, first bin most
    // significant.  Decoding n bins one after another is a long division
    // of the offset, with n more bits, by the range.
    std::uint32_t bypass_bits(int n)
    {
        if (bits_ < n) refill();
        bits_ -= n;
        const std::uint64_t q = divide_by_range(value_ >> bits_, range_);
        value_ -= q * (static_cast<std::uint64_t>(range_) << bits_);
        bypass_bins_ += static_cast<unsigned>(n);
        if (bits_ < 16) refill();
        return static_cast<std::uint32_t>(q);
    }

    // The next 32 bypass bins, first bin most significant, without
    // consuming them; take_bypass() then consumes the first n of them.
    // This lets a binarization look at its bins before knowing how many
    // it has.
    std::uint32_t peek_bypass()
    {
        if (bits_ < 32) refill();
        return static_cast<std::uint32_t>(divide_by_range(value_ >> (bits_ - 32), range_));
    }

    void take_bypass(int n, std::uint32_t peeked)
    {
        if (n == 0) return;
        const std::uint64_t q = peeked >> (32 - n);
        bits_ -= n;
        value_ -= q * (static_cast<std::uint64_t>(range_) << bits_);
        bypass_bins_ += static_cast<unsigned>(n);
        if (bits_ < 16) refill();
    }

    // The terminating bin.  After a 1 the arithmetic code has ended: its
    // last bit, which the standard requires to be 1, was the last bit
    // consumed.
    unsigned terminate()
    {
        const unsigned before = range_;
        range_ -= 2;
        const std::uint64_t scaled = static_cast<std::uint64_t>(range_) << bits_;
        if (value_ >= scaled) {
            tally_->add(Tally::cell(63, before, 1));
            return 1;
        }
        tally_->add(Tally::cell(63, before, 0));
        if (range_ < 256) {
            range_ <<= 1;
            --bits_;
        }
        if (bits_ < 16) refill();
        return 0;
    }

    // The absolute position, in bits of the source, after the last bit
    // consumed.
    std::uint64_t consumed_bits() const
    {
        return (source_->base + static_cast<std::uint64_t>(p_ - source_->begin) + past_end_) * 8 -
               static_cast<std::uint64_t>(bits_);
    }

    // Whether the last bit consumed is 1 and the bits after it up to the
    // byte boundary are 0: the end of an arithmetic code (a terminating bin
    // equal to 1) followed by byte alignment.
    bool aligned_end() const
    {
        // The offset register is no copy of the stream's bits (a bypass
        // bin may subtract from its low end), so the last bit consumed is
        // read from the source; the bits read ahead are the stream's.
        const std::uint64_t last = consumed_bits() - 1;
        const std::uint64_t byte = last / 8;
        const auto held = static_cast<std::uint64_t>(source_->end - source_->begin);
        if (byte < source_->base || byte >= source_->base + held) return false;
        if (((source_->begin[byte - source_->base] >> (7 - last % 8)) & 1) == 0) return false;
        const int pad = static_cast<int>(7 - last % 8);
        return pad == 0 || ((value_ >> (bits_ - pad)) & ((1u << pad) - 1)) == 0;
    }

    // The absolute position of the byte after that alignment.
    std::uint64_t aligned_byte() const { return (consumed_bits() + 7) / 8; }

    // The bypass bins decoded since the last call.
    std::uint64_t take_bypass_bins()
    {
        const std::uint64_t n = bypass_bins_;
        bypass_bins_ = 0;
        return n;
    }

private:
    void refill()
    {
        if (source_->end - p_ >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p_, 8);
            w = __builtin_bswap64(w);  // big-endian: the first byte is the most significant
            int n = (55 - bits_) >> 3;  // bytes that fit beside the offset
            if (n > 7) n = 7;
            value_ = value_ << (8 * n) | w >> (64 - 8 * n);
            p_ += n;
            bits_ += 8 * n;
            return;
        }
        while (bits_ <= 47) {
            if (p_ == source_->end && !source_->more(p_)) {
                // Past the end of the data: zeros, counted apart.
                value_ <<= 8;
                ++past_end_;
            } else {
                value_ = value_ << 8 | *p_++;
            }
            bits_ += 8;
        }
    }

    Tally* tally_;
    ByteSource* source_ = nullptr;
    // The registers are of types that the tally's counts cannot alias.
    const std::uint8_t* p_ = nullptr;
    std::uint64_t value_ = 0;
    std::int64_t bits_ = 0;
    std::uint64_t range_ = 510;
    std::uint64_t past_end_ = 0;
    std::uint64_t bypass_bins_ = 0;
};

// A run of bypass bins, read 32 at a time: one multiplication for many
// bins.  No other bin may be decoded while a run is open; finish() ends it.
class BypassRun {
public:
    explicit BypassRun(Engine& engine) : engine_(engine), word_(engine.peek_bypass()) {}

    // n bins (0 to 32) as an unsigned number, first bin most significant.
    std::uint32_t bits(int n)
    {
        if (used_ + n > 32) next();
        // The next n bins at the top of 64 bits, shifted down by 64 - n in
        // two steps, so that n = 0 needs no test.
        const std::uint64_t top = static_cast<std::uint64_t>(word_) << 32 << used_;
        used_ += n;
        return static_cast<std::uint32_t>((top >> 1) >> (63 - n));
    }

    // The number of 1 bins before a 0 bin, which is consumed too; at most
    // `most` (the 0 is then not read).
    int ones(int most)
    {
        int n = 0;
        for (;;) {
            if (used_ == 32) next();
            const int left = 32 - used_;
            const std::uint32_t zeros = ~(word_ << used_);  // the bins consumed become 1 here
            int run = zeros == 0 ? 32 : __builtin_clz(zeros);
            if (run > left) run = left;
            if (n + run >= most) {
                used_ += most - n;
                return most;
            }
            n += run;
            used_ += run;
            if (run < left) {
                ++used_;  // the 0
                return n;
            }
        }
    }

    void finish() { engine_.take_bypass(used_, word_); }

private:
    void next()
    {
        engine_.take_bypass(used_, word_);
        word_ = engine_.peek_bypass();
        used_ = 0;
    }

    Engine& engine_;
    std::uint32_t word_;
    int used_ = 0;
};

}  // namespace cabac

#endif
