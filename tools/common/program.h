// SPDX-License-Identifier: BSD-2-Clause
// What the installed programs do alike: open an input named on the command
// line, write the result whole, and answer a bad command line.  Faults end
// the run with a message in the style of err(3) and a sysexits(3) status.
#ifndef TOOLS_COMMON_PROGRAM_H
#define TOOLS_COMMON_PROGRAM_H

#include <cstdio>
#include <string>

namespace common {

// Standard input for "-", otherwise the file at `path`, opened for reading;
// ends the run with EX_NOINPUT if it cannot be opened or is a directory.
std::FILE* open_input(const char* path);

// Writes `text` to standard output whole, or ends the run with EX_IOERR.
void emit(const std::string& text);

// Prints `what` and `usage` to standard error; ends the run with EX_USAGE.
[[noreturn]] void usage_error(const std::string& what, const char* usage);

// The usage error for the option that getopt_long refused while it parsed
// argv[at]: `opt` is what it returned (':' for a missing value).
[[noreturn]] void option_error(int argc, char** argv, int at, int opt, const char* usage);

}  // namespace common

#endif
