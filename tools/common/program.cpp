// SPDX-License-Identifier: BSD-2-Clause
// Opening inputs, writing results and refusing bad command lines.
#include "program.h"

#include "visible.h"

#include <err.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace common {

std::FILE* open_input(const char* path)
{
    const bool from_stdin = std::strcmp(path, "-") == 0;
    std::FILE* f = from_stdin ? stdin : std::fopen(path, "rb");
    // A directory opens for reading on some systems and fails only at the
    // first read; it cannot be read as a file all the same.
    struct stat st {};
    if (f != nullptr && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (f != stdin) std::fclose(f);
        f = nullptr;
        errno = EISDIR;
    }
    if (f == nullptr) err(EX_NOINPUT, "%s: cannot be opened", visible(from_stdin ? "stdin" : path).c_str());
    return f;
}

void emit(const std::string& text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        err(EX_IOERR, "stdout");
}

void usage_error(const std::string& what, const char* usage)
{
    warnx("%s", what.c_str());
    std::fputs(usage, stderr);
    std::exit(EX_USAGE);
}

void option_error(int argc, char** argv, int at, int opt, const char* usage)
{
    if (opt == ':') usage_error("option needs a value: " + visible(argv[optind - 1]), usage);
    // A long option names itself as typed (--help=x); a short one is the
    // character in its cluster that getopt stopped at.
    const std::string typed = at < argc ? argv[at] : "";
    if (typed.rfind("--", 0) == 0) {
        const bool valued = typed.find('=') != std::string::npos;
        usage_error((valued && optopt != 0 ? "option takes no value: " : "unknown option: ") + visible(typed), usage);
    }
    usage_error("unknown option: " + visible(std::string("-") + static_cast<char>(optopt)), usage);
}

}  // namespace common
