// SPDX-License-Identifier: BSD-2-Clause
// The hevc-state-counts program as a user runs it: its census of streams
// whose counts are known, of streams x265 makes on the spot and of damaged
// streams, its command line, its pipe into entropy-table and its memory bound.
#include "run_program.h"
#include "synthetic_video.h"
#include "temp_dir.h"
#include "tools/cabac/lps_range.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The program's path comes from the HEVC_STATE_COUNTS_PATH build macro; `counts`, `run_measured`
// and the usage test all spawn this one binary.
const char* const kProgram = HEVC_STATE_COUNTS_PATH;
// The start code is built with an explicit length of 3 because the literal holds NUL bytes, and a
// plain `const char*` constructor would stop at the first one and give an empty string. `kHeader`
// is the exact first CSV line that `parse_csv` demands.
const std::string kDir = HEVC_STREAMS_DIR, kStartCode("\0\0\1", 3), kHeader = "state,lps,mps,lps_bits,mps_bits";
// Summary keys in the order the program prints them on standard error. `census_of` checks each
// line against its position here, and only the first six are compared with the `.summary` files.
const std::vector<std::string> kKeys = {"pictures", "slice_segments", "ctus", "context_bins", "bypass_bins",
                                        "terminate_bins", "skipped_layer_nal_units", "skipped_slice_segments",
                                        "slice_data_bits", "estimated_bits"};
const char* const kStill = "still_416";  // VPS, SPS, PPS and one IDR slice segment, at byte 84
const char* const kDep1 = "dep1_i_medium_208_ctu16";  // per picture: VPS, SPS, PPS, then 104 segments, one per CTU
const char* const kWpp = "wpp_slices3_416";  // VPS, SPS, PPS, then pictures of three slices

// Maps a stream stem to its file in `kDir`. `known_names` lists the stems that this turns back
// into paths.
std::string stream_path(const std::string& name) { return kDir + "/" + name + ".hevc"; }

