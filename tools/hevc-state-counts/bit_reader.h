// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: reading the fixed-length and Exp-Golomb coded values
// of parameter sets and slice segment headers, u(n), ue(v) and se(v),
// each checked against the range the standard allows and named in the
// message when it is not, or when the NAL unit ends inside it.
#ifndef HEVC_STATE_COUNTS_BIT_READER_H
#define HEVC_STATE_COUNTS_BIT_READER_H

#include "fault.h"
#include "nal_reader.h"

#include <cstdint>

namespace hevc {

class BitReader {
public:
    // Reads the NAL unit from the byte at `byte` on (2: after its header).
    explicit BitReader(NalUnit& nal, std::uint64_t byte = 2) : nal_(nal), position_(byte * 8) {}

    unsigned bit(const char* name)
    {
        const std::uint64_t byte = position_ >> 3;
        const std::uint8_t* p = nal_.ensure(byte);
        if (p == nullptr) fail("the NAL unit ends inside %s", name);
        const unsigned b = (*p >> (7 - (position_ & 7))) & 1u;
        ++position_;
        return b;
    }

    bool flag(const char* name) { return bit(name) != 0; }

    // n bits, 0 to 32.
    std::uint32_t u(int n, const char* name)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | bit(name);
        return v;
    }

    std::uint32_t u(int n, const char* name, std::uint32_t low, std::uint32_t high)
    {
        const std::uint32_t v = u(n, name);
        if (v < low || v > high) out_of_range(name, v, low, high);
        return v;
    }

    // ue(v) from 0 to `high`; a code of more than 32 leading zeros, whose
    // value does not fit in 32 bits, is a fault.
    std::uint32_t ue(const char* name, std::uint32_t high = 0xfffffffeu)
    {
        int zeros = 0;
        while (bit(name) == 0) {
            if (++zeros > 31) fail("%s has an Exp-Golomb code longer than 32 bits", name);
        }
        const std::uint64_t v = (std::uint64_t{1} << zeros) - 1 + u(zeros, name);
        if (v > high) out_of_range(name, static_cast<long long>(v), 0, high);
        return static_cast<std::uint32_t>(v);
    }

    std::int32_t se(const char* name, std::int32_t low, std::int32_t high)
    {
        const std::uint32_t k = ue(name);
        const std::int64_t v = (k & 1) ? (std::int64_t{k} + 1) / 2 : -(std::int64_t{k} / 2);
        if (v < low || v > high) out_of_range(name, v, low, high);
        return static_cast<std::int32_t>(v);
    }

    bool byte_aligned() const { return (position_ & 7) == 0; }
    std::uint64_t position() const { return position_; }  // in bits
    void skip(std::uint64_t bits) { position_ += bits; }

    [[noreturn]] static void out_of_range(const char* name, long long v, long long low, long long high)
    {
        fail("%s is %lld, outside the range %lld to %lld", name, v, low, high);
    }

private:
    NalUnit& nal_;
    std::uint64_t position_;
};

}  // namespace hevc

#endif
