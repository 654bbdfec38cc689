// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: reading NAL units from an Annex B byte stream.
#include "nal_reader.h"

#include "fault.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hevc {

namespace {

constexpr std::size_t kRawSize = 64 * 1024;     // bytes read from the file at a time
constexpr std::size_t kWindow = 256 * 1024;     // bytes of a NAL unit held at a time
// shift_and_fill zeroes this many bytes after the data at each refill.
constexpr std::size_t kPadding = 64;            // zeros after the window's bytes
// ensure() and more() keep up to this many bytes before the position they need when they shift the
// window.
constexpr std::uint64_t kHistory = 16;          // bytes kept before the reading position

}  // namespace

ByteStream::ByteStream(std::FILE* file) : file_(file), raw_(new std::uint8_t[kRawSize]) {}

bool ByteStream::fill()
{
    if (eof_) return false;
    // raw_start_ moves past the chunk just used up, so raw_start_ + rpos_ stays the stream offset
    // of the next byte.
    raw_start_ += rlen_;
    rpos_ = 0;
    rlen_ = std::fread(raw_.get(), 1, kRawSize, file_);
    if (rlen_ == 0) {
        // ferror tells an error apart from the end; once eof_ is set, every later fill() returns
        // false at once.
        if (std::ferror(file_)) throw InputFault{std::strerror(errno)};
        eof_ = true;
        return false;
    }
    return true;
}

bool ByteStream::get(std::uint8_t& byte)
{
    if (rpos_ == rlen_ && !fill()) return false;
    byte = raw_[rpos_++];
    return true;
}

// With out null, read() has no size limit and stores nothing, so this consumes the NAL unit to its
// end and leaves `removed` untouched.
void ByteStream::skip_rest()
{
    std::vector<std::uint64_t> unused;
    read(nullptr, 0, unused);
}

bool ByteStream::next(bool resync)
{
    skipped_ = 0;
    // A NAL unit left unread is consumed first, so the search starts after its end; nal_index_
    // counts every NAL unit entered.
    if (in_nal_ && !nal_done_) skip_rest();
    if (in_nal_) ++nal_index_;
    in_nal_ = false;
    if (!start_code_read_) {
        // Zero bytes, then 00 00 01.  A NAL unit that ended on 00 00 00
        // has taken three zeros already.
        int zeros = zeros_;
        // Two or more zeros before a 01 make a start code; zeros starting from 3 lets 00 00 00 01
        // end the search at its 01.
        for (std::uint8_t b;;) {
            if (!get(b)) return false;
            if (b == 0) {
                ++zeros;
                continue;
            }
            if (b == 1 && zeros >= 2) break;
            if (!resync) {
                const std::uint64_t at = raw_start_ + rpos_ - 1;
                if (!started_)
                    fail("the stream does not begin with a start code (00 00 01) but with byte 0x%02x at byte %llu: "
                         "it is not an H.265 Annex B byte stream",
                         b, static_cast<unsigned long long>(at));
                fail("byte 0x%02x at byte %llu, after a NAL unit, is not part of a start code (00 00 01)", b,
                     static_cast<unsigned long long>(at));
            }
            // A stray byte and the zeros before it count as skipped: 05 00 00 01 skips one byte,
            // 00 07 00 00 01 skips two.
            skipped_ += static_cast<std::uint64_t>(zeros) + 1;
            zeros = 0;
        }
    }
    started_ = true;
    start_code_read_ = false;
    nal_offset_ = raw_start_ + rpos_;
    in_nal_ = true;
    nal_done_ = false;
    zeros_ = 0;
    out_ = 0;
    return true;
}

