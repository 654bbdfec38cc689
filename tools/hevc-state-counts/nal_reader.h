// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: the NAL units of an Annex B byte stream, read as a
// stream.  ByteStream finds the start codes and hands out a NAL unit's
// bytes with the emulation prevention bytes removed; NalUnit holds a
// window of those bytes, so that memory does not depend on how long a NAL
// unit is, and maps positions back to the NAL unit's bytes as they stand
// in the stream, where entry points count.
#ifndef HEVC_STATE_COUNTS_NAL_READER_H
#define HEVC_STATE_COUNTS_NAL_READER_H

#include "engine.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace hevc {

class ByteStream {
public:
    explicit ByteStream(std::FILE* file);

    // Moves to the next NAL unit, past whatever is left of the current one.
    // Returns false at the end of the stream.  Bytes where a start code
    // should be are a StreamFault, unless `resync` is set: then they are
    // skipped up to the next start code, and skipped_bytes() says how many.
    bool next(bool resync);
    std::uint64_t skipped_bytes() const { return skipped_; }
    std::uint64_t nal_offset() const { return nal_offset_; }  // of its first byte
    std::uint64_t nal_index() const { return nal_index_; }    // 0 for the first

    // Up to `n` (at least 3) bytes of the current NAL unit, header
    // included, emulation prevention removed; 0 once it has ended.  The
    // position, among the bytes handed out, of the byte after each byte
    // removed is appended to `removed`.
    std::size_t read(std::uint8_t* out, std::size_t n, std::vector<std::uint64_t>& removed);

private:
    bool fill();
    bool get(std::uint8_t& byte);
    void skip_rest();

    std::FILE* file_;
    std::unique_ptr<std::uint8_t[]> raw_;
    std::size_t rpos_ = 0, rlen_ = 0;
    std::uint64_t raw_start_ = 0;  // stream offset of raw_[0]
    bool eof_ = false;

    bool in_nal_ = false, nal_done_ = true, start_code_read_ = false, started_ = false;
    int zeros_ = 0;  // zero bytes held back: payload, or part of what ends the NAL unit
    std::uint64_t out_ = 0;  // bytes of the NAL unit handed out
    std::uint64_t nal_offset_ = 0, nal_index_ = 0, skipped_ = 0;
};

// The current NAL unit's bytes (emulation prevention removed), a window at
// a time.  Positions are absolute: 0 is the first byte of the NAL unit
// header.  The engine reads through more(); bit_reader.h reads through
// ensure().
class NalUnit final : public cabac::ByteSource {
public:
    explicit NalUnit(ByteStream& stream);

    // Takes the current NAL unit of the stream and loads its first bytes.
    void open();

    // Makes the byte at `position` available, if the NAL unit has it:
    // returns a pointer to it, or nullptr if the NAL unit ends before.
    // Positions before the window (more than a few bytes back) are gone.
    const std::uint8_t* ensure(std::uint64_t position);

    bool more(const std::uint8_t*& p) override;

    // Whether the NAL unit's last byte has been loaded; size() is then its
    // size.
    bool complete() const { return complete_; }
    std::uint64_t size() const { return base + static_cast<std::uint64_t>(end - begin); }

    // The position of a byte, within or just before the window, in the NAL
    // unit as it stands in the stream (emulation prevention bytes counted).
    std::uint64_t stream_position(std::uint64_t position) const;

private:
    void shift_and_fill(std::uint64_t keep_from);

    ByteStream& stream_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint64_t> removed_;  // positions after removed bytes, window and after
    std::uint64_t removed_before_ = 0;    // removed bytes dropped from removed_
    bool complete_ = false;
};

}  // namespace hevc

#endif