std::string read_file(const std::string& path)
{
    // Binary mode keeps the stream bytes and the CSV text exactly as stored. A file that cannot be
    // opened leaves the result empty, so callers only notice through the comparisons they make
    // afterwards.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A known stream's bytes, read once.
const std::string& known(const std::string& name)
{
    // Function-local static, so each stream is read from disk at most once per test process.
    // References returned from it stay valid, because inserting into a std::map never moves
    // existing nodes.
    static std::map<std::string, std::string> cache;
    auto it = cache.find(name);
    // The file is read only on a miss; `emplace` then returns the iterator to the new entry.
    if (it == cache.end()) it = cache.emplace(name, read_file(stream_path(name))).first;
    return it->second;
}
// Shorthand for still_416, which most hand-built inputs below are derived from.
const std::string& still() { return known(kStill); }

std::vector<std::string> known_names()
{
    std::vector<std::string> names;
    // Every `.hevc` file in the streams directory counts as a known stream. The stem becomes both
    // its name and its test name.
    for (const auto& e : std::filesystem::directory_iterator(kDir))
        if (e.path().extension() == ".hevc") names.push_back(e.path().stem().string());
    // Sorted so that test order and names are stable. all_known_streams_as_one also relies on it:
    // it concatenates the streams in this order and expects the program's census to match the same
    // list given as separate paths.
    std::sort(names.begin(), names.end());
    return names;
}

// Writes `head`, `count` copies of `chunk`, then `tail`: big files without
// holding them in memory.
bool write_file(const std::string& path, const std::string& head, const std::string& chunk = "", long count = 0,
                const std::string& tail = "")
{
    // Writing `chunk` in a loop keeps only one copy in memory, so the memory-bound inputs of
    // hundreds of MiB are made without ever holding them whole.
    std::ofstream out(path, std::ios::binary);
    out << head;
    for (long i = 0; i < count; ++i) out << chunk;
    out << tail;
    // Success is judged after the flush, so a short write (for example a full disk) shows up as
    // false instead of as a truncated input silently handed to the program.
    return static_cast<bool>(out.flush());
}

// `input` is fed to the program's standard input; with the default empty string, a run that reads
// "-" sees empty input.
ProgramRun counts(const std::vector<std::string>& args, const std::string& input = "")
{
    return run_program(kProgram, args, input);
}

// The tables' rows name their tests.
template <typename T>
std::string name_of(const testing::TestParamInfo<T>& info) { return info.param.name; }

// ---- What the program writes ----------------------------------------------

struct Row {
    // Bin counts are integers. The bit sums are doubles, because the CSV prints them with six
    // decimals.
    long long lps = 0, mps = 0;
    double lps_bits = 0, mps_bits = 0;
};

// Holds one successful run's parsed output: the 64-row table from standard output and the keyed
// summary from standard error.
struct Census {
    std::vector<Row> table;
    std::map<std::string, double> summary;
    // Stays NaN until `census_of` finds the "(x %)" field of the estimated_bits line.
    double percent = NAN;
    std::string first_six;  // the summary's first six lines, as printed
    // A missing key yields NaN instead of inserting a zero the way std::map::operator[] would, so
    // any equality check against an absent summary value fails.
    double operator[](const std::string& key) const { return summary.count(key) ? summary.at(key) : NAN; }
};

// The CSV's 64 rows, each line printed exactly as the contract says.
std::vector<Row> parse_csv(const std::string& csv)
{
    std::vector<Row> table;
    std::istringstream in(csv);
    std::string line;
    // The header must be the first line exactly. Up to 300 bytes of the output are shown on
    // failure.
    EXPECT_TRUE(std::getline(in, line) && line == kHeader) << csv.substr(0, 300);
    // `state` counts lines from 0, so row k must carry state k; the reprint below enforces this,
    // because it uses `state` rather than the parsed `s`.
    for (int state = 0; std::getline(in, line); ++state) {
        Row r;
        int s = -1;
        char again[200];
        const int n = std::sscanf(line.c_str(), "%d,%lld,%lld,%lf,%lf", &s, &r.lps, &r.mps, &r.lps_bits, &r.mps_bits);
        // A row passes only if printing its parsed values back with the contract's format gives
        // the same text. This rejects wrong state numbers, extra spaces, and any number of
        // decimals other than six, e.g. "5,12,3,4.500000,1.250000".
        std::snprintf(again, sizeof again, "%d,%lld,%lld,%.6f,%.6f", state, r.lps, r.mps, r.lps_bits, r.mps_bits);
        EXPECT_TRUE(n == 5 && line == again) << "row " << state << ": " << line;
        table.push_back(r);
    }
    // Resized to 64 after the check, so callers can index states 0 to 63 even when the row count
    // was wrong and the expectation already failed.
    EXPECT_EQ(table.size(), 64u) << csv.substr(0, 300);
    table.resize(64);
    return table;
}

// The least and greatest cost in bits of one LPS or MPS bin in `state`, over
// the coder's ranges 256 to 510.
std::pair<double, double> cost_bounds(int state, bool lps)
{
    // `lo` starts far above any possible cost, so the first range always replaces it.
    double lo = 1e9, hi = 0;
    // Covers every normalised range of the coder; a bin's cost depends on where in that range the
    // coder sits.
    for (int r = 256; r <= 510; ++r) {
        // Ranges 256 to 510 shifted right by 6 give 4 to 7; masking with 3 gives the table's
        // quarter index 0 to 3.
        const double lps_range = cabac::kLpsRange[state][(r >> 6) & 3];
        // The cost is minus log2 of the probability the range split gives: the LPS gets
        // lps_range/r and the MPS the rest. For example, at r = 256 the LPS costs log2(256 /
        // lps_range).
        const double cost = -std::log2((lps ? lps_range : r - lps_range) / r);
        lo = std::min(lo, cost), hi = std::max(hi, cost);
    }
    return {lo, hi};
}

// The census of a successful run, with what holds for any stream: every
// summary key in order, the table and the summary agree, each state's costs
// are ones its bins can have, and the slice data is whole bytes.
Census census_of(const ProgramRun& r)
{
    Census c;
    c.table = parse_csv(r.out);
    // The summary starts either at the very beginning of standard error or right after a newline.
    // Error lines printed earlier (as with -k) are stepped over.
    std::size_t at = r.err.compare(0, 9, "pictures ") == 0 ? 0 : r.err.find("\npictures ");
    EXPECT_NE(at, std::string::npos) << r.err;
    // Adding `at > 0` skips the newline that was found in front of "pictures". With no summary,
    // parsing runs on an empty string, so every key check fails instead of the code indexing past
    // the end.
    std::istringstream in(at == std::string::npos ? "" : r.err.substr(at + (at > 0)));
    std::string line, open, close;
    for (std::size_t i = 0; i < kKeys.size() && std::getline(in, line); ++i) {
        const std::string key = kKeys[i] + " ";
        EXPECT_EQ(line.compare(0, key.size(), key), 0) << "summary line " << i << ": " << line;
        // The `min` keeps `substr` from throwing when a line is shorter than its key; the value is
        // then simply missing.
        std::istringstream fields(line.substr(std::min(key.size(), line.size())));
        fields >> c.summary[kKeys[i]];
        if (i < 6) c.first_six += line + "\n";
        if (i == 9) {
            // The estimated_bits line must carry two more tokens, like "(1.23" and "%)", which
            // give the printed percentage.
            EXPECT_TRUE(fields >> open >> close && open[0] == '(' && close == "%)") << line;
        }
    }
    // Stops before the cross-checks when a summary line or the percentage is missing. This avoids
    // a cascade of failures on NaN values.
    if (c.summary.size() != kKeys.size() || open.empty()) return c;
    c.percent = std::atof(open.c_str() + 1);
    long long context = 0;
    double bits = 0;
    for (int k = 0; k < 64; ++k) {
        const Row& row = c.table[k];
        // State 63's counts are terminate bins, checked against terminate_bins below, so they are
        // kept out of the context-bin total; their costs still add to `bits`.
        if (k < 63) context += row.lps + row.mps;
        bits += row.lps_bits + row.mps_bits;
        const auto lps = cost_bounds(k, true), mps = cost_bounds(k, false);
        // Each row's bit total must lie between its bin count times the cheapest and times the
        // dearest cost that state can have. The 1e-6 slack allows for the six-decimal rounding of
        // the printed row.
        EXPECT_TRUE(row.lps_bits >= row.lps * lps.first - 1e-6 && row.lps_bits <= row.lps * lps.second + 1e-6 &&
                    row.mps_bits >= row.mps * mps.first - 1e-6 && row.mps_bits <= row.mps * mps.second + 1e-6)
            << "costs out of reach of state " << k;
    }
    EXPECT_EQ(context, c["context_bins"]);
    EXPECT_EQ(c.table[63].lps + c.table[63].mps, c["terminate_bins"]);
    // Each bypass bin costs exactly one bit. The slack is 0.006 plus a millionth for each of the
    // 64 rounded rows.
    EXPECT_NEAR(c["estimated_bits"], bits + c["bypass_bins"], 0.006 + 64e-6);
    // The percentage is the estimate's excess over the real slice data, relative to the real data;
    // e.g. an estimate of 1010 bits against 1000 bits of data gives 1.0.
    EXPECT_NEAR(c.percent, (c["estimated_bits"] - c["slice_data_bits"]) / c["slice_data_bits"] * 100, 0.006);
    EXPECT_EQ(std::fmod(c["slice_data_bits"], 8), 0) << "slice data ends at a byte boundary";
    return c;
}

// Two successful runs count exactly the same.
void expect_same_census(const ProgramRun& got, const ProgramRun& want)
{
    // The reference run is checked first, and both runs must succeed, because the census of a
    // failed run is meaningless.
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_EQ(got.status, 0) << got.err;
    // The CSV text must be identical byte for byte. The skipped counts are left out of the
    // comparison, so variants that skip NAL units can still match a clean stream.
    EXPECT_EQ(got.out, want.out);
    const Census g = census_of(got), w = census_of(want);
    EXPECT_EQ(g.first_six, w.first_six);
    EXPECT_EQ(g["slice_data_bits"], w["slice_data_bits"]);
    EXPECT_EQ(g["estimated_bits"], w["estimated_bits"]);
}

// ---- NAL units, bits and parameter sets ------------------------------------

struct Nal {
    // `code` is the offset of the 00 00 01 start code. `start` is just past it, at the first NAL
    // header byte, which is the byte that error messages name.
    std::size_t code, start, end;  // its start code, and its bytes [start, end)
};

std::vector<Nal> nal_units(const std::string& s)
{
    std::vector<Nal> units;
    // Each unit runs from just after its start code to the next start code found, or to the end of
    // the input.
    for (std::size_t at = s.find(kStartCode); at != std::string::npos;) {
        const std::size_t start = at + 3, next = s.find(kStartCode, start);
        std::size_t end = next == std::string::npos ? s.size() : next;
        while (end > start && s[end - 1] == 0) --end;
        units.push_back({at, start, end});
        at = next;
    }
    return units;
}

// Emulation prevention removed (escape = false) or put in.
std::string emulation(const std::string& in, bool escape)
{
    std::string out;
    int zeros = 0;
    for (const char c : in) {
        // After two zero bytes: when escaping, any byte of 3 or less gets a 03 put before it; when
        // unescaping, a 03 is dropped. For example, escaping "00 00 00 00" gives "00 00 03 00 00".
        if (zeros >= 2 && (escape ? static_cast<unsigned char>(c) <= 3 : c == 3)) {
            // The zero run restarts after an emulation byte, so a dropped or inserted 03 never
            // counts toward the next pair of zeros.
            zeros = 0;
            if (!escape) continue;
            out += '\3';
        }
        out += c;
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return out;
}

// A NAL unit with its start code, of `type` and `layer`, temporal id 0.
std::string make_nal(int type, const std::string& rbsp, int layer = 0)
{
    // The two header bytes: type shifted left by one with the top bit of the six-bit layer id,
    // then the low five layer bits shifted left by three with temporal_id_plus1 set to 1. For
    // example, type 33 on layer 0 gives 42 01, and layer 1 makes the second byte 09.
    return kStartCode + static_cast<char>(type << 1 | layer >> 5) + static_cast<char>((layer & 31) << 3 | 1) +
           emulation(rbsp, true);
}

std::string nal_bytes(const std::string& s, std::size_t i)
{
    // `at` throws if the stream has fewer units. The result always gets a three-byte start code,
    // even where the original had a longer run of zeros.
    const Nal n = nal_units(s).at(i);
    return kStartCode + s.substr(n.start, n.end - n.start);
}

// The RBSP of NAL unit `i`, its two-byte header left out.
std::string rbsp_of(const std::string& s, std::size_t i) { return emulation(nal_bytes(s, i).substr(5), false); }

// `s` with NAL units first to last replaced by `with` (start codes included).
std::string replace_nals(const std::string& s, std::size_t first, std::size_t last, const std::string& with = "")
{
    const auto units = nal_units(s);
    // The cut runs from the first unit's start code to the last unit's end. Zero bytes trimmed
    // after the last unit are kept, and an empty `with` simply deletes the units.
    return s.substr(0, units.at(first).code) + with + s.substr(units.at(last).end);
}

// `s` with NAL unit `i`'s RBSP replaced, emulation prevention redone.
std::string with_rbsp(const std::string& s, std::size_t i, const std::string& rbsp)
{
    // The original start code and header bytes (the first five) are kept; only the payload is
    // re-escaped.
    return replace_nals(s, i, i, nal_bytes(s, i).substr(0, 5) + emulation(rbsp, true));
}

// `s` with bit `bit` of NAL unit `i`'s RBSP flipped.
std::string flip_bit(const std::string& s, std::size_t i, std::size_t bit)
{
    std::string rbsp = rbsp_of(s, i);
    // Bits are numbered MSB first, so bit 0 is 0x80 of byte 0 and bit 16 is the top bit of byte 2.
    // For still_416's slice, that is the first bit after its two-byte header. `at` throws past the
    // RBSP's end.
    rbsp.at(bit / 8) = static_cast<char>(rbsp[bit / 8] ^ (0x80 >> bit % 8));
    return with_rbsp(s, i, rbsp);
}

std::string bits_of(const std::string& bytes)
{
    std::string b;
    // Bits are read MSB first. A negative `char` still yields its right bits, because shifts of at
    // most 7 followed by `& 1` never reach the sign-extended bits.
    for (std::size_t i = 0; i < 8 * bytes.size(); ++i) b += static_cast<char>('0' + (bytes[i / 8] >> (7 - i % 8) & 1));
    return b;
}

// Bits written MSB first, as the standard's u(n), ue(v) and se(v).
struct Bits {
    std::string b;  // '0' and '1'
    Bits& u(unsigned long long v, int n)
    {
        while (n-- > 0) b += static_cast<char>('0' + (v >> n & 1));
        return *this;
    }
    // Exp-Golomb code: as many zeros as v+1 has bits beyond its first, then v+1 itself. For
    // example, v = 3 gives v+1 = 4 = 100, two leading zeros, and so "00100"; v = 0 gives "1".
    Bits& ue(unsigned long long v) { return u(0, 63 - __builtin_clzll(v + 1)).u(v + 1, 64 - __builtin_clzll(v + 1)); }
    // Signed values map to codes as the standard does: 1 becomes 1, -1 becomes 2, and 0 stays 0.
    Bits& se(long long v) { return ue(v > 0 ? 2 * v - 1 : -2 * v); }
    Bits& raw(std::string s)  // spaces only for the reader
    {
        s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
        b += s;
        return *this;
    }
    // The bytes, ended by a one bit and zero bits up to the byte boundary.
    std::string bytes() const
    {
        // Adds rbsp_trailing_bits: a stop bit, then zeros up to the byte boundary. For example,
        // "00100" becomes "00100100", one byte 0x24. When `b` already fills whole bytes, a full
        // 0x80 byte is added.
        std::string bits = b + "1", out;
        bits.append((8 - bits.size() % 8) % 8, '0');
        for (std::size_t i = 0; i < bits.size(); i += 8)
            out += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
        return out;
    }
};

// still_416's SPS with the values given (its own by default), without VUI;
// `ext` is sps_extension_present_flag and what follows it, `rps` the short
// term reference picture sets and their number.
struct Sps {
    // Tests fill these fields positionally in this order, so setting a later field, as sps({0, 1,
    // 0, 416, 240, 9}) does for the bit depth, means spelling out every earlier one. The defaults
    // are still_416's own values.
    unsigned id = 0, chroma = 1, separate = 0, width = 416, height = 240, depth = 0, poc = 4, ctb = 3, min_tb = 0,
             tb = 3, intra = 0;
    const char* ext = "0";
    const char* rps = "1";
    unsigned dpb = 2;      // sps_max_dec_pic_buffering_minus1
    const char* vui = "0";  // vui_parameters_present_flag and what follows
};
std::string sps(const Sps& p)
{
    Bits b;
    // The first 104 bits of still_416's SPS are reused unchanged, so only the fields written after
    // them come from `p`.
    b.raw(bits_of(rbsp_of(still(), 1)).substr(0, 104)).ue(p.id).ue(p.chroma);  // after profile_tier_level
    // separate_colour_plane_flag is present only for chroma_format_idc 3, as the syntax requires;
    // sps({0, 3, 1}) sets it.
    if (p.chroma == 3) b.u(p.separate, 1);
    // `depth` is written twice, for both the luma and the chroma bit depth minus 8, so 9 asks for
    // 17 bits. `poc` is the POC LSB length minus 4, so the default 4 gives 8 bits and 13 gives 17.
    // The "0" is the conformance window flag.
    b.ue(p.width).ue(p.height).raw("0").ue(p.depth).ue(p.depth).ue(p.poc).raw("1").ue(p.dpb).ue(0).ue(1);
    // The first ue(0) makes the minimum coding block 8, so `ctb` 3 gives 64-sample CTBs and 4
    // gives 128. It also means a width of 416 divides evenly while 420 does not. `min_tb` and `tb`
    // are the transform block sizes in the same log2-difference form.
    b.ue(0).ue(p.ctb).ue(p.min_tb).ue(p.tb).ue(0).ue(p.intra).raw("0 0 1 0").raw(p.rps).raw("0 1 1").raw(p.vui);
    // Type 33 is the SPS; `ext` goes last, just before the trailing bits.
    return make_nal(33, b.raw(p.ext).bytes());
}

// still_416's PPS likewise; `ext` is pps_extension_present_flag and what follows.
struct Pps {
    // Filled positionally like Sps, in the order id, sps, qp_depth, init_qp, cb, ext, merge.
    unsigned id = 0, sps = 0, qp_depth = 1;
    int init_qp = 0, cb = 0;
    const char* ext = "0";
    unsigned merge = 0;  // log2_parallel_merge_level_minus2
};
std::string pps(const Pps& p)
{
    Bits b;
    // init_qp is written as init_qp_minus26, so a value of 26 asks for 52. `qp_depth` follows
    // cu_qp_delta_enabled_flag (set here), and `cb` is the Cb QP offset, with Cr fixed at 0.
    b.ue(p.id).ue(p.sps).raw("0 0 000 1 0").ue(0).ue(0).se(p.init_qp).raw("0 0 1").ue(p.qp_depth).se(p.cb).se(0);
    // Type 34 is the PPS. `merge` is log2_parallel_merge_level_minus2: 4 gives a level of 64,
    // equal to still_416's CTB, and 5 gives 128, above it.
    return make_nal(34, b.raw("000000 1 0 0 0").ue(p.merge).raw("0").raw(p.ext).bytes());
}

// NAL unit `i` of the known stream `name` with its RBSP's `len` bits at
// `pos` replaced by `with`.
std::string edit_bits(const std::string& name, std::size_t i, std::size_t pos, std::size_t len, const char* with)
{
    std::string b = bits_of(rbsp_of(known(name), i));
    // Erasing from the last one bit removes the stop bit and the zeros after it, so `pos` and
    // `len` count from the RBSP's first bit after the NAL header, and the rebuilt bits end
    // properly.
    b.erase(b.find_last_of('1'));  // rbsp_trailing_bits(), which bytes() puts back
    return with_rbsp(known(name), i, Bits{b.replace(pos, len, Bits().raw(with).b)}.bytes());
}

// wpp_slices3_416 with `nal` between the first two slices of its first picture.
std::string after_first_slice(const std::string& nal)
{
    // Unit 3 of wpp_slices3_416 is its first slice, after the VPS, SPS and PPS, so `nal` lands
    // between units 3 and 4.
    return replace_nals(known(kWpp), 3, 3, nal_bytes(known(kWpp), 3) + nal);
}

// still_416 with its NAL unit `i` (0 VPS, 1 SPS, 2 PPS, 3 slice) replaced.
std::string still_with(std::size_t i, const std::string& nal) { return replace_nals(still(), i, i, nal); }
// Every field before `ext` is spelled out with still_416's own values, so only the extension
// differs from the original.
std::string sps_ext(const char* ext) { return still_with(1, sps({0, 1, 0, 416, 240, 0, 4, 3, 0, 3, 0, ext})); }
std::string pps_ext(const char* ext) { return still_with(2, pps({0, 0, 1, 0, 0, ext})); }

// still_416 followed by a second slice segment of its picture that starts at
// CTU `address` and carries the whole picture's slice data again.
std::string still_plus_segment(unsigned address)
{
    Bits header;  // not the first segment; then its slice_type, SAO flags, slice_qp_delta, loop filter flag
    // The five address bits suit still_416's 7 by 4 = 28 CTUs (addresses 0 to 27), so 28 is one
    // past the last CTU. `bytes()` supplies the byte alignment that precedes slice data.
    header.raw("0 0 1").u(address, 5).raw("011 1 1 011 1");
    // `substr(2)` drops the original two-byte slice header and keeps its byte-aligned slice data.
    // Type 20 matches the original IDR segment.
    return still() + make_nal(20, header.bytes() + rbsp_of(still(), 3).substr(2));
}

// still_416's picture as a CRA picture whose slice header predicts its
// reference picture set from the SPS's second one, itself predicted from the
// first: a slice header that parses only when the sets are derived right.
std::string still_as_cra()
{
    // Sets 0 {-1, -3, +2} and 1, from 0 moved by +2: {-1, +1, +2, +4}.
    const std::string sets = "011  011 010 1 1 010 1 010 1  1 0 010 1111";
    // The POC LSB is 8 bits wide, because the SPS keeps its default POC length field of 4.
    Bits header;  // the POC, and a set from set 1 moved by +1, its five pictures unused
    header.raw("1 0 1 011").u(5, 8).raw("0 1 1 0 1 01 01 01 01 01 0 1 1 011 1");
    // The SPS gets the predicted sets and a DPB field of 5, which leaves room for the derived
    // set's pictures. The slice becomes type 21, a CRA, that keeps still_416's slice data.
    return replace_nals(still_with(1, sps({0, 1, 0, 416, 240, 0, 4, 3, 0, 3, 0, "0", sets.c_str(), 5})), 3, 3,
                        make_nal(21, header.bytes() + rbsp_of(still(), 3).substr(2)));
}

// still_416 with VUI timing and low-delay HRD parameters in its SPS, whose
// single CPB count is then inferred.
std::string still_with_hrd()
{
    Bits vui;
    vui.raw("1 00000000 1").u(1, 32).u(25, 32).raw("0 1  1 0 0 0000 0000").u(23, 5).u(23, 5).u(23, 5);
    vui.raw("0 0 1").ue(9).ue(9).raw("0  0");
    // The raw bits in `vui.b` are passed, not `bytes()`, because the SPS builder appends its
    // extension flag after the VUI and only then adds the trailing bits.
    return still_with(1, sps({0, 1, 0, 416, 240, 0, 4, 3, 0, 3, 0, "0", "1", 2, vui.b.c_str()}));
}

// ---- Known streams ----------------------------------------------------------

class KnownStream : public testing::TestWithParam<std::string> {};

TEST_P(KnownStream, CountsAndSummaryAreExactlyTheExpectedOnes)
{
    // `base` leaves off the extension, so it reaches the `.hevc` stream and its `.csv` and
    // `.summary` companions alike.
    const std::string base = kDir + "/" + GetParam(), &stream = known(GetParam());
    const ProgramRun r = counts({base + ".hevc"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Exactly the header as the first line, before any row checks.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), kHeader);
    const Census got = census_of(r);
    const std::vector<Row> want = parse_csv(read_file(base + ".csv"));
    double want_bits = 0;
    for (int k = 0; k < 64; ++k) {
        const Row &g = got.table[k], &w = want[k];
        EXPECT_TRUE(g.lps == w.lps && g.mps == w.mps) << "state " << k << ": " << g.lps << "," << g.mps;
        // Relative tolerance of a millionth, or an absolute 1e-6 when the expected sum is zero.
        EXPECT_NEAR(g.lps_bits, w.lps_bits, w.lps_bits == 0 ? 1e-6 : 1e-6 * w.lps_bits) << "state " << k;
        EXPECT_NEAR(g.mps_bits, w.mps_bits, w.mps_bits == 0 ? 1e-6 : 1e-6 * w.mps_bits) << "state " << k;
        want_bits += w.lps_bits + w.mps_bits;
    }
    // The first six summary lines must match the stored `.summary` file byte for byte.
    EXPECT_EQ(got.first_six, read_file(base + ".summary"));
    EXPECT_EQ(got["skipped_layer_nal_units"], 0);
    EXPECT_EQ(got["skipped_slice_segments"], 0);
    EXPECT_NEAR(got["estimated_bits"], want_bits + got["bypass_bins"], 0.006 + 64e-6);
    // Slice data is what the slice segments' RBSPs hold but their headers
    // (a byte at least, 64 at most).
    double vcl_bits = 0;
    // VCL units have types below 32, taken from the first header byte shifted right by one and
    // masked to six bits.
    for (const Nal& n : nal_units(stream))
        if ((stream[n.start] >> 1 & 63) < 32)
            vcl_bits += 8.0 * (emulation(stream.substr(n.start, n.end - n.start), false).size() - 3);
    EXPECT_LE(got["slice_data_bits"], vcl_bits);
    // still_416's slice segment RBSP holds 696 bytes, its header 2 of them.
    EXPECT_TRUE(GetParam() != kStill || got["slice_data_bits"] == 8 * 694);
    // Headers take at most 64 bytes, and one is already subtracted, so at most 63 more bytes per
    // segment can separate the bound from the real slice data.
    EXPECT_GT(got["slice_data_bits"], vcl_bits - 8 * 63 * got["slice_segments"]);
    // -k changes nothing on a good stream.
    const ProgramRun k = counts({"-k", base + ".hevc"});
    EXPECT_EQ(k.status, 0);
    EXPECT_EQ(k.out, r.out);
    EXPECT_EQ(k.err, r.err);
}

// Stream stems become test names, so they need to consist of letters, digits and underscores, as
// googletest demands.
INSTANTIATE_TEST_SUITE_P(HevcStateCounts, KnownStream, testing::ValuesIn(known_names()),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

// No encoder at hand writes PCM; this stream was made by hand: a 32x16
// picture, two CTUs, with a 16x16 and an 8x8 PCM coding unit among intra
// ones.  Its terminating bins are the slice's end and two pcm_flag equal to
// 1, and four equal to 0; the PCM samples are slice data but no bins.
TEST(KnownStreams, PcmCodingUnitsAreParsed)
{
    // The stream lives in the fuzz corpus directory rather than among the known streams, so
    // known_names and its count of 19 leave it out.
    const std::string path = std::string(HEVC_FUZZ_CORPUS_DIR) + "/handmade-32x16-pcm-cus.hevc";
    const ProgramRun r = counts({path});
    ASSERT_EQ(r.status, 0) << r.err;
    const Census c = census_of(r);
    EXPECT_EQ(c["pictures"], 1);
    EXPECT_EQ(c["ctus"], 2);
    // Row 63's lps column counts terminate bins equal to 1 (the slice's end and two pcm_flag), and
    // its mps column counts those equal to 0.
    EXPECT_EQ(c.table[63].lps, 3);
    EXPECT_EQ(c.table[63].mps, 4);
    EXPECT_EQ(c["slice_data_bits"], 2144);
    // Most of the 2144 bits of slice data are PCM samples, which are not bins, so the estimate
    // stays far below them.
    EXPECT_LT(c["estimated_bits"], 100);
    // Without ffmpeg this extra check is skipped silently; the counts above still decide the test.
    if (synthetic::have_program("ffmpeg")) {  // a second opinion of the stream's validity
        EXPECT_EQ(synthetic::run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}), 0);
    }
}

TEST(KnownStreams, AllAtOnceAddUp)
{
    const auto names = known_names();
    // Adding or removing a `.hevc` file in the streams directory requires changing this count.
    EXPECT_EQ(names.size(), 19u);
    std::vector<std::string> paths;
    std::vector<Row> sum(64);
    std::map<std::string, double> summary;
    for (const auto& name : names) {
        paths.push_back(stream_path(name));
        const std::vector<Row> t = parse_csv(read_file(kDir + "/" + name + ".csv"));
        for (int k = 0; k < 64; ++k) {
            // Per-state sums over every stream's expected CSV: the counts a single run over all
            // streams must reproduce.
            sum[k].lps += t[k].lps, sum[k].mps += t[k].mps;
            sum[k].lps_bits += t[k].lps_bits, sum[k].mps_bits += t[k].mps_bits;
        }
        std::istringstream in(read_file(kDir + "/" + name + ".summary"));
        std::string key;
        // A `.summary` is read as pairs of key and value, each summed across streams.
        for (double v; in >> key >> v;) summary[key] += v;
    }
    // Every stream is given to one run, so the program must add its counts up across all inputs.
    const ProgramRun r = counts(paths);
    ASSERT_EQ(r.status, 0) << r.err;
    const Census c = census_of(r);
    for (int k = 0; k < 64; ++k) {
        EXPECT_TRUE(c.table[k].lps == sum[k].lps && c.table[k].mps == sum[k].mps) << "state " << k;
        // Each of the 19 stored rows is rounded to 5e-7 at most, about 9.5e-6 together, well
        // inside the absolute 2e-5 added here.
        EXPECT_NEAR(c.table[k].lps_bits, sum[k].lps_bits, 1e-6 * sum[k].lps_bits + 2e-5) << "state " << k;
        EXPECT_NEAR(c.table[k].mps_bits, sum[k].mps_bits, 1e-6 * sum[k].mps_bits + 2e-5) << "state " << k;
    }
    // Only the first six keys are compared, the ones the `.summary` files hold.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(c[kKeys[i]], summary[kKeys[i]]) << kKeys[i];
}

// ---- x265 matrix ------------------------------------------------------------

struct Encoding {
    // Its name becomes the test name.
    const char* name;
    synthetic::Shape shape;
    std::vector<std::string> options;
    int ctu;       // the CTU size the options ask for
    int segments;  // slice segments in each picture
};

// 208 by 120 samples, four frames; the first three Shape fields are width, height and frame count,
// as their use below shows.
const synthetic::Shape k208{208, 120, 4};

// `ctu` must be the CTU size x265 really uses for these options (for example 32 for ultrafast),
// because the expected CTU count is derived from it.
const std::vector<Encoding> kEncodings = {
    {"ultrafast", k208, {"--preset", "ultrafast"}, 32, 1},
    {"superfast", k208, {"--preset", "superfast"}, 32, 1},
    {"veryfast", k208, {"--preset", "veryfast"}, 64, 1},
    {"faster", k208, {"--preset", "faster"}, 64, 1},
    {"fast", k208, {"--preset", "fast"}, 64, 1},
    {"medium", k208, {"--preset", "medium"}, 64, 1},
    {"slow", k208, {"--preset", "slow"}, 64, 1},
    {"slower", k208, {"--preset", "slower"}, 64, 1},
    {"veryslow", k208, {"--preset", "veryslow"}, 64, 1},
    {"placebo", {128, 64, 3}, {"--preset", "placebo"}, 64, 1},
    {"ctu16", k208, {"--ctu", "16", "--min-cu-size", "8"}, 16, 1},
    {"ctu32", k208, {"--ctu", "32"}, 32, 1},
    {"ctu64_min_cu32", k208, {"--ctu", "64", "--min-cu-size", "32"}, 64, 1},
    {"amp_rect", {208, 120, 6}, {"--amp", "--rect", "--bframes", "3", "--preset", "slow"}, 64, 1},
    {"tskip", k208, {"--tskip", "--tu-intra-depth", "2"}, 64, 1},
    {"tskip_rdoq2_10bit", k208, {"--tskip", "--rdoq-level", "2", "--output-depth", "10"}, 64, 1},
    {"lossless", k208, {"--lossless"}, 64, 1},
    {"cu_lossless", k208, {"--cu-lossless", "--preset", "slow"}, 64, 1},
    {"qp0", k208, {"--qp", "0"}, 64, 1},
    {"qp51", k208, {"--qp", "51"}, 64, 1},
    {"qp0_12bit", k208, {"--qp", "0", "--output-depth", "12"}, 64, 1},
    {"wpp_slices3_ctu32", k208, {"--wpp", "--slices", "3", "--ctu", "32"}, 32, 3},
    {"wpp_slices4_ctu16", k208, {"--wpp", "--slices", "4", "--ctu", "16", "--bframes", "2"}, 16, 4},
    {"b_pyramid_weighted", {208, 120, 9}, {"--bframes", "4", "--b-pyramid", "--weightp", "--weightb"}, 64, 1},
    {"weightp_10bit", {208, 120, 5}, {"--weightp", "--bframes", "0", "--output-depth", "10"}, 64, 1},
    {"ref5", {208, 120, 8}, {"--ref", "5", "--bframes", "3"}, 64, 1},
    {"aq_qg16_chroma_offsets", k208, {"--aq-mode", "3", "--qg-size", "16", "--cbqpoffs", "2", "--crqpoffs", "-2"}, 64,
     1},
    {"qg8_ctu16_offsets_at_limits", k208,
     {"--ctu", "16", "--qg-size", "8", "--aq-mode", "2", "--cbqpoffs", "-12", "--crqpoffs", "12"}, 16, 1},
    {"scaling_lists_hevc_aq", k208, {"--scaling-list", "default", "--hevc-aq", "--opt-cu-delta-qp"}, 64, 1},
    {"depth12_from_16bit_words", {208, 120, 4, 420, 16}, {"--output-depth", "12"}, 64, 1},
    {"depth10_from_10bit_words", {208, 120, 4, 420, 10}, {"--output-depth", "10"}, 64, 1},
    {"chroma400", {208, 120, 4, 400}, {}, 64, 1},
    {"chroma422_10bit", {208, 120, 4, 422}, {"--output-depth", "10", "--tskip"}, 64, 1},
    {"chroma444", {208, 120, 4, 444}, {"--tskip", "--tu-intra-depth", "3"}, 64, 1},
    {"chroma444_12bit_lossless", {208, 120, 3, 444}, {"--output-depth", "12", "--lossless"}, 64, 1},
    {"chroma422_cu_lossless", {208, 120, 4, 422}, {"--cu-lossless", "--bframes", "2", "--ctu", "32"}, 32, 1},
    {"odd_66x34_ctu16", {66, 34, 4}, {"--ctu", "16", "--min-cu-size", "8"}, 16, 1},
    {"odd_130x74", {130, 74, 4}, {}, 64, 1},
    {"odd_130x74_ctu32_wpp_slices2", {130, 74, 4}, {"--ctu", "32", "--wpp", "--slices", "2"}, 32, 2},
    {"one_ctu_wide_64", {64, 128, 4}, {"--ctu", "64"}, 64, 1},
    {"one_ctu_wide_16", {16, 48, 4}, {"--ctu", "16", "--min-cu-size", "8", "--no-wpp"}, 16, 1},
    {"one_ctu_wide_16_wpp", {16, 48, 4}, {"--ctu", "16", "--min-cu-size", "8", "--wpp"}, 16, 1},
    {"one_ctu_picture", {64, 64, 4}, {"--ctu", "64"}, 64, 1},
    {"no_signhide_rdoq1", k208, {"--no-signhide", "--rdoq-level", "1"}, 64, 1},
    {"constrained_intra", {208, 120, 5}, {"--constrained-intra", "--bframes", "2"}, 64, 1},
    {"tu_depth4_limit_tu4", k208, {"--tu-intra-depth", "4", "--tu-inter-depth", "4", "--limit-tu", "4"}, 64, 1},
    {"hrd_vbv_temporal_layers", {208, 120, 8}, {"--hrd", "--vbv-bufsize", "300", "--vbv-maxrate", "300", "--bitrate",
                                                "200", "--temporal-layers", "--bframes", "3"}, 64, 1},
    {"repeat_headers_sei_aud", {208, 120, 6}, {"--repeat-headers", "--keyint", "2", "--aud", "--hash", "2"}, 64, 1},
    {"open_gop", {208, 120, 10}, {"--keyint", "4", "--open-gop", "--bframes", "3"}, 64, 1},
    {"intra_refresh", {208, 120, 8}, {"--intra-refresh", "--keyint", "5"}, 64, 1},
    {"all_intra", k208, {"--keyint", "1", "--preset", "slow"}, 64, 1},
    {"opt_pps", {208, 120, 10}, {"--opt-qp-pps", "--opt-ref-list-length-pps", "--keyint", "4"}, 64, 1},
    {"max_merge1_no_sao_no_deblock", k208, {"--max-merge", "1", "--no-sao", "--no-deblock"}, 64, 1},
    {"max_merge5_deblock_offsets", k208,
     {"--max-merge", "5", "--deblock", "-3:2", "--selective-sao", "2", "--limit-sao", "--preset", "slow"}, 64, 1},
    {"poc_lsb_4bits", {64, 64, 24}, {"--log2-max-poc-lsb", "4", "--preset", "ultrafast"}, 32, 1},
};

// Lets googletest print a parameter by its name in failure messages.
void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }
class X265Matrix : public testing::TestWithParam<Encoding> {};

