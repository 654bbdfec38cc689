// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: counts every CABAC bin of H.265 streams by probability
// state, with the bins' measured costs, as the CSV that entropy-table
// reads.  This file takes the options, reads the inputs in turn and writes
// the census and its summary; stream.h reads a stream.
#include "census.h"
#include "program.h"
#include "stream.h"

#include <gen-entropy-table.h>

#include <err.h>
#include <getopt.h>
#include <sysexits.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace {

// Printed by -h together with kOptions, and handed to common::option_error when an option is bad.
constexpr const char* kUsage =
    "usage: hevc-state-counts [-k] [-q] [FILE ...]\n"
    "       hevc-state-counts -h | -V\n";
constexpr const char* kOptions =
    "  -k, --keep-going  skip a slice segment that fails, with the dependent slice\n"
    "                    segments that follow it, report it, and go on\n"
    "  -q, --quiet       no summary on standard error\n"
    "  -h, --help        print this help\n"
    "  -V, --version     print the program's version\n"
    "A FILE is an H.265 Annex B byte stream; - or none is standard input.  The\n"
    "counts of several files add up.  The output is the CSV state,lps,mps,\n"
    "lps_bits,mps_bits of states 0 to 63 (63: the terminating bins), which\n"
    "entropy-table reads.\n";

}  // namespace

int main(int argc, char** argv)
try {
    static const option longs[] = {{"keep-going", no_argument, nullptr, 'k'},
                                    {"quiet", no_argument, nullptr, 'q'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
    hevc::Options options;
    bool quiet = false;
    // The leading ':' of the option string and opterr at 0 keep getopt_long silent, so an unknown
    // option falls to the default case and is reported through common::option_error.
    opterr = 0;
    // `at` holds optind from before each call, the index of the argument that gave opt.
    for (int at = optind, opt; (opt = getopt_long(argc, argv, ":kqhV", longs, nullptr)) != -1; at = optind) {
        switch (opt) {
        case 'k': options.keep_going = true; break;
        case 'q': quiet = true; break;
        case 'h': common::emit(std::string(kUsage) + kOptions); return EX_OK;
        case 'V': common::emit("hevc-state-counts (gen-entropy-table) " GEN_ENTROPY_TABLE_VERSION "\n"); return EX_OK;
        default: common::option_error(argc, argv, at, opt, kUsage);
        }
    }
    // One census for all inputs, so the counts of several files add up.
    auto census = std::make_unique<hevc::Census>();
    const int first = optind;
    // With no FILE operands first equals argc, and the i == first case still runs once, reading
    // standard input as "-".
    for (int i = first; i < argc || i == first; ++i) {
        const char* path = i < argc ? argv[i] : "-";
        std::FILE* in = common::open_input(path);
        const std::string name = std::string(path) == "-" ? "stdin" : path;
        const int status = hevc::count_stream(in, name, options, *census, stderr);
        if (in != stdin) std::fclose(in);
        // EX_IOERR ends the run even with -k; any other failing status ends it only without -k.
        if (status == EX_IOERR || (status != EX_OK && !options.keep_going)) return status;
    }
    // When no slice segment was counted, e.g. every input was empty, no CSV is written.
    if (census->slice_segments == 0) return EX_DATAERR;
    common::emit(hevc::census_csv(*census));
    if (!quiet) std::fputs(hevc::census_summary(*census).c_str(), stderr);
    return EX_OK;
} catch (const std::bad_alloc&) {
    // A std::bad_alloc thrown anywhere in main's body, the reading of the streams included, ends
    // here with EX_OSERR.
    errx(EX_OSERR, "out of memory");
}
