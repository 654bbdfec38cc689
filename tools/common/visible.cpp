// SPDX-License-Identifier: BSD-2-Clause
// Escaping untrusted text for a terminal or a C comment.
#include "visible.h"

#include <cstdio>

namespace common {

std::string visible(const std::string& bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto ch = static_cast<unsigned char>(bytes[i]);
        const char before = i > 0 ? bytes[i - 1] : '\0';
        if (ch == '\\') {
            out += "\\\\";
        } else if ((ch == '/' && before == '*') || (ch == '*' && before == '/')) {
            out += {'\\', static_cast<char>(ch)};
        } else if (ch >= 0x20 && ch < 0x7f && !(ch == '?' && before == '?')) {
            out += static_cast<char>(ch);
        } else {
            // Five bytes hold the backslash, three octal digits and the terminator; a byte of up
            // to 0xff is at most 377 in octal.
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", ch);
            out += octal;
        }
    }
    return out;
}

}  // namespace common
