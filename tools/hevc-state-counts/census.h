// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: the census of a run, the bins counted per state with
// their measured costs, and the summary, written as the CSV that
// entropy-table reads and as "key value" lines.
#ifndef HEVC_STATE_COUNTS_CENSUS_H
#define HEVC_STATE_COUNTS_CENSUS_H

#include "tally.h"

#include <cstdint>
#include <string>

namespace hevc {

struct Census {
    cabac::Tally tally;  // context-coded bins in states 0 to 62, terminating bins as state 63
    std::uint64_t pictures = 0, slice_segments = 0, ctus = 0, bypass_bins = 0;
    std::uint64_t skipped_layer_nal_units = 0, skipped_slice_segments = 0;
    std::uint64_t slice_data_bits = 0;
};

// state,lps,mps,lps_bits,mps_bits and a line per state, 0 to 63.
std::string census_csv(const Census& census);

// The summary, one "key value" line each.
std::string census_summary(const Census& census);

}  // namespace hevc

#endif
