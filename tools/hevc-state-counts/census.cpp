// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: per-state counts and costs from the tally, and the
// summary.  A bin's measured cost is log2(R / r), R the range before it
// and r the sub-range it leaves; the tally has the bins by state and R, so
// the costs are summed here, once, rather than bin by bin.
#include "census.h"

#include "costs.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace hevc {

namespace {

struct StateFigures {
    std::uint64_t lps = 0, mps = 0;
    double lps_bits = 0, mps_bits = 0;
};

// Sums a state's bins over every range R from 256 to 510, reading the LPS cell (last argument 1)
// and the MPS cell (0), and weights each count by the cost at that R. For example, 3 LPS bins at R
// = 300 add 3 × lps_cost(state, 300) bits. Empty cells skip the cost lookup.
StateFigures figures(const cabac::Tally& tally, unsigned state)
{
    StateFigures f;
    for (unsigned range = 256; range <= 510; ++range) {
        const std::uint64_t lps = tally[cabac::Tally::cell(state, range, 1)];
        const std::uint64_t mps = tally[cabac::Tally::cell(state, range, 0)];
        f.lps += lps;
        f.mps += mps;
        if (lps != 0) f.lps_bits += static_cast<double>(lps) * cabac::lps_cost(static_cast<int>(state), range);
        if (mps != 0) f.mps_bits += static_cast<double>(mps) * cabac::mps_cost(static_cast<int>(state), range);
    }
    return f;
}

// The attribute lets the compiler check each call's arguments against its printf-style format.
void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void append(std::string& out, const char* format, ...)
{
    // A formatted line longer than 159 characters is cut short by vsnprintf; every line written
    // here is far shorter.
    char line[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

}  // namespace

std::string census_csv(const Census& census)
{
    std::string out = "state,lps,mps,lps_bits,mps_bits\n";
    // One row per state from 0 to 63, where state 63 holds the terminating bins.
    for (unsigned state = 0; state < 64; ++state) {
        const StateFigures f = figures(census.tally, state);
        append(out, "%u,%" PRIu64 ",%" PRIu64 ",%.6f,%.6f\n", state, f.lps, f.mps, f.lps_bits, f.mps_bits);
    }
    return out;
}

std::string census_summary(const Census& census)
{
    std::uint64_t context_bins = 0, terminate_bins = 0;
    // Each bypass bin costs exactly one bit, so the estimate starts from their count.
    double bits = static_cast<double>(census.bypass_bins);
    for (unsigned state = 0; state < 64; ++state) {
        const StateFigures f = figures(census.tally, state);
        (state == 63 ? terminate_bins : context_bins) += f.lps + f.mps;
        bits += f.lps_bits + f.mps_bits;
    }
    std::string out;
    append(out, "pictures %" PRIu64 "\n", census.pictures);
    append(out, "slice_segments %" PRIu64 "\n", census.slice_segments);
    append(out, "ctus %" PRIu64 "\n", census.ctus);
    append(out, "context_bins %" PRIu64 "\n", context_bins);
    append(out, "bypass_bins %" PRIu64 "\n", census.bypass_bins);
    append(out, "terminate_bins %" PRIu64 "\n", terminate_bins);
    append(out, "skipped_layer_nal_units %" PRIu64 "\n", census.skipped_layer_nal_units);
    append(out, "skipped_slice_segments %" PRIu64 "\n", census.skipped_slice_segments);
    append(out, "slice_data_bits %" PRIu64 "\n", census.slice_data_bits);
    // The relative error is printed only when slice data bits exist, which avoids dividing by
    // zero. For example, 1010 estimated bits against 1000 prints +1.00 %.
    if (census.slice_data_bits > 0)
        append(out, "estimated_bits %.2f (%+.2f %%)\n", bits,
               (bits / static_cast<double>(census.slice_data_bits) - 1) * 100);
    else
        append(out, "estimated_bits %.2f\n", bits);
    return out;
}

}  // namespace hevc
