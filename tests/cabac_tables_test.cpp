// SPDX-License-Identifier: BSD-2-Clause
// The H.265 tables the tools carry in their source, each checked against the
// reference file it comes from (tests/data/hevc-reference): the same number
// of entries and the same CRC-32 of the entries in order, so that a changed,
// lost or moved entry fails.  Context initialisation is also checked against
// the reference's test vectors and check sums.
#include "tools/cabac/lps_range.h"
#include "tools/cabac/transitions.h"
#include "tools/hevc-state-counts/contexts.h"
#include "tools/hevc-state-counts/slice_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Entries = std::vector<int>;

// CRC-32 (reflected, polynomial 0xEDB88320) of the entries in order, each as
// a 16-bit value, low byte first.
std::uint32_t crc32(const Entries& entries)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const int e : entries)
        for (const int byte : {e & 0xFF, (e >> 8) & 0xFF}) {
            crc ^= static_cast<std::uint32_t>(byte);
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    return ~crc;
}

std::string described(const Entries& e)
{
    std::ostringstream out;
    out << e.size() << " entries, CRC-32 " << std::hex << crc32(e);
    return out.str();
}

// The comparison: size and CRC-32; on a difference, also where it begins.
::testing::AssertionResult same_entries(const Entries& file, const Entries& table)
{
    if (file.size() == table.size() && crc32(file) == crc32(table)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "file: " << described(file) << "; table: " << described(table) << "; first difference at entry "
           << std::mismatch(file.begin(), file.end(), table.begin(), table.end()).first - file.begin();
}

std::vector<std::string> lines(const std::string& name)
{
    std::ifstream in(std::string(HEVC_REFERENCE_DIR) + "/" + name);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The unsigned numbers in `text`, in order, whatever separates them.
Entries numbers(std::string text)
{
    std::replace_if(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; }, ' ');
    std::istringstream in(text);
    Entries out;
    for (int v; in >> v;) out.push_back(v);
    return out;
}

void append(Entries& to, const Entries& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

Entries lps_range_table()
{
    Entries out;
    for (const auto& state : cabac::kLpsRange) append(out, Entries(std::begin(state), std::end(state)));
    return out;
}

TEST(Tables, ChecksumCatchesTwoEntriesSwappedThatTheSumMisses)
{
    EXPECT_EQ(crc32({0x3231, 0x3433, 0x3635, 0x3837}), 0x9AE0DAAFu);  // the CRC-32 of "12345678"
    const Entries table = lps_range_table();
    Entries swapped = table;
    std::swap(swapped[45 * 4 + 1], swapped[45 * 4 + 2]);  // state 45: 14 17 20 23 -> 14 20 17 23
    EXPECT_EQ(std::accumulate(table.begin(), table.end(), 0), std::accumulate(swapped.begin(), swapped.end(), 0));
    EXPECT_NE(crc32(table), crc32(swapped));
}

TEST(Tables, LpsRangeMatchesTheReference)
{
    Entries file;
    for (const std::string& line : lines("cabac-lps-range.txt")) {
        if (line.empty() || line[0] == '#') continue;
        const Entries row = numbers(line);  // state q0 q1 q2 q3
        ASSERT_EQ(row.size(), 5u) << line;
        ASSERT_EQ(row[0], static_cast<int>(file.size() / 4)) << line;
        append(file, Entries(row.begin() + 1, row.end()));
    }
    EXPECT_TRUE(same_entries(file, lps_range_table()));
}

TEST(Tables, StateTransitionsMatchTheReference)
{
    Entries states, file, mps_file, mps_table;  // cabac.md 1.8: rows "| s |" and "| transIdxLps |"
    bool in_section = false, mps_rule = false;
    for (const std::string& line : lines("cabac.md")) {
        if (line.rfind('#', 0) == 0) in_section = line.rfind("### 1.8 ", 0) == 0;
        if (!in_section) continue;
        mps_rule = mps_rule || line.find("transIdxMps[s] = Min(s + 1, 62)") != std::string::npos;
        if (line.rfind("| s |", 0) == 0) append(states, numbers(line));
        if (line.rfind("| transIdxLps |", 0) == 0) append(file, numbers(line));
    }
    Entries all_states(64);
    std::iota(all_states.begin(), all_states.end(), 0);
    EXPECT_EQ(states, all_states);
    EXPECT_TRUE(same_entries(file, Entries(std::begin(cabac::kNextStateLps), std::end(cabac::kNextStateLps))));
    ASSERT_TRUE(mps_rule) << "cabac.md 1.8 no longer gives transIdxMps[s] = Min(s + 1, 62)";
    for (const int s : all_states) {
        mps_file.push_back(std::min(s + 1, 62));
        mps_table.push_back(cabac::next_state_mps(s));
    }
    EXPECT_TRUE(same_entries(mps_file, mps_table));
}

TEST(Tables, ContextInitValuesMatchTheReference)
{
    Entries file, table;  // by set, by initType: n (count), then the n values
    int blocks = 0;
    for (const std::string& line : lines("context-init.txt")) {
        if (line.rfind("BLOCK ", 0) == 0 && ++blocks <= hevc::kContextSetCount) {
            EXPECT_EQ(line.substr(6), hevc::kContextSets[blocks - 1].names);
        }
        int t, n;  // "init t n=N : v0 ... v(N-1)"; with N = 0, the values are a remark
        if (std::sscanf(line.c_str(), " init %d n=%d :", &t, &n) != 2) continue;
        file.push_back(n);
        if (n > 0) append(file, numbers(line.substr(line.find(':') + 1)));
    }
    EXPECT_EQ(blocks, hevc::kContextSetCount);
    int end = 0;  // where the previous set ends in the table
    for (const hevc::ContextSet& set : hevc::kContextSets) {
        EXPECT_EQ(set.offset, end) << set.names;
        EXPECT_EQ(set.offset, hevc::kContextSetOffsets[&set - hevc::kContextSets]) << set.names;
        end = set.offset + *std::max_element(std::begin(set.count), std::end(set.count));
        for (int t = 0; t < 3; ++t) {
            table.push_back(set.count[t]);
            for (int k = set.offset; k < std::min(end, int{hevc::kContextCount}); ++k) {
                if (k < set.offset + set.count[t]) table.push_back(hevc::kInitValues[t][k]);
                else EXPECT_EQ(int{hevc::kInitValues[t][k]}, 154) << set.names << " initType " << t << " filler " << k;
            }
        }
    }
    EXPECT_EQ(end, hevc::kContextCount);
    EXPECT_TRUE(same_entries(file, table));
}

// ctxIdxMap (cabac.md 6.5, 15 entries given) and the 4:2:2 conversion of
// intra chroma modes (syntax.md 8.3, rows "mode in" and "mode out").
TEST(Tables, SigContextMapAndChroma422ModesMatchTheReference)
{
    Entries map_file, modes_in, modes_out;
    for (const std::string& line : lines("cabac.md")) {
        const auto at = line.find("ctxIdxMap[0..14] =");
        if (at != std::string::npos) map_file = numbers(line.substr(at + 18, line.find(';') - at - 18));
    }
    for (const std::string& line : lines("syntax.md")) {
        if (line.rfind("| mode in |", 0) == 0) append(modes_in, numbers(line));
        if (line.rfind("| mode out |", 0) == 0) append(modes_out, numbers(line));
    }
    EXPECT_TRUE(same_entries(map_file, Entries(hevc::kCtxIdxMap, hevc::kCtxIdxMap + 15)));
    Entries all_modes(35);
    std::iota(all_modes.begin(), all_modes.end(), 0);
    EXPECT_EQ(modes_in, all_modes);
    EXPECT_TRUE(same_entries(modes_out, Entries(std::begin(hevc::kChromaMode422), std::end(hevc::kChromaMode422))));
}

// The initValues of the contexts of initType `t` that have one, set by set.
Entries init_values(int t)
{
    Entries out;
    for (const hevc::ContextSet& set : hevc::kContextSets)
        append(out, Entries(hevc::kInitValues[t] + set.offset, hevc::kInitValues[t] + set.offset + set.count[t]));
    return out;
}

TEST(Tables, ContextInitialisationMatchesTheTestVectorsAndCheckSums)
{
    int section = 0, vectors = 0;
    Entries figures;  // section 5, the lines with "initType 0:", their numbers in order
    for (const std::string& line : lines("context-init.txt")) {
        if (line.rfind("# ", 0) == 0 && line.size() > 3 && line[3] == '.') section = line[2] - '0';
        int value, qp, state, mps;  // section 4: initValue @ SliceQpY -> m, n, preCtxState -> (pStateIdx, valMps)
        const char* vector = "# %d @ %d -> %*d, %*d, %*d -> ( %d, %d)";
        if (section == 4 && std::sscanf(line.c_str(), vector, &value, &qp, &state, &mps) == 4) {
            const cabac::Context context = hevc::initial_context(value, qp);
            EXPECT_EQ(cabac::state_of(context), state) << line;
            EXPECT_EQ(cabac::mps_of(context), mps) << line;
            ++vectors;
        }
        if (section == 5 && line.find("initType 0:") != std::string::npos) append(figures, numbers(line));
    }
    EXPECT_EQ(vectors, 20);
    Entries table;  // as section 5 gives them: contexts, initValue sums, then by SliceQpY pStateIdx sums and valMps 1
    const Entries values[3] = {init_values(0), init_values(1), init_values(2)};
    for (int t = 0; t < 3; ++t) append(table, {t, static_cast<int>(values[t].size())});
    for (int t = 0; t < 3; ++t) append(table, {t, std::accumulate(values[t].begin(), values[t].end(), 0)});
    for (const int qp : {0, 26, 37, 51}) {
        table.push_back(qp);
        for (int t = 0; t < 3; ++t) {
            int states = 0, mps = 0;
            for (const int v : values[t]) {
                states += cabac::state_of(hevc::initial_context(v, qp));
                mps += cabac::mps_of(hevc::initial_context(v, qp));
            }
            append(table, {t, states, mps});
        }
    }
    EXPECT_EQ(figures, table);
}

}  // namespace