TEST_P(X265Matrix, EveryStreamPassesEveryCheck)
{
    // A missing x265 makes these tests fail rather than skip.
    ASSERT_TRUE(synthetic::have_program("x265")) << "x265 makes these test streams: install the Debian package x265";
    const Encoding& e = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string yuv = dir.path + "/in.yuv", hevc = dir.path + "/out.hevc", log = dir.path + "/x265.log";
    ASSERT_TRUE(synthetic::write_yuv(yuv, e.shape));
    // The encoder's log is shown when encoding fails.
    ASSERT_EQ(synthetic::encode(yuv, e.shape, e.options, hevc, log), 0) << read_file(log);

    const ProgramRun r = counts({hevc});
    ASSERT_EQ(r.status, 0) << r.err;
    const Census c = census_of(r);
    // Ceiling division per dimension. At 208x120, 64-sample CTUs give 4 x 2 = 8 per picture, 32
    // give 7 x 4 = 28, and 16 give 13 x 8 = 104.
    const int ctus = ((e.shape.width + e.ctu - 1) / e.ctu) * ((e.shape.height + e.ctu - 1) / e.ctu);
    EXPECT_EQ(c["pictures"], e.shape.frames);
    EXPECT_EQ(c["slice_segments"], e.shape.frames * e.segments);
    EXPECT_EQ(c["ctus"], e.shape.frames * ctus);
    EXPECT_EQ(c["skipped_layer_nal_units"], 0);
    EXPECT_EQ(c["skipped_slice_segments"], 0);
    EXPECT_GT(c["context_bins"], 0);
    // Within 0.5 %, but for the few bits that end each substream (the flush
    // after its last terminate bin, and byte alignment), which tiny streams
    // feel; substreams past the first of a segment end in end_of_subset_one_bit.
    const double substreams = c["slice_segments"] + c["terminate_bins"] - c["ctus"];
    // Ten bits of slack per substream are allowed on top of 0.5 % of the slice data.
    EXPECT_LE(std::fabs(c["estimated_bits"] - c["slice_data_bits"]), 0.005 * c["slice_data_bits"] + 10 * substreams)
        << r.err;
    const ProgramRun k = counts({"-k", hevc});
    EXPECT_EQ(k.status, 0);
    EXPECT_EQ(k.out, r.out);
    EXPECT_EQ(k.err, r.err);
    if (synthetic::have_program("ffmpeg")) {  // a second opinion of the stream's validity
        // ffmpeg's error output goes to the log, which must stay empty, as well as its exit status
        // being 0.
        EXPECT_EQ(synthetic::run({"ffmpeg", "-nostdin", "-v", "error", "-i", hevc, "-f", "null", "-"}, log), 0);
        EXPECT_EQ(read_file(log), "") << "ffmpeg finds the stream faulty";
    }
}

