// SPDX-License-Identifier: BSD-2-Clause
// The CTB layout of a picture, worked out from rows and columns, against
// the tile-scan conversion derived CTB by CTB as the standard writes it
// (CtbAddrRsToTs and TileId), for tiles of uniform and explicit spacing.
#include "tools/hevc-state-counts/parameter_sets.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// One tile grid of a picture measured in CTBs; the explicit sizes list every tile column and row
// but the last, which takes what remains of the picture.
struct Grid {
    const char* name;
    int width, height;  // in CTBs of 16 luma samples
    int columns, rows;
    std::vector<int> column_widths, row_heights;  // all but the last; empty: uniform spacing
};

// For example, uniform_3x2_uneven spaces 10 columns as 10/3=3, 20/3-3=3 and 10-6=4 wide, and 7
// rows as 3 and 4 high.
const Grid kGrids[] = {
    {"no_tiles", 7, 5, 1, 1, {}, {}},
    {"one_column_three_rows", 4, 9, 1, 3, {}, {}},
    {"uniform_3x2_uneven", 10, 7, 3, 2, {}, {}},
    {"explicit_3x3", 9, 8, 3, 3, {1, 5}, {3, 1}},
    {"columns_one_wide", 4, 3, 4, 1, {}, {}},
    {"explicit_wide_last", 12, 4, 2, 2, {2}, {1}},
};

// Lets gtest print a parameter by its name instead of its bytes.
void PrintTo(const Grid& g, std::ostream* out)
{
    *out << g.name;
}

class LayoutTest : public testing::TestWithParam<Grid> {};

TEST_P(LayoutTest, MatchesTheCtbByCtbDerivation)
{
    const Grid& g = GetParam();
    hevc::Sps sps;
    sps.ctb_log2 = 4;
    sps.width_ctbs = g.width, sps.height_ctbs = g.height, sps.size_ctbs = g.width * g.height;
    sps.width = static_cast<std::uint32_t>(16 * g.width), sps.height = static_cast<std::uint32_t>(16 * g.height);
    hevc::Pps pps;
    // The tiles flag is set only when there is more than one tile, so single-tile grids take the
    // no-tiles path.
    pps.tiles = g.columns * g.rows > 1;
    pps.tile_columns = g.columns, pps.tile_rows = g.rows;
    pps.uniform_spacing = g.column_widths.empty();
    pps.column_width = g.column_widths, pps.row_height = g.row_heights;
    const auto layout = hevc::activate(sps, pps);

    // The standard's derivation: tile boundaries, then each CTB's address.
    std::vector<int> col_bd{0}, row_bd{0};
    // col_bd ends with columns+1 boundaries; explicit_3x3 gets widths 1, 5 and 9-6=3, so
    // boundaries 0, 1, 6, 9.
    for (int i = 0; i < g.columns; ++i)
        col_bd.push_back(col_bd.back() + (g.column_widths.empty()
                                              ? ((i + 1) * g.width) / g.columns - (i * g.width) / g.columns
                                              : i + 1 < g.columns ? g.column_widths[i] : g.width - col_bd.back()));
    for (int j = 0; j < g.rows; ++j)
        row_bd.push_back(row_bd.back() + (g.row_heights.empty()
                                              ? ((j + 1) * g.height) / g.rows - (j * g.height) / g.rows
                                              : j + 1 < g.rows ? g.row_heights[j] : g.height - row_bd.back()));
    std::vector<std::uint32_t> to_ts(sps.size_ctbs), to_rs(sps.size_ctbs), tile(sps.size_ctbs);
    for (int rs = 0; rs < sps.size_ctbs; ++rs) {
        const int x = rs % g.width, y = rs / g.width;
        int tx = 0, ty = 0;
        while (tx + 1 < g.columns && x >= col_bd[tx + 1]) ++tx;
        while (ty + 1 < g.rows && y >= row_bd[ty + 1]) ++ty;
        int ts = 0;
        // Each tile left of this one in the same tile row lies wholly before it in tile scan, and
        // is as high as this tile row.
        for (int i = 0; i < tx; ++i) ts += (row_bd[ty + 1] - row_bd[ty]) * (col_bd[i + 1] - col_bd[i]);
        // Each tile row above lies wholly before it, across the full picture width.
        for (int j = 0; j < ty; ++j) ts += g.width * (row_bd[j + 1] - row_bd[j]);
        // Then add the raster position inside the tile; in uniform_3x2_uneven, rs 37 (x 7, y 3)
        // gives 24+30+1 = 55, tile 5.
        ts += (y - row_bd[ty]) * (col_bd[tx + 1] - col_bd[tx]) + x - col_bd[tx];
        to_ts[rs] = static_cast<std::uint32_t>(ts);
        // to_ts is a permutation, so this fills every entry of its inverse.
        to_rs[ts] = static_cast<std::uint32_t>(rs);
        tile[rs] = static_cast<std::uint32_t>(ty * g.columns + tx);
    }
    for (std::uint32_t rs = 0; rs < to_ts.size(); ++rs) {
        EXPECT_EQ(layout->tile_scan(rs), to_ts[rs]) << "CTB " << rs;
        EXPECT_EQ(layout->tile_of(rs), tile[rs]) << "CTB " << rs;
        const int x = static_cast<int>(rs) % g.width;
        // tile[rs] % columns is the tile column, so this checks its left boundary.
        EXPECT_EQ(layout->tile_first_column(x), col_bd[tile[rs] % g.columns]) << "CTB " << rs;
    }
    // Walking the picture in tile scan meets every CTB once, in order.
    std::uint32_t rs = 0;
    for (std::uint32_t ts = 0; ts < to_rs.size(); ++ts) {
        // ASSERT rather than EXPECT: after one wrong step every later step would differ too.
        ASSERT_EQ(rs, to_rs[ts]) << "tile-scan address " << ts;
        rs = layout->next_in_tile_scan(rs);
    }
    // After the last CTB the walk returns the CTB count as its end marker.
    EXPECT_EQ(rs, static_cast<std::uint32_t>(sps.size_ctbs));
}

INSTANTIATE_TEST_SUITE_P(Layout, LayoutTest, testing::ValuesIn(kGrids),
                         [](const testing::TestParamInfo<Grid>& i) { return std::string(i.param.name); });

}  // namespace
