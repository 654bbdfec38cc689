// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: sequence and picture parameter sets, read and checked
// against the standard's limits, and the CTB layout (tiles, raster and
// tile scan) that a picture's pair of them gives.  The video parameter set
// holds nothing that parsing needs and is skipped.
#ifndef HEVC_STATE_COUNTS_PARAMETER_SETS_H
#define HEVC_STATE_COUNTS_PARAMETER_SETS_H

#include "bit_reader.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hevc {

// Pictures of level 6.2 at most.
constexpr std::uint32_t kMaxLumaSamples = 35651584;
constexpr std::uint32_t kMaxSide = 16888;
constexpr int kMaxDeltaPocs = 16;

struct ShortTermRps {
    int negative = 0, positive = 0;
    std::int32_t delta_s0[kMaxDeltaPocs] = {}, delta_s1[kMaxDeltaPocs] = {};
    bool used_s0[kMaxDeltaPocs] = {}, used_s1[kMaxDeltaPocs] = {};
    int total() const { return negative + positive; }
    int used() const;
};

struct Sps {
    unsigned id = 0;
    int max_sub_layers_minus1 = 0;
    int chroma_format_idc = 1, chroma_array_type = 1, sub_width = 2, sub_height = 2;
    std::uint32_t width = 0, height = 0;
    int bit_depth_luma = 8, bit_depth_chroma = 8, qp_bd_offset_y = 0;
    int log2_max_poc_lsb = 4;
    int max_dec_pic_buffering_minus1 = 0;
    int min_cb_log2 = 3, ctb_log2 = 4, min_tb_log2 = 2, max_tb_log2 = 2;
    int max_transform_hierarchy_depth_inter = 0, max_transform_hierarchy_depth_intra = 0;
    bool amp = false, sao = false, pcm = false;
    int pcm_bit_depth_luma = 8, pcm_bit_depth_chroma = 8, log2_min_pcm = 3, log2_max_pcm = 3;
    std::vector<ShortTermRps> short_term_rps;
    bool long_term_refs_present = false;
    int num_long_term_ref_pics = 0;
    bool used_by_curr_pic_lt[32] = {};
    bool temporal_mvp = false;
    bool transform_skip_rotation = false, transform_skip_context = false, implicit_rdpcm = false,
         explicit_rdpcm = false, extended_precision = false, high_precision_offsets = false,
         persistent_rice = false;
    int width_ctbs = 0, height_ctbs = 0, size_ctbs = 0;
    std::vector<std::uint8_t> identity;  // the NAL unit's bytes, to tell a repeat from a change
};

struct Pps {
    unsigned id = 0, sps_id = 0;
    bool dependent_slice_segments = false, output_flag_present = false;
    int num_extra_slice_header_bits = 0;
    bool sign_data_hiding = false, cabac_init_present = false;
    int num_ref_idx_default_minus1[2] = {};
    int init_qp_minus26 = 0;
    bool transform_skip = false, cu_qp_delta = false;
    int diff_cu_qp_delta_depth = 0;
    bool slice_chroma_qp_offsets_present = false, weighted_pred = false, weighted_bipred = false;
    bool transquant_bypass = false, tiles = false, entropy_coding_sync = false;
    int tile_columns = 1, tile_rows = 1;
    bool uniform_spacing = true;
    std::vector<int> column_width, row_height;  // all but the last, when not uniform
    bool loop_filter_across_slices = false, deblocking_override_enabled = false, deblocking_disabled = false;
    bool lists_modification_present = false, slice_header_extension_present = false;
    int log2_parallel_merge_level = 2;
    int log2_max_transform_skip_size = 2;
    bool cross_component_prediction = false, chroma_qp_offset_list = false;
    int diff_cu_chroma_qp_offset_depth = 0, chroma_qp_offset_list_len_minus1 = 0;
    int log2_sao_offset_scale_luma = 0, log2_sao_offset_scale_chroma = 0;
    std::vector<std::uint8_t> identity;
};

// Reads the SPS or PPS in `nal` (at its first payload byte).  `id` is set
// as soon as the set's identifier is read, so that a set that fails later
// is known.
std::shared_ptr<const Sps> read_sps(NalUnit& nal, int& id);
std::shared_ptr<const Pps> read_pps(NalUnit& nal, int& id);

// Reads st_ref_pic_set(index), which may be predicted from the sets
// before it, earlier[0] to earlier[index - 1]; `in_slice` for the one a
// slice segment header carries.
ShortTermRps read_short_term_rps(BitReader& in, int index, const std::vector<ShortTermRps>& earlier,
                                 int max_dec_minus1, bool in_slice);

// The CTBs of a picture: tiles, raster and tile scan addresses.  Only
// what a row or a column of CTBs gives is kept, and an address is worked
// out when asked for, so that starting a picture costs no time in
// proportion to its area.
struct Layout {
    int width_ctbs = 0, height_ctbs = 0, size = 0;
    int tile_columns = 1;
    std::vector<int> col_bd, row_bd;            // tile boundaries, in CTBs
    std::vector<int> column_tile, row_tile;     // by CTB column and row: the tile column and row

    // TileId of the CTB at raster address rs.
    std::uint32_t tile_of(std::uint32_t rs) const
    {
        const auto w = static_cast<std::uint32_t>(width_ctbs);
        return static_cast<std::uint32_t>(row_tile[rs / w] * tile_columns + column_tile[rs % w]);
    }
    // The column where the tile of CTB column x begins.
    int tile_first_column(int x) const
    {
        return col_bd[static_cast<std::size_t>(column_tile[static_cast<std::size_t>(x)])];
    }
    // CtbAddrRsToTs.
    std::uint32_t tile_scan(std::uint32_t rs) const;
    // The raster address of the CTB after CTB rs in tile scan, or `size`
    // after the last.
    std::uint32_t next_in_tile_scan(std::uint32_t rs) const;
};

// Checks the PPS against its SPS and gives the picture's layout.
std::shared_ptr<const Layout> activate(const Sps& sps, const Pps& pps);

// Whether two parameter sets are one, or a repeat of the same bytes.
template <class Set>
bool same_set(const std::shared_ptr<const Set>& a, const std::shared_ptr<const Set>& b)
{
    return a == b || (!a->identity.empty() && a->identity == b->identity);
}

}  // namespace hevc

#endif