// zeros_ holds the zeros seen but not yet handed out, since a zero may begin 00 00 00, 00 00 01 or
// 00 00 03.
std::size_t ByteStream::read(std::uint8_t* out, std::size_t n, std::vector<std::uint64_t>& removed)
{
    std::size_t k = 0;
    while (!nal_done_) {
        // One pass below writes at most three bytes, two held zeros and the next byte, so reading
        // stops with fewer than three free.
        if (out != nullptr && k + 3 > n) break;
        if (rpos_ == rlen_ && !fill()) {
            nal_done_ = true;  // the end of the stream; zeros held back were trailing ones
            zeros_ = 0;
            break;
        }
        if (zeros_ == 0) {
            // A run of non-zero bytes, copied as they stand.
            const std::uint8_t* s = raw_.get() + rpos_;
            std::size_t avail = rlen_ - rpos_;
            if (out != nullptr) avail = std::min(avail, n - k);
            const auto* zero = static_cast<const std::uint8_t*>(std::memchr(s, 0, avail));
            const std::size_t run = zero != nullptr ? static_cast<std::size_t>(zero - s) : avail;
            if (out != nullptr) std::memcpy(out + k, s, run);
            k += run;
            out_ += run;
            rpos_ += run;
            // The zero ends the run and is held back in zeros_, not yet written.
            if (zero != nullptr) {
                zeros_ = 1;
                ++rpos_;
            }
            continue;
        }
        const std::uint8_t b = raw_[rpos_];
        if (b == 0) {
            ++rpos_;
            if (zeros_ == 2) {  // 00 00 00: the NAL unit has ended
                nal_done_ = true;
                zeros_ = 3;
                break;
            }
            ++zeros_;
            continue;
        }
        if (zeros_ == 2 && b <= 3) {
            ++rpos_;
            if (b == 1) {  // the next start code
                nal_done_ = true;
                // The two held zeros belong to the start code and are dropped; next() sees
                // start_code_read_ and skips its search.
                start_code_read_ = true;
                zeros_ = 0;
                break;
            }
            if (b == 2)
                fail("the bytes 00 00 02, which may not occur in a NAL unit, at byte %llu",
                     static_cast<unsigned long long>(raw_start_ + rpos_ - 3));
            // 00 00 03: the 03 is an emulation prevention byte.
            if (out != nullptr) out[k] = out[k + 1] = 0;
            k += 2;
            out_ += 2;
            zeros_ = 0;
            // Records the output position of the byte after the 03: 40 00 00 03 01 is handed out
            // as 40 00 00 01 and 3 is appended, where the 01 lands.
            if (out != nullptr) removed.push_back(out_);
            continue;
        }
        // After one or two held zeros, a byte that is not 01, 02 or 03 after two makes them
        // payload, written before it.
        for (; zeros_ > 0; --zeros_, ++k, ++out_) {
            if (out != nullptr) out[k] = 0;
        }
        if (out != nullptr) out[k] = b;
        ++k;
        ++out_;
        ++rpos_;
    }
    return k;
}

NalUnit::NalUnit(ByteStream& stream) : stream_(stream), buffer_(kWindow + kPadding) {}

void NalUnit::open()
{
    removed_.clear();
    removed_before_ = 0;
    complete_ = false;
    base = 0;
    begin = end = buffer_.data();
    // base is the absolute position of buffer_[0]; with begin == end this keeps nothing and loads
    // the first window.
    shift_and_fill(0);
}

void NalUnit::shift_and_fill(std::uint64_t keep_from)
{
    const std::size_t keep_at = static_cast<std::size_t>(keep_from - base);
    std::size_t length = static_cast<std::size_t>(end - begin) - keep_at;
    std::memmove(buffer_.data(), begin + keep_at, length);
    base = keep_from;
    // Entries below the new base leave removed_ and are counted in removed_before_, so
    // stream_position() still adds them.
    const auto kept = std::lower_bound(removed_.begin(), removed_.end(), base);
    removed_before_ += static_cast<std::uint64_t>(kept - removed_.begin());
    removed_.erase(removed_.begin(), kept);
    // read() needs room for three bytes; a read of 0 means the NAL unit has ended.
    while (!complete_ && length + 3 <= kWindow) {
        const std::size_t got = stream_.read(buffer_.data() + length, kWindow - length, removed_);
        if (got == 0) complete_ = true;
        length += got;
    }
    std::memset(buffer_.data() + length, 0, kPadding);
    begin = buffer_.data();
    end = begin + length;
}

const std::uint8_t* NalUnit::ensure(std::uint64_t position)
{
    while (position >= size()) {
        if (complete_) return nullptr;
        // position is at or past size() here, so from is size() and the last kHistory loaded bytes
        // are kept: a full window at base 0 asked for 262144 keeps 262128 on.
        const std::uint64_t from = std::min(position, size());
        shift_and_fill(std::max(base, from > kHistory ? from - kHistory : 0));
    }
    return begin + (position - base);
}

bool NalUnit::more(const std::uint8_t*& p)
{
    const std::uint64_t position = base + static_cast<std::uint64_t>(p - begin);
    if (complete_ && position >= size()) return false;
    // The window is shifted to keep kHistory bytes before p, and p is rebuilt from its absolute
    // position against the new begin.
    shift_and_fill(std::max(base, position > kHistory ? position - kHistory : 0));
    p = begin + (position - base);
    return p < end;
}

std::uint64_t NalUnit::stream_position(std::uint64_t position) const
{
    // Every entry at or below position is a removed byte before it: removed_ {3} maps 3 to 4 and 2
    // to 2.
    const auto upto = std::upper_bound(removed_.begin(), removed_.end(), position);
    return position + removed_before_ + static_cast<std::uint64_t>(upto - removed_.begin());
}

}  // namespace hevc