INSTANTIATE_TEST_SUITE_P(HevcStateCounts, X265Matrix, testing::ValuesIn(kEncodings), name_of<Encoding>);

// ---- Bad input --------------------------------------------------------------

const int kAnyNal = -1, kNoNal = -2, kLastNal = -3;

// Checks that `err` holds an error line for the input `name`, in the
// contract's format: tied to NAL unit `nal` of `stream` (or to any, or to
// none), with the slice segment address and CTU when in slice data.
void expect_message(const std::string& err, const std::string& name, const std::string& stream, int nal,
                    bool in_slice_data, const std::string& feature = "")
{
    const std::string prefix = "hevc-state-counts: " + name + ": ";
    // Takes the last line with this input's prefix that comes before the summary. Without a
    // summary, `find` returns npos and the whole text is searched.
    const std::size_t at = err.rfind(prefix, err.find("\npictures "));
    ASSERT_NE(at, std::string::npos) << err;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    std::string rest = line.substr(prefix.size());
    const auto units = nal_units(stream);
    if (nal == kLastNal) nal = static_cast<int>(units.size()) - 1;
    if (nal >= 0) {
        ASSERT_LT(static_cast<std::size_t>(nal), units.size());
        const std::string place =
            "NAL unit " + std::to_string(nal) + " (byte " + std::to_string(units[nal].start) + "): ";
        EXPECT_EQ(rest.compare(0, place.size(), place), 0) << line;
        rest = rest.substr(std::min(place.size(), rest.size()));
    }
    // kNoNal requires that the message name no unit; kAnyNal checks nothing here.
    EXPECT_TRUE(nal != kNoNal || rest.compare(0, 9, "NAL unit ") != 0) << line;
    long a = -1, c = -1;
    int used = 0;
    // `%n` is reached only if the literal ": " after the CTU also matched, so `used > 0` proves
    // the whole slice-data prefix is there. The CTU may not precede its segment's address.
    EXPECT_TRUE(!in_slice_data ||
                (std::sscanf(rest.c_str(), "slice_segment_address %ld, CTU %ld: %n", &a, &c, &used) == 2 && used > 0 &&
                 a >= 0 && c >= a)) << line;
    // An unsupported feature must be named by the contract's words "not supported" as well as by
    // its syntax element.
    EXPECT_TRUE(feature.empty() ||
                (line.find(feature) != std::string::npos && line.find("not supported") != std::string::npos)) << line;
}

