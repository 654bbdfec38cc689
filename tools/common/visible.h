// SPDX-License-Identifier: BSD-2-Clause
// Untrusted text, such as a file name, made safe to print into a terminal
// or a C comment.
#ifndef TOOLS_COMMON_VISIBLE_H
#define TOOLS_COMMON_VISIBLE_H

#include <string>

namespace common {

// `bytes` with every byte outside printable ASCII written as a C octal
// escape, backslashes doubled, "/*" and "*/" broken, and the second "?" of
// "??" (which could begin a trigraph) escaped.
std::string visible(const std::string& bytes);

}  // namespace common

#endif
