// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: reading one input stream, NAL unit by NAL unit.
#include "stream.h"

#include "fault.h"
#include "nal_reader.h"
#include "parameter_sets.h"
#include "slice_data.h"
#include "slice_header.h"
#include "visible.h"

#include <sysexits.h>

#include <cinttypes>
#include <cstdarg>
#include <optional>

namespace hevc {

// Formats the message into a 512-byte buffer, cutting off longer text, and then throws
// StreamFault. It never returns, so callers use it as an exit. run() catches the fault once per
// NAL unit.
void fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw StreamFault{text};
}

namespace {

enum NalType { kVps = 32, kSpsType = 33, kPpsType = 34 };

// Types 0 to 9 and 16 to 21 carry slice segments. nal_unit() handles the parameter set types
// separately, and it passes over every other type.
bool is_slice(int type)
{
    return type <= 9 || (type >= 16 && type <= 21);
}

// Keeps the parameter set tables and the current picture's state from one NAL unit to the next.
// run() reads the units one at a time; kind_, set_type_, set_id_, address_ and ctu_ record where a
// fault lay and what it takes back.
class StreamReader {
public:
    StreamReader(std::FILE* in, const std::string& name, const Options& options, Census& census,
                 std::FILE* messages)
        : stream_(in), nal_(stream_), name_(common::visible(name)), options_(options), census_(census),
          messages_(messages)
    {
    }

    int run();

private:
    enum class Kind { none, slice, parameter_set, other };

    void nal_unit();
    void slice_segment(int type);
    void report(const std::string& message, const char* consequence);

    ByteStream stream_;
    NalUnit nal_;
    std::string name_;
    const Options& options_;
    Census& census_;
    std::FILE* messages_;

    SpsTable sps_{};
    PpsTable pps_{};
    bool any_sps_ = false;
    Picture picture_;
    bool picture_ok_ = false;
    // Holds the header of the picture's last independent segment, which read_slice_header copies
    // into each dependent one. It is cleared at every first segment of a picture.
    std::optional<SliceHeader> independent_;
    // Set when a slice segment is dropped. It makes the dependent segments after it be skipped as
    // well, until the next independent segment clears it.
    bool slice_failed_ = false;
    std::uint64_t counted_ = 0;