// One malformed input: how to build it, and where the program's message must place the fault.
struct Bad {
    const char* name;
    std::function<std::string()> make;
    int nal;             // the NAL unit the message names, or kAnyNal, kNoNal
    bool in_slice_data;  // the message gives the slice segment address and CTU
    const char* feature = "";  // the unsupported feature it names
    std::vector<std::string> options = {};
};

std::string h264_by_hand()
{
    // H.264 units, the first two behind an extra zero byte, are followed by 300 bytes of filler;
    // the program must refuse the stream.
    const std::string zero(1, '\0'), sps264("\x67\x42\xc0\x1e\x95\xa0\x58\x25\x10", 9), pps264("\x68\xce\x3c\x80", 4),
        sei("\x06\x05\x08\xdc\x45\xe9\xbd\xe6\xd9\x48\xb7\x80", 12), idr("\x65\x88\x84\x21\xa0\xf0\x38", 7);
    return zero + kStartCode + sps264 + zero + kStartCode + pps264 + kStartCode + sei + kStartCode + idr +
           std::string(300, '\x5a');
}

std::string no_start_code(std::size_t size)
{
    std::string s;
    // A fixed seed makes the bytes identical on every run, so failures repeat.
    unsigned x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // The low bit is set in every byte, so no zero byte and hence no start code can appear
        // anywhere.
        s += static_cast<char>((x >> 16 & 0xff) | 1);  // never a zero byte
    }
    return s;
}

