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

// What the copies of an engine share: where its bytes and its bins go, and
// its counts.  Kept apart from the engine's registers, so that a copy of
// the engine in a function is small enough for the compiler to keep in
// registers.
struct EngineShared {
    Tally* tally;
    ByteSource* source = nullptr;
    std::uint64_t past_end = 0;     // bytes read past the end of the data
    std::uint64_t bypass_bins = 0;  // since take_bypass_bins()
};

class Engine {
public:
    explicit Engine(EngineShared& shared) : shared_(&shared) {}

    // Starts decoding at `p`, a byte position of `source`.  Returns false
    // when the first 9 bits give an offset the standard forbids (510 or 511).
    bool start(ByteSource& source, const std::uint8_t* p)
    {
        shared_->source = &source;
        p_ = p;
        value_ = 0;
        bits_ = -9;
        shared_->past_end = 0;
        refill();
        range_ = 510;
        return (value_ >> bits_) < 510;
    }

    [[gnu::always_inline]] unsigned decision(Context& ctx)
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
        shared_->tally->add(Tally::cell(s, before, lps));
        if (bits_ < 16) refill();
        return mps ^ lps;
    }

    [[gnu::always_inline]] unsigned bypass()
    {
        --bits_;
        const std::uint64_t scaled = static_cast<std::uint64_t>(range_) << bits_;
        const unsigned bin = value_ >= scaled;
        value_ -= scaled & (0 - static_cast<std::uint64_t>(bin));
        ++shared_->bypass_bins;
        if (bits_ < 16) refill();
        return bin;
    }

    // n bypass bins (0 to 32), as an unsigned number, first bin most
    // significant.  Decoding n bins one after another is a long division
    // of the offset, with n more bits, by the range.
    [[gnu::always_inline]] std::uint32_t bypass_bits(int n)
    {
        if (bits_ < n) refill();
        const std::uint64_t q = divide_by_range(value_ >> (bits_ - n), range_);
        consume(n, q);
        return static_cast<std::uint32_t>(q);
    }

    // The next 32 bypass bins, first bin most significant, without
    // consuming them; take_bypass() then consumes the first n of them.
    // This lets a binarization look at its bins before knowing how many
    // it has.
    [[gnu::always_inline]] std::uint32_t peek_bypass()
    {
        if (bits_ < 32) refill();
        return static_cast<std::uint32_t>(divide_by_range(value_ >> (bits_ - 32), range_));
    }

    [[gnu::always_inline]] void take_bypass(int n, std::uint32_t peeked)
    {
        if (n != 0) consume(n, peeked >> (32 - n));
    }

    // The terminating bin.  After a 1 the arithmetic code has ended: its
    // last bit, which the standard requires to be 1, was the last bit
    // consumed.
    [[gnu::always_inline]] unsigned terminate()
    {
        const unsigned before = range_;
        range_ -= 2;
        const std::uint64_t scaled = static_cast<std::uint64_t>(range_) << bits_;
        if (value_ >= scaled) {
            shared_->tally->add(Tally::cell(63, before, 1));
            return 1;
        }
        shared_->tally->add(Tally::cell(63, before, 0));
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
        const ByteSource& source = *shared_->source;
        const auto held = static_cast<std::uint64_t>(p_ - source.begin);
        return (source.base + held + shared_->past_end) * 8 - static_cast<std::uint64_t>(bits_);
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
        const auto held = static_cast<std::uint64_t>(shared_->source->end - shared_->source->begin);
        if (byte < shared_->source->base || byte >= shared_->source->base + held) return false;
        if (((shared_->source->begin[byte - shared_->source->base] >> (7 - last % 8)) & 1) == 0) return false;
        const int pad = static_cast<int>(7 - last % 8);
        return pad == 0 || ((value_ >> (bits_ - pad)) & ((1u << pad) - 1)) == 0;
    }

    // The absolute position of the byte after that alignment.
    std::uint64_t aligned_byte() const { return (consumed_bits() + 7) / 8; }

    // The bypass bins decoded since the last call.
    std::uint64_t take_bypass_bins()
    {
        const std::uint64_t n = shared_->bypass_bins;
        shared_->bypass_bins = 0;
        return n;
    }

private:
    // Takes n bypass bins (1 to 32) whose value, as a number, is q.
    [[gnu::always_inline]] void consume(int n, std::uint64_t q)
    {
        bits_ -= n;
        value_ -= q * (static_cast<std::uint64_t>(range_) << bits_);
        shared_->bypass_bins += static_cast<unsigned>(n);
        if (bits_ < 16) refill();
    }

    [[gnu::always_inline]] void refill()
    {
        if (shared_->source->end - p_ >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p_, 8);
            w = __builtin_bswap64(w);  // big-endian: the first byte is the most significant
            int n = static_cast<int>((55 - bits_) >> 3);  // bytes that fit beside the offset
            if (n > 7) n = 7;
            value_ = value_ << (8 * n) | w >> (64 - 8 * n);
            p_ += n;
            bits_ += 8 * n;
            return;
        }
        // By value: the engine's address does not escape, and the compiler
        // may keep a local engine in registers.
        *this = refilled(*this);
    }

    [[gnu::noinline]] static Engine refilled(Engine e)
    {
        while (e.bits_ <= 47) {
            if (e.p_ == e.shared_->source->end && !e.shared_->source->more(e.p_)) {
                // Past the end of the data: zeros, counted apart.
                e.value_ <<= 8;
                ++e.shared_->past_end;
            } else {
                e.value_ = e.value_ << 8 | *e.p_++;
            }
            e.bits_ += 8;
        }
        return e;
    }

    EngineShared* shared_;
    // The registers are of types that the tally's counts cannot alias.
    const std::uint8_t* p_ = nullptr;
    std::uint64_t value_ = 0;
    std::int64_t bits_ = 0;
    std::uint64_t range_ = 510;
};

// A run of bypass bins, read 32 at a time: one multiplication for many
// bins.  It works on a copy of the engine, which finish() hands back; the
// engine may decode nothing else while the run is open.
class BypassRun {
public:
    [[gnu::always_inline]] explicit BypassRun(const Engine& engine)
        : engine_(engine), word_(engine_.peek_bypass())
    {
    }

    // n bins (0 to 32) as an unsigned number, first bin most significant.
    [[gnu::always_inline]] std::uint32_t bits(int n)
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
    [[gnu::always_inline]] int ones(int most)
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

    // The engine, past the bins read.
    [[gnu::always_inline]] Engine finish()
    {
        engine_.take_bypass(used_, word_);
        return engine_;
    }

private:
    [[gnu::always_inline]] void next()
    {
        engine_.take_bypass(used_, word_);
        word_ = engine_.peek_bypass();
        used_ = 0;
    }

    Engine engine_;
    std::uint32_t word_;
    int used_ = 0;
};

}  // namespace cabac

#endif
