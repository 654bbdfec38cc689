// SPDX-License-Identifier: BSD-2-Clause
// libFuzzer target: arbitrary bytes through the hevc-state-counts parser,
// read as an H.265 Annex B stream once stopping at the first fault and
// once with keep_going, each into a fresh census.  The census must be
// formattable and keep invariants that hold for any input, and the run
// with keep_going must count everything the other run counted.
#include "census.h"
#include "stream.h"

#include <sysexits.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_hevc: %s\n", what);
        std::abort();
    }
}

// Where the parser's messages go: opened at first use and kept open.
std::FILE* messages()
{
    static std::FILE* const sink = std::fopen("/dev/null", "w");
    check(sink != nullptr, "/dev/null could not be opened");
    return sink;
}

struct Run {
    int status = 0;
    std::unique_ptr<hevc::Census> census = std::make_unique<hevc::Census>();  // the tally is large
    std::string csv, summary;
};

// The input as a stream: the bytes themselves, or, for the empty input
// (fmemopen may refuse a zero size), the empty file /dev/null.
std::FILE* open_input(const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = size == 0 ? std::fopen("/dev/null", "rb")
                             : fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    check(f != nullptr, "the input could not be opened as a stream");
    return f;
}

std::size_t count_lines(const std::string& text)
{
    std::size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

std::uint64_t terminating(const hevc::Census& census, unsigned lps)
{
    std::uint64_t n = 0;
    for (unsigned range = 256; range <= 510; ++range) n += census.tally[cabac::Tally::cell(63, range, lps)];
    return n;
}

Run count(const std::uint8_t* data, std::size_t size, bool keep_going)
{
    Run run;
    hevc::Options options;
    options.keep_going = keep_going;
    std::FILE* in = open_input(data, size);
    run.status = hevc::count_stream(in, "fuzz-input", options, *run.census, messages());
    std::fclose(in);
    const hevc::Census& c = *run.census;

    // An in-memory stream cannot fail to be read: the parser accepts the
    // input or finds a fault in it.
    check(run.status == EX_OK || run.status == EX_DATAERR, "the status is neither EX_OK nor EX_DATAERR");
    // Success is counting a slice segment.  Without keep_going, success is
    // also reading the whole stream without a fault, so the first slice
    // segment began a picture and none was skipped.
    if (keep_going) check((run.status == EX_OK) == (c.slice_segments > 0), "keep_going: status and count disagree");
    if (!keep_going) {
        check(c.skipped_slice_segments == 0, "a slice segment was skipped without keep_going");
        if (run.status == EX_OK) check(c.slice_segments > 0 && c.pictures > 0, "success without a picture");
    }
    // Every bin was decoded at a range from 256 to 510, the rows that the
    // CSV sums.
    for (unsigned state = 0; state < 64; ++state)
        for (unsigned lps = 0; lps < 2; ++lps)
            check(c.tally[cabac::Tally::cell(state, 511, lps)] == 0, "a bin was decoded at range 511");
    // Each slice segment counted ends with end_of_slice_segment_flag 1,
    // each CTU with that flag, a terminating bin; a picture is counted with
    // its first slice segment, and a slice segment holds a CTU at least.
    check(c.pictures <= c.slice_segments, "more pictures than slice segments");
    check(c.ctus >= c.slice_segments, "fewer CTUs than slice segments");
    check(terminating(c, 1) >= c.slice_segments, "fewer terminating 1 bins than slice segments");
    check(terminating(c, 0) + terminating(c, 1) >= c.ctus, "fewer terminating bins than CTUs");

    if (run.status == EX_OK) {
        run.csv = hevc::census_csv(c);
        run.summary = hevc::census_summary(c);
        check(count_lines(run.csv) == 65 && run.csv.back() == '\n', "the CSV is not 65 lines");
        check(run.csv.compare(0, 32, "state,lps,mps,lps_bits,mps_bits\n") == 0, "the CSV header is wrong");
        check(count_lines(run.summary) == 10 && run.summary.back() == '\n', "the summary is not 10 lines");
        check(run.summary.compare(0, 9, "pictures ") == 0, "the summary does not begin with pictures");
    }
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Run strict = count(data, size, false);
    const Run lenient = count(data, size, true);
    const hevc::Census& s = *strict.census;
    const hevc::Census& l = *lenient.census;

    // Both runs read alike up to the first fault, where the strict one
    // stops and the other goes on adding: it counts all the slice segments
    // the strict one counted, and the same when there was no fault.  (The
    // strict run's tally also holds the bins of the slice segment that
    // failed, which the other takes back.)
    check(l.pictures >= s.pictures && l.slice_segments >= s.slice_segments && l.ctus >= s.ctus &&
              l.bypass_bins >= s.bypass_bins && l.skipped_layer_nal_units >= s.skipped_layer_nal_units &&
              l.slice_data_bits >= s.slice_data_bits,
          "keep_going counted less than the strict run");
    if (strict.status == EX_OK) {
        for (unsigned cell = 0; cell < cabac::Tally::kCells; ++cell)
            check(l.tally[cell] == s.tally[cell], "the runs' tallies differ on a faultless stream");
        check(lenient.status == EX_OK, "keep_going failed where the strict run succeeded");
        check(l.pictures == s.pictures && l.slice_segments == s.slice_segments && l.ctus == s.ctus &&
                  l.bypass_bins == s.bypass_bins && l.skipped_layer_nal_units == s.skipped_layer_nal_units &&
                  l.skipped_slice_segments == 0 && l.slice_data_bits == s.slice_data_bits,
              "the runs' counts differ on a faultless stream");
        check(lenient.csv == strict.csv && lenient.summary == strict.summary,
              "the runs' CSV or summary differ on a faultless stream");
    }
    if (size == 0) check(strict.status != EX_OK && lenient.status != EX_OK, "the empty input succeeded");
    return 0;
}