// Each input is built only when its test runs. Offsets come from still_416's layout: its slice's
// start code sits at 81, so `substr(0, 81)` keeps only the parameter sets. Bit 8 * 696 - 1 is the
// last padding bit of the slice's 696-byte RBSP.
const std::vector<Bad> kBad = {
    {"empty", [] { return std::string(); }, kNoNal, false},
    {"zero_bytes_only", [] { return std::string(4096, '\0'); }, kNoNal, false},
    {"random_bytes_without_start_code", [] { return no_start_code(5000); }, kNoNal, false},
    {"start_code_alone", [] { return kStartCode; }, kAnyNal, false},
    {"parameter_sets_only", [] { return still().substr(0, 81); }, kNoNal, false},
    {"h264_by_hand", h264_by_hand, kAnyNal, false},
    {"sps_cut_short", [] { return still_with(1, nal_bytes(still(), 1).substr(0, 19)); }, 1, false},
    {"pps_cut_short", [] { return still_with(2, nal_bytes(still(), 2).substr(0, 7)); }, 2, false},
    {"slice_header_cut_short", [] { return still().substr(0, 87); }, 3, false},
    {"slice_data_cut_short", [] { return still().substr(0, 384); }, 3, true},
    {"last_byte_missing", [] { return still().substr(0, still().size() - 1); }, 3, false},
    {"slice_header_names_missing_pps", [] { return flip_bit(still(), 3, 2); }, 3, false},
    {"slice_data_first_bit_flipped", [] { return flip_bit(still(), 3, 16); }, 3, true},
    {"slice_data_bit_flipped_midway", [] { return flip_bit(still(), 3, 8 * 300 + 3); }, 3, true},
    {"alignment_bit_after_stop_bit_set", [] { return flip_bit(still(), 3, 8 * 696 - 1); }, 3, false},
    {"byte_after_slice_data", [] { return still() + "\x80"; }, 3, false},
    {"bytes_00_00_02_in_an_sei", [] { return still_with(3, make_nal(39, "\x05\x01") + std::string("\0\0\2\x80", 4) +
                                                     nal_bytes(still(), 3)); }, 3, false},
    {"forbidden_zero_bit_set", [] { return still().substr(0, 84) + "\xa8" + still().substr(85); }, 3, false},
    {"temporal_id_plus1_zero", [] { return still().substr(0, 85) + '\0' + still().substr(86); }, 3, false},
    {"entry_point_off_by_one_wpp", [] { return flip_bit(known(kWpp), 3, 35); }, 3, false},
    {"entry_point_off_by_one_tiles", [] { return flip_bit(known("tiles3_b_slow_nosao_416"), 3, 34); }, 3, false},
    {"no_sps", [] { return still_with(1, ""); }, 2, false},
    {"no_pps", [] { return still_with(2, ""); }, 2, false},
    {"sps_under_another_id", [] { return still_with(1, sps({3})); }, 3, false},
    {"pps_names_missing_sps", [] { return still_with(2, pps({0, 5})); }, 3, false},
    {"pps_under_another_id", [] { return still_with(2, pps({1})); }, 3, false},
    {"sps_id_16", [] { return still_with(1, sps({16})); }, 1, false},
    {"chroma_format_idc_4", [] { return still_with(1, sps({0, 4})); }, 1, false},
    {"width_above_16888", [] { return still_with(1, sps({0, 1, 0, 17000})); }, 1, false},
    {"height_above_16888", [] { return still_with(1, sps({0, 1, 0, 416, 16896})); }, 1, false},
    {"area_above_level_6_2", [] { return still_with(1, sps({0, 1, 0, 8192, 4360})); }, 1, false},
    {"width_zero", [] { return still_with(1, sps({0, 1, 0, 0})); }, 1, false},
    {"width_not_multiple_of_min_cb", [] { return still_with(1, sps({0, 1, 0, 420})); }, 1, false},
    {"bit_depth_17", [] { return still_with(1, sps({0, 1, 0, 416, 240, 9})); }, 1, false},
    {"poc_lsb_bits_17", [] { return still_with(1, sps({0, 1, 0, 416, 240, 0, 13})); }, 1, false},
    {"ctb_128", [] { return still_with(1, sps({0, 1, 0, 416, 240, 0, 4, 4})); }, 1, false},
    {"min_tb_not_below_min_cb", [] { return still_with(1, sps({0, 1, 0, 416, 240, 0, 4, 3, 1, 2})); }, 1, false},
    {"intra_tu_depth_5", [] { return still_with(1, sps({0, 1, 0, 416, 240, 0, 4, 3, 0, 3, 5})); }, 1, false},
    {"pps_id_64", [] { return still_with(2, pps({64})); }, 2, false},
    {"cu_qp_delta_depth_4", [] { return still_with(2, pps({0, 0, 4})); }, 2, false},
    {"init_qp_52", [] { return still_with(2, pps({0, 0, 1, 26})); }, 2, false},
    {"cb_qp_offset_13", [] { return still_with(2, pps({0, 0, 1, 0, 13})); }, 2, false},
    {"parallel_merge_level_above_the_ctb", [] { return still_with(2, pps({0, 0, 1, 0, 0, "0", 5})); }, 2, false},
    {"separate_colour_planes", [] { return still_with(1, sps({0, 3, 1})); }, 1, false,
     "separate_colour_plane_flag"},
    {"cabac_bypass_alignment", [] { return sps_ext("1 1000 0000 000000001"); }, 1, false,
     "cabac_bypass_alignment_enabled_flag"},
    {"sps_multilayer_extension", [] { return sps_ext("1 0100 0000 1"); }, 1, false,
     "sps_multilayer_extension_flag"},
    {"sps_3d_extension", [] { return sps_ext("1 0010 0000 0000"); }, 1, false, "sps_3d_extension_flag"},
    {"sps_scc_extension", [] { return sps_ext("1 0001 0000 0000"); }, 1, false, "sps_scc_extension_flag"},
    {"pps_multilayer_extension", [] { return pps_ext("1 0100 0000 0000"); }, 2, false,
     "pps_multilayer_extension_flag"},
    {"pps_3d_extension", [] { return pps_ext("1 0010 0000 1"); }, 2, false, "pps_3d_extension_flag"},
    {"pps_scc_extension", [] { return pps_ext("1 0001 0000 0000"); }, 2, false, "pps_scc_extension_flag"},
    {"more_tile_columns_than_ctbs", [] { return edit_bits("tiles3_b_slow_nosao_416", 2, 26, 1, "0001000"); }, 3, false},
    {"more_tile_rows_than_ctbs", [] { return edit_bits("tiles3_b_slow_nosao_416", 2, 27, 3, "00101"); }, 3, false},
    {"sps_changed_inside_a_picture", [] {  // its strong_intra_smoothing_enabled_flag cleared
         // The SPS keeps its id but differs in content, and is inserted between two slices of one
         // picture, where a changed SPS must be refused.
         return after_first_slice(nal_bytes(edit_bits(kWpp, 1, 181, 1, "0"), 1)); }, kAnyNal, false},
    {"ctu_0_decoded_twice", [] { return still_plus_segment(0); }, 4, false},
    {"slice_segment_address_past_the_picture", [] { return still_plus_segment(28); }, 4, false},
    {"dependent_segment_first", [] { return replace_nals(known(kDep1), 3, 3); }, 3, false},
    {"keep_going_yet_nothing_whole", [] { return still().substr(0, 384); }, kNoNal, false, "", {"-k"}},
};

void PrintTo(const Bad& b, std::ostream* os) { *os << b.name; }
class BadInput : public testing::TestWithParam<Bad> {};

TEST_P(BadInput, IsRefusedWithItsPlaceNamed)
{
    const Bad& b = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // The file is named after the entry, so its path appears in the expected message prefix.
    const std::string stream = b.make(), path = dir.path + "/" + b.name + ".hevc";
    ASSERT_TRUE(write_file(path, stream));
    std::vector<std::string> args = b.options;
    args.push_back(path);
    const ProgramRun r = counts(args);
    // Every bad input must end with status 65 and print no CSV at all.
    EXPECT_EQ(r.status, 65) << r.err;
    EXPECT_EQ(r.out, "") << "no CSV after an error";
    expect_message(r.err, path, stream, b.nal, b.in_slice_data, b.feature);
    // The same through standard input, named stdin; -q leaves the message.
    args.back() = "-";
    args.insert(args.begin(), "-q");
    // The same bytes are piped into standard input, so the offsets named must be the same.
    const ProgramRun in = counts(args, stream);
    EXPECT_EQ(in.status, 65) << in.err;
    EXPECT_EQ(in.out, "");
    expect_message(in.err, "stdin", stream, b.nal, b.in_slice_data, b.feature);
}

INSTANTIATE_TEST_SUITE_P(HevcStateCounts, BadInput, testing::ValuesIn(kBad), name_of<Bad>);

TEST(BadInputs, AnH264StreamFromFfmpegIsRefused)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string h264 = dir.path + "/testsrc.264", log = dir.path + "/log";
    // Skips when ffmpeg or its libx264 encoder is unavailable; h264_by_hand covers the case then.
    if (!synthetic::have_program("ffmpeg") ||
        synthetic::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=1",
                        "-frames:v", "2", "-c:v", "libx264", h264}, log) != 0)
        GTEST_SKIP() << "ffmpeg with libx264 cannot make an H.264 stream here; the hand-made one is tested";
    const ProgramRun r = counts({h264});
    EXPECT_EQ(r.status, 65) << r.err;
    EXPECT_EQ(r.out, "");
    expect_message(r.err, h264, read_file(h264), kAnyNal, false);
}

// Changed streams that must count exactly as the streams `same_as` do, given
// as separate inputs.
struct Variant {
    // A harmless change to a stream: its census must equal that of the listed known streams given
    // as separate paths.
    const char* name;
    std::function<std::string()> make;
    std::vector<std::string> same_as;
    int skipped_layer_nal_units = 0;
};

std::string with_other_nal_units()
{
    const std::string junk = "\x40\x00\xff\x12";  // payloads no parser should read
    std::string more;
    // Each type gets a junk payload: access unit delimiter, filler and SEI types, reserved or
    // unspecified types, and reserved VCL types. All must be skipped without being parsed or
    // counted.
    for (int type : {35, 38, 39, 41, 47, 48, 63, 10, 15, 22, 23, 24, 31}) more += make_nal(type, junk);
    // A suffix SEI and empty end-of-sequence and end-of-bitstream units follow the slice.
    return still_with(3, more + nal_bytes(still(), 3)) + make_nal(40, junk) + make_nal(36, "") + make_nal(37, "");
}

