// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: one input stream, NAL unit by NAL unit: parameter
// sets are kept, slice segments decoded and their bins entered in the
// census when they decode whole, other NAL units skipped; faults are
// reported with the place where they were found.
#ifndef HEVC_STATE_COUNTS_STREAM_H
#define HEVC_STATE_COUNTS_STREAM_H

#include "census.h"

#include <cstdio>
#include <string>

namespace hevc {

struct Options {
    bool keep_going = false;  // skip a slice segment that fails, and go on
};

// Reads the Annex B stream `in` (named `name` in messages) to its end,
// adding the bins of every slice segment that decodes whole to `census`;
// messages go to `messages`.  Returns 0, or the sysexits status of the
// first fault, which ends the reading unless options.keep_going is set.
// With keep_going, faults are reported and passed over, and the status is
// 0 if at least one slice segment of the stream was counted.  Without it,
// the census is complete only when the status is 0: the bins of the slice
// segment that failed are in it.
int count_stream(std::FILE* in, const std::string& name, const Options& options, Census& census,
                 std::FILE* messages);

}  // namespace hevc

#endif
