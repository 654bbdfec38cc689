// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: the faults that end the reading of a NAL unit or a
// stream.  A StreamFault is a stream that breaks the standard's rules or
// uses a feature the program does not support; an InputFault is an input
// that cannot be read.
#ifndef HEVC_STATE_COUNTS_FAULT_H
#define HEVC_STATE_COUNTS_FAULT_H

#include <string>

namespace hevc {

struct StreamFault {
    std::string message;
};

struct InputFault {
    std::string message;
};

// Throws a StreamFault with a printf-formatted message.
[[noreturn, gnu::format(printf, 1, 2)]] void fail(const char* format, ...);

}  // namespace hevc

#endif