// Each variant is piped to standard input. For example, one_picture_twice must count like
// still_416 given twice.
const std::vector<Variant> kVariants = {
    {"sps_rewritten_without_vui", [] { return still_with(1, sps({})); }, {kStill}},
    {"sps_with_empty_range_extension", [] { return sps_ext("1 1000 0000 000000000"); }, {kStill}},
    {"sps_with_extension_data", [] { return sps_ext("1 0000 1001 1101"); }, {kStill}},
    {"pps_rewritten", [] { return still_with(2, pps({})); }, {kStill}},
    {"tiles_with_explicit_spacing", [] { return edit_bits("tiles3_b_slow_nosao_416", 2, 30, 1, "0 1 1"); },
     {"tiles3_b_slow_nosao_416"}},
    {"sps_resent_inside_a_picture", [] { return after_first_slice(nal_bytes(known(kWpp), 1)); }, {kWpp}},
    {"sps_with_low_delay_hrd", still_with_hrd, {kStill}},
    {"parallel_merge_level_of_the_ctb", [] { return still_with(2, pps({0, 0, 1, 0, 0, "0", 4})); }, {kStill}},
    {"cra_with_predicted_reference_picture_sets", still_as_cra, {kStill}},
    {"pps_with_empty_range_extension", [] { return pps_ext("1 1000 0000 0 0 1 1"); }, {kStill}},
    {"pps_with_extension_data", [] { return pps_ext("1 0000 0001 0110"); }, {kStill}},
    {"vps_cut_short", [] { return still_with(0, nal_bytes(still(), 0).substr(0, 6)); }, {kStill}},
    {"other_nal_units_skipped", with_other_nal_units, {kStill}},
    {"layer_1_nal_units_skipped", [] {  // a bad SPS and a bad slice segment, both of layer 1
         // The layer-1 SPS has a width of 8, and the layer-1 slice is cut to 40 bytes. Both are
         // skipped by layer, so two units are reported and neither fails the run.
         return still_with(1, nal_bytes(still(), 1) + make_nal(33, rbsp_of(sps({0, 1, 0, 8}), 0), 1)) +
                make_nal(20, rbsp_of(still(), 3).substr(0, 40), 1);
     }, {kStill}, 2},
    {"zero_bytes_around_start_codes", [] {
         std::string s;
         // Three zero bytes go before every start code and five after the last unit; all must be
         // read as zero padding, not data.
         for (std::size_t i = 0; i < 4; ++i) s += std::string(3, '\0') + nal_bytes(still(), i);
         return s + std::string(5, '\0');
     }, {kStill}},
    {"cabac_zero_words", [] { return still() + std::string("\0\0\3\0\0\3\0\0\3", 9); }, {kStill}},
    {"parameter_sets_repeated", [] { return still_with(2, nal_bytes(still(), 2) + still().substr(0, 81)); }, {kStill}},
    {"one_picture_twice", [] { return still() + still(); }, {kStill, kStill}},
    {"parameter_sets_replaced_midstream", [] { return still() + known(kWpp) + still(); },
     {kStill, "wpp_slices3_416", kStill}},
    {"all_known_streams_as_one", [] {
         std::string s;
         for (const auto& name : known_names()) s += known(name);
         return s;
     }, known_names()},
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }
class HarmlessChange : public testing::TestWithParam<Variant> {};

TEST_P(HarmlessChange, CountsTheSame)
{
    const Variant& v = GetParam();
    std::vector<std::string> paths;
    for (const auto& name : v.same_as) paths.push_back(stream_path(name));
    // Piped through "-", so the run is compared with a run over files.
    const ProgramRun got = counts({"-"}, v.make());
    expect_same_census(got, counts(paths));
    // Checked separately, because `expect_same_census` ignores the skipped counts.
    EXPECT_EQ(census_of(got)["skipped_layer_nal_units"], v.skipped_layer_nal_units);
}

INSTANTIATE_TEST_SUITE_P(HevcStateCounts, HarmlessChange, testing::ValuesIn(kVariants), name_of<Variant>);

// Damaged streams run with -k: they count exactly what `clean` counts, the
// whole slice segments left, and report `skipped` segments, the first in
// NAL unit `nal`.
struct KeptGoing {
    const char* name;
    std::function<std::string()> damaged, clean;
    // `nal` may be kLastNal, for streams cut short inside their last unit.
    int skipped, nal;
};

// A stream cut at `fraction` of its length (inside a slice segment), and the
// same cut at that segment's start code.
std::string cut(const std::string& name, double fraction)
{
    // Truncation floors, so the cut falls at `fraction` of the byte count, which for the fractions
    // used lands inside a slice segment.
    return known(name).substr(0, static_cast<std::size_t>(fraction * known(name).size()));
}
// Removes the last unit, from its start code on, leaving only whole units.
std::string whole_units_of(const std::string& s) { return s.substr(0, nal_units(s).back().code); }
std::string with_junk(const std::string& name, std::size_t i)
{
    // A stray 0x80 byte after unit `i`'s trailing bits spoils that unit.
    return replace_nals(known(name), i, i, nal_bytes(known(name), i) + "\x80");
}

// kDep1's first picture has its 104 segments in units 3 to 106. Junk in unit 50 therefore costs
// units 50 to 106, 57 segments, and losing unit 3 leaves 103 dependent segments with nothing to
// depend on. In bad_pps_replaces_good_one the cut PPS becomes unit 4, so the slice is unit 5.
const std::vector<KeptGoing> kKeptGoing = {
    {"wpp_slices_cut", [] { return cut("wpp_slices3_416", 0.55); },
     [] { return whole_units_of(cut("wpp_slices3_416", 0.55)); }, 1, kLastNal},
    {"dependent_segments_cut", [] { return cut("dep5_wpp_slices3_416", 0.77); },
     [] { return whole_units_of(cut("dep5_wpp_slices3_416", 0.77)); }, 1, kLastNal},
    {"tiles_last_byte_missing", [] { return known("tiles3_b_slow_nosao_416").substr(0, 15168); },
     [] { return whole_units_of(known("tiles3_b_slow_nosao_416")); }, 1, kLastNal},
    {"junk_after_one_picture", [] { return with_junk("aq3_qg16_cbqp_416", 8); },
     [] { return replace_nals(known("aq3_qg16_cbqp_416"), 8, 8); }, 1, 8},
    {"junk_after_dependent_segment", [] { return with_junk(kDep1, 50); },
     [] { return replace_nals(known(kDep1), 50, 106); }, 57, 50},
    {"independent_segment_missing", [] { return replace_nals(known(kDep1), 3, 3); },
     [] { return replace_nals(known(kDep1), 3, 106); }, 103, 3},
    {"bad_pps_replaces_good_one", [] { return still() + nal_bytes(still(), 2).substr(0, 7) + nal_bytes(still(), 3); },
     still, 1, 5},
};

void PrintTo(const KeptGoing& k, std::ostream* os) { *os << k.name; }
class KeepGoing : public testing::TestWithParam<KeptGoing> {};

TEST_P(KeepGoing, CountsTheWholeSegmentsLeft)
{
    const KeptGoing& k = GetParam();
    const std::string damaged = k.damaged();
    // -k must read past the damage, and the run must still succeed, which `expect_same_census`
    // asserts.
    const ProgramRun got = counts({"-k", "-"}, damaged);
    expect_same_census(got, counts({"-"}, k.clean()));
    EXPECT_EQ(census_of(got)["skipped_slice_segments"], k.skipped);
    // Cutting at the first skip notice makes `expect_message` check the message of the first
    // skipped segment.
    const std::size_t skip = got.err.find("; slice segment skipped\n");
    ASSERT_NE(skip, std::string::npos) << got.err;
    expect_message(got.err.substr(0, skip), "stdin", damaged, k.nal, false);
    // Without -k the damage stops the run.
    const ProgramRun stopped = counts({"-"}, damaged);
    EXPECT_EQ(stopped.status, 65);
    EXPECT_EQ(stopped.out, "");
}

INSTANTIATE_TEST_SUITE_P(HevcStateCounts, KeepGoing, testing::ValuesIn(kKeptGoing), name_of<KeptGoing>);

// ---- Usage ------------------------------------------------------------------

TEST(Usage, OptionsInputsAndExitStatuses)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string s = stream_path(kStill), slices_only = dir.path + "/slices-only.hevc",
                      cut_short = dir.path + "/cut.hevc";
    // From byte 81 on, the file holds only the slice with its start code, so the first unit has no
    // parameter sets. The cut at 384 falls inside slice data.
    ASSERT_TRUE(write_file(slices_only, still().substr(81)) && write_file(cut_short, still().substr(0, 384)));
    // `thrice` is the CSV for three copies of still_416 in one run, matching the mixed file and
    // stdin inputs below.
    const std::string csv = counts({"-q", s}).out, thrice = counts({"-q", s, s, s}).out;
    ASSERT_EQ(csv.compare(0, kHeader.size(), kHeader), 0) << csv;
    // The version line must match exactly.
    const std::string version = "hevc-state-counts (gen-entropy-table) 1.3.0\n", us = "hevc-state-counts: ";
    struct Call {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;  // standard output, exactly, or a part of it when !exact
        std::string err;  // a part of standard error; "" when it must be empty
        bool exact = true;
        const char* out_path = nullptr;
        const char* in_path = nullptr;  // standard input, instead of `input`
        bool pipe_input = false;
    };
    // Statuses: 64 for usage errors, 0 for success, 65 for bad data, 66 for inputs that cannot be
    // opened, 74 for read or write failures such as /proc/self/mem and /dev/full. An empty
    // argument list reads standard input.
    const std::vector<Call> calls = {
        {{"-x"}, "", 64, "", "usage"},
        {{"--frobnicate"}, "", 64, "", "usage"},
        {{"--quiet=yes", s}, "", 64, "", "usage"},
        {{"--keep-going=1", s}, "", 64, "", "usage"},
        {{"--help=1"}, "", 64, "", "usage"},
        {{"-h"}, "", 0, "usage", "", false},
        {{"--help"}, "", 0, "hevc-state-counts", "", false},
        {{"-V"}, "", 0, version, ""},
        {{"--version"}, "", 0, version, ""},
        {{"-q", s}, "", 0, csv, ""},
        {{"--quiet", s}, "", 0, csv, ""},
        {{s}, "", 0, csv, "pictures 1\nslice_segments 1\n"},
        {{"-"}, still(), 0, csv, "pictures 1\n"},
        {{}, still(), 0, csv, "pictures 1\n"},
        {{"-q"}, still(), 0, csv, "", true, nullptr, nullptr, true},
        {{"-k", "-q", s}, "", 0, csv, ""},
        {{"--keep-going", "--quiet", "-"}, still(), 0, csv, ""},
        {{"-q", s, "-", s}, still(), 0, thrice, ""},
        {{s, "-", s}, still(), 0, thrice, "pictures 3\nslice_segments 3\nctus 84\n"},
        {{"-k", "-q", cut_short, s}, "", 0, csv, us + cut_short + ": NAL unit 3 (byte 84): "},
        {{cut_short, s}, "", 65, "", us + cut_short + ": NAL unit 3 (byte 84): "},
        {{"-"}, "", 65, "", us + "stdin: "},
        {{s, slices_only}, "", 65, "", us + slices_only + ": NAL unit 0 (byte 3): "},
        {{s, "/"}, "", 66, "", us + "/: "},
        {{"-"}, "", 66, "", us + "stdin: ", true, nullptr, "/"},
        {{"/nonexistent/x.hevc"}, "", 66, "", us + "/nonexistent/x.hevc: "},
        {{"/proc/self/mem"}, "", 74, "", us + "/proc/self/mem: "},
        {{"-q", s}, "", 74, "", us, true, "/dev/full"},
        {{"--help"}, "", 74, "", us, true, "/dev/full"},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ProgramRun r;
        if (c.in_path) {
            // A path given for standard input is opened here and handed to the program as a
            // descriptor; "/" can be opened but not read as a stream.
            const int fd = open(c.in_path, O_RDONLY);
            ASSERT_GE(fd, 0);
            r = run_program(kProgram, c.args, fd, c.out_path);
            close(fd);
        } else {
            r = run_program(kProgram, c.args, c.input, c.pipe_input, c.out_path);
        }
        EXPECT_EQ(r.status, c.status) << r.err;
        // With `exact` unset, `out` only has to appear somewhere in standard output.
        EXPECT_TRUE(c.exact ? r.out == c.out : r.out.find(c.out) != std::string::npos) << r.out;
        // An empty `err` requires standard error to be empty, not merely to match.
        EXPECT_TRUE(c.err.empty() ? r.err.empty() : r.err.find(c.err) != std::string::npos) << r.err;
    }
}