    // Where the current fault lies.
    bool in_nal_ = false;
    Kind kind_ = Kind::none;
    // -1 means not yet known. report() adds the slice place only once both values are set.
    std::int64_t address_ = -1, ctu_ = -1;
    int set_type_ = 0, set_id_ = -1;
};

// The place names the NAL unit's index and byte offset while inside a unit, plus the segment
// address and CTU once these are known. The consequence is appended after the message.
void StreamReader::report(const std::string& message, const char* consequence)
{
    std::string place;
    if (in_nal_) {
        char text[96];
        std::snprintf(text, sizeof text, "NAL unit %" PRIu64 " (byte %" PRIu64 "): ", stream_.nal_index(),
                      stream_.nal_offset());
        place = text;
        if (address_ >= 0 && ctu_ >= 0) {
            std::snprintf(text, sizeof text, "slice_segment_address %" PRId64 ", CTU %" PRId64 ": ", address_, ctu_);
            place += text;
        }
    }
    std::fprintf(messages_, "hevc-state-counts: %s: %s%s%s\n", name_.c_str(), place.c_str(), message.c_str(),
                 consequence);
}

int StreamReader::run()
{
    bool any_nal = false;
    for (;;) {
        // Clears the place before each unit, so a fault in finding the next start code is not
        // blamed on the previous unit's slice.
        in_nal_ = false;
        kind_ = Kind::none;
        address_ = ctu_ = -1;
        set_id_ = -1;
        try {
            if (!stream_.next(options_.keep_going)) {
                if (stream_.skipped_bytes() > 0)
                    report(std::to_string(stream_.skipped_bytes()) + " bytes at the end of the stream are no NAL unit",
                           "; skipped");
                break;
            }
            in_nal_ = true;
            if (stream_.skipped_bytes() > 0)
                report(std::to_string(stream_.skipped_bytes()) + " bytes before the start code are no NAL unit",
                       "; skipped");
            any_nal = true;
            nal_unit();
        } catch (const StreamFault& fault) {
            // Without keep_going, the first fault ends the stream with EX_DATAERR.
            if (!options_.keep_going) {
                report(fault.message, "");
                return EX_DATAERR;
            }
            switch (kind_) {
            case Kind::slice:
                // Takes the failed segment's bins back out of the tally; count_stream sets the
                // tally to hold them back only when keep_going is on.
                census_.tally.drop();
                ++census_.skipped_slice_segments;
                slice_failed_ = true;
                report(fault.message, "; slice segment skipped");
                break;
            case Kind::parameter_set:
                // The stream meant to replace the set: the old one is gone.
                if (set_id_ >= 0) {
                    if (set_type_ == kSpsType) sps_[static_cast<std::size_t>(set_id_)].reset();
                    if (set_type_ == kPpsType) pps_[static_cast<std::size_t>(set_id_)].reset();
                }
                report(fault.message, "; parameter set ignored");
                break;
            default: report(fault.message, in_nal_ ? "; NAL unit skipped" : ""); break;
            }
        }
    }
    in_nal_ = false;
    // An input with no NAL unit at all and one where nothing was counted get different messages.
    // Both end with EX_DATAERR.
    if (!any_nal) {
        report("no NAL unit: the input is empty or holds no start code (00 00 01)", "");
        return EX_DATAERR;
    }
    if (counted_ == 0) {
        report(any_sps_ ? "no slice segment was counted"
                        : "no slice segment was counted and no sequence parameter set was found: "
                          "is it an H.265 stream?",
               "");
        return EX_DATAERR;
    }
    return EX_OK;
}

void StreamReader::nal_unit()
{
    nal_.open();
    // Both header bytes must be present before begin[0] and begin[1] are read.
    if (nal_.ensure(1) == nullptr) fail("the NAL unit is shorter than its two-byte header");
    const unsigned b0 = nal_.begin[0], b1 = nal_.begin[1];
    if (b0 & 0x80) fail("forbidden_zero_bit is 1");
    // The header holds a forbidden bit, a 6-bit type, a 6-bit layer id (the low bit of byte 0
    // followed by the top five bits of byte 1) and a 3-bit temporal id plus 1. For example, bytes
    // 0x40 0x01 give type 32, layer 0 and temporal id plus 1 equal to 1.
    const int type = static_cast<int>((b0 >> 1) & 63);
    const unsigned layer = (b0 & 1) << 5 | b1 >> 3;
    if ((b1 & 7) == 0) fail("nuh_temporal_id_plus1 is 0");
    // Only base-layer NAL units are read; units of other layers are counted and passed over.
    if (layer > 0) {
        ++census_.skipped_layer_nal_units;
        return;
    }
    if (type == kSpsType || type == kPpsType) {
        kind_ = Kind::parameter_set;
        set_type_ = type;
        if (type == kSpsType) {
            // set_id_ is handed to the reader. If a fault comes once it holds an id, run() clears
            // that table entry.
            auto sps = read_sps(nal_, set_id_);
            sps_[sps->id] = std::move(sps);
            any_sps_ = true;
        } else {
            auto pps = read_pps(nal_, set_id_);
            pps_[pps->id] = std::move(pps);
        }
        return;
    }
    if (is_slice(type)) slice_segment(type);
}

void StreamReader::slice_segment(int type)
{
    kind_ = Kind::slice;
    SliceHeader h = read_slice_header(nal_, type, sps_, pps_, independent_ ? &*independent_ : nullptr);
    address_ = h.segment_address;
    // picture_ok_ is cleared first, so if begin() fails, the later segments of this picture fail
    // at the check below instead of using an unready picture.
    if (h.first_in_picture) {
        picture_ok_ = false;
        independent_.reset();
        picture_.begin(h.sps, h.pps);
        picture_ok_ = true;
    } else {
        if (!picture_ok_) fail("the slice segment's picture has no first slice segment");
        if (!same_set(h.pps, picture_.pps)) fail("the picture parameter set changed within the picture");
        if (!same_set(h.sps, picture_.sps)) fail("the sequence parameter set changed within the picture");
    }
    if (h.dependent) {
        // A dependent segment takes its slice fields from the skipped segment, so it cannot decode
        // without it.
        if (slice_failed_) {
            ++census_.skipped_slice_segments;
            report("the slice segment depends on one that was skipped", "; slice segment skipped");
            return;
        }
    } else {
        independent_ = h;
        slice_failed_ = false;
    }
    ctu_ = h.segment_address;
    const SegmentCounts counts = decode_slice_data(nal_, h, picture_, census_.tally, ctu_);
    // Commits only after the whole segment has decoded, so a failure inside decode_slice_data
    // leaves the bins for run() to drop.
    census_.tally.commit();
    // first_in_picture adds 1 once per picture.
    census_.pictures += h.first_in_picture;
    ++census_.slice_segments;
    census_.ctus += counts.ctus;
    census_.bypass_bins += counts.bypass_bins;
    census_.slice_data_bits += counts.data_bits;
    ++counted_;
}

}  // namespace

int count_stream(std::FILE* in, const std::string& name, const Options& options, Census& census,
                 std::FILE* messages)
{
    // InputFault is not caught inside run(), so it ends the stream with EX_IOERR whether or not
    // keep_going is set.
    try {
        // Stopping at the first fault, nothing needs taking back.
        census.tally.hold_back(options.keep_going);
        StreamReader reader(in, name, options, census, messages);
        return reader.run();
    } catch (const InputFault& fault) {
        std::fprintf(messages, "hevc-state-counts: %s: %s\n", common::visible(name).c_str(), fault.message.c_str());
        return EX_IOERR;
    }
}

}  // namespace hevc