TEST(Usage, ManyInputsDoNotRunOutOfFiles)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // The soft limit is lowered to 64 open files, or kept lower if it already was; the spawned
    // program inherits it.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 64);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // A hundred inputs under a limit of 64 succeed only if the program does not hold all of them
    // open at once.
    const ProgramRun r = counts(std::vector<std::string>(100, stream_path(kStill)));
    // The limit is restored before any expectation, so a failure cannot leave later tests short of
    // files.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
    // `rfind` at position 0 tests that the summary starts standard error; a hundred pictures mean
    // every input was counted.
    EXPECT_EQ(r.err.rfind("pictures 100\nslice_segments 100\n", 0), 0u) << r.err.substr(0, 300);
}

TEST(Usage, AnUnprintableFileNameStaysOnOneLine)
{
    // The name holds a newline and a DEL byte, and cannot be opened, so status 66 is expected.
    const ProgramRun r = counts({"/nonexistent/a\nb\x7f.hevc"});
    EXPECT_EQ(r.status, 66);
    EXPECT_EQ(r.err.compare(0, 32, "hevc-state-counts: /nonexistent/"), 0) << r.err;
    // The only newline allowed is the one ending the message, and the DEL byte must not appear
    // raw.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.find('\x7f'), std::string::npos) << r.err;
}

// ---- The pipe into entropy-table ---------------------------------------------

TEST(EntropyTablePipe, ReadsTheCsvFromAFileAndFromStandardInput)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // Both streams go through a file path and through standard input piped as "-".
    for (const char* name : {kStill, "b_veryslow_416_amp_rect_tskip"}) {
        const ProgramRun csv = counts({"-q", stream_path(name)});
        ASSERT_EQ(csv.status, 0) << csv.err;
        const std::vector<Row> t = parse_csv(csv.out);
        const std::string file = dir.path + "/" + name + ".csv";
        ASSERT_TRUE(write_file(file, csv.out));
        for (const ProgramRun& table : {run_program(ENTROPY_TABLE_PATH, {file}, ""),
                                        run_program(ENTROPY_TABLE_PATH, {"-"}, csv.out, true)}) {
            EXPECT_EQ(table.status, 0) << table.err;
            // Its rows: state, lps, mps, and figures derived from them.
            std::map<int, std::pair<long long, long long>> rows;
            std::istringstream lines(table.out);
            for (std::string line; std::getline(lines, line);) {
                std::istringstream in(line);
                int state = -1;
                long long lps = -1, mps = -1;
                // Only lines that start with three numbers count as rows, and each is keyed by
                // state; other lines are ignored.
                if (in >> state >> lps >> mps) rows[state] = {lps, mps};
            }
            // Every state 0 to 63 must appear with the lps and mps counts of the CSV.
            for (int k = 0; k < 64; ++k)
                EXPECT_TRUE(rows.count(k) && rows[k] == std::make_pair(t[k].lps, t[k].mps)) << "state " << k;
        }
    }
}

// ---- Memory bounds ------------------------------------------------------------

// ru_maxrss counts the test process's own peak too, which the program shares
// until it starts: an upper bound, kept far below the limit.
#if SANITIZED_BUILD
const long kRssLimitKib = 256 * 1024;  // the sanitizers' shadow memory on top
#else
// 64 MiB, given in KiB like ru_maxrss.
const long kRssLimitKib = 64 * 1024;
#endif

// Runs the program on `path`; returns its exit status and peak resident set
// in KiB (as Linux and FreeBSD count it), its standard output in *out.
std::pair<int, long> run_measured(const std::string& path, const std::string& out_path, std::string* out)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child reads nothing, writes its CSV to `out_path`, and has its standard error discarded.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string quiet = "-q", name = path;
    // posix_spawn wants mutable strings, hence the local copies; the list ends with a null
    // pointer.
    std::vector<char*> argv{const_cast<char*>(kProgram), &quiet[0], &name[0], nullptr};
    pid_t pid = -1;
    int ws = 0, status = -1;
    rusage usage{};
    // `wait4` collects the child's own resource usage. The status stays -1 if spawning failed or
    // the child did not exit normally.
    if (posix_spawn(&pid, kProgram, &fa, nullptr, argv.data(), environ) == 0 && wait4(pid, &ws, 0, &usage) == pid &&
        WIFEXITED(ws))
        status = WEXITSTATUS(ws);
    posix_spawn_file_actions_destroy(&fa);
    *out = read_file(out_path);
    // Zero usage is returned when no child ran, which the caller's greater-than-zero check
    // catches.
    return {status, usage.ru_maxrss};
}

TEST(MemoryBound, HugeInputsRunInBoundedMemory)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string big = dir.path + "/big.hevc", out_path = dir.path + "/out.csv";
    std::string zero_words, out;
    // 349525 copies of three bytes make 1048575 bytes, just under 1 MiB, so the 96 repeats below
    // come to about 96 MiB.
    for (int i = 0; i < 349525; ++i) zero_words += std::string("\0\0\3", 3);
    const std::string csv = counts({"-q", stream_path(kStill)}).out;
    struct Input {
        const char* what;
        std::string head, chunk;  // chunk is repeated `count` times, then `tail`
        long count;
        std::string tail;
        int status;  // -1: 0 or 65
    };
    // The filler unit gets 200 MiB of 0xff bytes ended by 0x80, and with the zero-word input it
    // must give still_416's CSV. The 8192x4320 SPS may be accepted or refused.
    const std::vector<Input> inputs = {
        {"64 MiB of zero bytes", "", std::string(1 << 20, '\0'), 64, "", 65},
        {"64 MiB without a start code", "", no_start_code(1 << 20), 64, "", 65},
        {"a filler NAL unit of 200 MiB", still() + kStartCode + "\x4c\x01", std::string(1 << 20, '\xff'), 200, "\x80",
         0},
        {"a slice segment with 96 MiB of cabac_zero_words", still(), zero_words, 96, "", 0},
        {"an SPS of 8192x4320", still_with(1, sps({0, 1, 0, 8192, 4320})), "", 0, "", -1},
    };
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.what);
        // Each input overwrites the same file, and the file is removed right after its run, so at
        // most one input is on disk at a time.
        ASSERT_TRUE(write_file(big, in.head, in.chunk, in.count, in.tail));
        const auto run = run_measured(big, out_path, &out);
        std::filesystem::remove(big);
        EXPECT_TRUE(in.status >= 0 ? run.first == in.status : run.first == 0 || run.first == 65) << run.first;
        EXPECT_GT(run.second, 0);
        EXPECT_LT(run.second, kRssLimitKib);
        // For status -1, whatever was printed is accepted, since the output is compared with
        // itself.
        EXPECT_EQ(out, in.status == 0 ? csv : in.status == 65 ? "" : out);
    }
}

TEST(MemoryBound, An8192x4320PictureRunsInBoundedMemory)
{
    ASSERT_TRUE(synthetic::have_program("x265")) << "x265 makes this test stream: install the Debian package x265";
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // One frame of 8192 by 4320.
    const synthetic::Shape shape{8192, 4320, 1};
    const std::string yuv = dir.path + "/in.yuv", hevc = dir.path + "/big.hevc", log = dir.path + "/log";
    ASSERT_TRUE(synthetic::write_yuv(yuv, shape));
    ASSERT_EQ(synthetic::encode(yuv, shape, {"--preset", "ultrafast", "--qp", "30"}, hevc, log), 0) << read_file(log);
    // The raw picture is removed before measuring to free disk space; only the encoded stream is
    // needed.
    std::filesystem::remove(yuv);
    std::string out;
    const auto run = run_measured(hevc, dir.path + "/out.csv", &out);
    EXPECT_EQ(run.first, 0);
    EXPECT_LT(run.second, kRssLimitKib);
    // A second, unmeasured run gives the summary, and its CSV must equal the measured run's
    // output.
    const ProgramRun r = counts({hevc});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out);
    const Census c = census_of(r);
    EXPECT_EQ(c["pictures"], 1);
    EXPECT_EQ(c["ctus"], 256 * 135);  // CTUs of 32 in the ultrafast preset
}

}  // namespace
