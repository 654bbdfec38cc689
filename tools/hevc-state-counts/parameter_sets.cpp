// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: reading and checking sequence and picture parameter
// sets, and deriving a picture's CTB layout from them.
#include "parameter_sets.h"

#include <algorithm>
#include <string>

namespace hevc {

namespace {

// identity_of() keeps the bytes of a parameter set only up to this size.
constexpr std::size_t kIdentityLimit = 64 * 1024;
// A picture side of kMaxSide in CTBs of the smallest size, 16, plus one; the bound of the tile
// counts and explicit tile sizes read from a PPS.
constexpr std::uint32_t kMaxCtbsOnASide = kMaxSide / 16 + 1;

// The whole NAL unit's bytes, emulation prevention removed, or an empty vector when it was not
// wholly loaded from position 0 or is longer than kIdentityLimit.
std::vector<std::uint8_t> identity_of(NalUnit& nal)
{
    if (!nal.complete() || nal.base != 0 || nal.size() > kIdentityLimit) return {};
    return std::vector<std::uint8_t>(nal.begin, nal.end);
}

// profile_tier_level(1, max_sub_layers_minus1): nothing in it changes how
// a stream parses, so it is read past.
void skip_profile_tier_level(BitReader& in, int max_sub_layers_minus1)
{
    // The 88 bits before general_level_idc are read as 32, 32 and 24 bits without regard to the
    // fields inside them, since nothing is kept.
    in.u(32, "general_profile_space etc.");
    in.u(32, "general_profile_compatibility_flag");
    in.u(24, "general constraint flags");
    in.u(8, "general_level_idc");
    // read_sps limits max_sub_layers_minus1 to 6, so eight slots are enough.
    bool profile[8] = {}, level[8] = {};
    for (int i = 0; i < max_sub_layers_minus1; ++i) {
        profile[i] = in.flag("sub_layer_profile_present_flag");
        level[i] = in.flag("sub_layer_level_present_flag");
    }
    // With any sub-layer the present flags are padded with two reserved bits per slot up to eight,
    // 16 bits in all.
    if (max_sub_layers_minus1 > 0)
        for (int i = max_sub_layers_minus1; i < 8; ++i) in.u(2, "reserved_zero_2bits");
    for (int i = 0; i < max_sub_layers_minus1; ++i) {
        if (profile[i]) {
            // A sub-layer's 88 bits of profile, read in the same pieces as the general ones.
            in.u(32, "sub_layer profile");
            in.u(32, "sub_layer profile");
            in.u(24, "sub_layer profile");
        }
        if (level[i]) in.u(8, "sub_layer_level_idc");
    }
}

void skip_scaling_list_data(BitReader& in)
{
    for (int size_id = 0; size_id < 4; ++size_id) {
        // sizeId 3 has only matrixId 0 and 3, hence the step of 3, and its
        // scaling_list_pred_matrix_id_delta is bounded by matrixId / 3.
        for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
            if (!in.flag("scaling_list_pred_mode_flag")) {
                in.ue("scaling_list_pred_matrix_id_delta",
                      static_cast<std::uint32_t>(size_id == 3 ? matrix_id / 3 : matrix_id));
                continue;
            }
            // 16 coefficients at sizeId 0 and 64 at the others: sizeId 2 gives min(64, 256).
            const int coefficients = std::min(64, 1 << (4 + (size_id << 1)));
            // Only sizeId 2 and 3 carry a DC coefficient.
            if (size_id > 1) in.se("scaling_list_dc_coef_minus8", -7, 247);
            for (int i = 0; i < coefficients; ++i) in.se("scaling_list_delta_coef", -128, 127);
        }
    }
}

void skip_sub_layer_hrd(BitReader& in, int cpb_count, bool sub_pic)
{
    // One entry per CPB; the du values are present only with sub-picture HRD parameters.
    for (int j = 0; j < cpb_count; ++j) {
        in.ue("bit_rate_value_minus1");
        in.ue("cpb_size_value_minus1");
        if (sub_pic) {
            in.ue("cpb_size_du_value_minus1");
            in.ue("bit_rate_du_value_minus1");
        }
        in.flag("cbr_flag");
    }
}

void skip_hrd_parameters(BitReader& in, int max_sub_layers_minus1)
{
    const bool nal = in.flag("nal_hrd_parameters_present_flag");
    const bool vcl = in.flag("vcl_hrd_parameters_present_flag");
    bool sub_pic = false;
    if (nal || vcl) {
        sub_pic = in.flag("sub_pic_hrd_params_present_flag");
        // The sub-picture fields are skipped as one block of 19 bits.
        if (sub_pic) in.u(19, "sub-picture HRD parameters");
        in.u(8, "bit_rate_scale, cpb_size_scale");
        if (sub_pic) in.u(4, "cpb_size_du_scale");
        // Three delay lengths of 5 bits each.
        in.u(15, "HRD delay lengths");
    }
    for (int i = 0; i <= max_sub_layers_minus1; ++i) {
        const bool fixed_general = in.flag("fixed_pic_rate_general_flag");
        // fixed_pic_rate_within_cvs_flag is taken as 1 without being read when the general flag is
        // 1.
        const bool fixed_within_cvs = fixed_general || in.flag("fixed_pic_rate_within_cvs_flag");
        bool low_delay = false;
        // low_delay_hrd_flag is read only without a fixed rate; while it stays 0, cpb_cnt_minus1
        // is read.
        if (fixed_within_cvs)
            in.ue("elemental_duration_in_tc_minus1", 2047);
        else
            low_delay = in.flag("low_delay_hrd_flag");
        int cpb_count = 1;
        if (!low_delay) cpb_count = static_cast<int>(in.ue("cpb_cnt_minus1", 31)) + 1;
        // The NAL and VCL parameters have the same shape, each present on its own flag.
        if (nal) skip_sub_layer_hrd(in, cpb_count, sub_pic);
        if (vcl) skip_sub_layer_hrd(in, cpb_count, sub_pic);
    }
}

void skip_vui(BitReader& in, int max_sub_layers_minus1)
{
    // The 32 bits of sar_width and sar_height follow only for aspect_ratio_idc 255.
    if (in.flag("aspect_ratio_info_present_flag") && in.u(8, "aspect_ratio_idc") == 255)
        in.u(32, "sar_width, sar_height");
    if (in.flag("overscan_info_present_flag")) in.flag("overscan_appropriate_flag");
    if (in.flag("video_signal_type_present_flag")) {
        // video_format (3 bits) and video_full_range_flag.
        in.u(4, "video_format, video_full_range_flag");
        // colour_primaries, transfer_characteristics and matrix_coeffs, 8 bits each.
        if (in.flag("colour_description_present_flag")) in.u(24, "colour description");
    }
    if (in.flag("chroma_loc_info_present_flag")) {
        in.ue("chroma_sample_loc_type_top_field", 5);
        in.ue("chroma_sample_loc_type_bottom_field", 5);
    }
    in.u(3, "neutral_chroma_indication_flag, field_seq_flag, frame_field_info_present_flag");
    if (in.flag("default_display_window_flag"))
        for (const char* name : {"def_disp_win_left_offset", "def_disp_win_right_offset", "def_disp_win_top_offset",
                                 "def_disp_win_bottom_offset"})
            in.ue(name);
    if (in.flag("vui_timing_info_present_flag")) {
        in.u(32, "vui_num_units_in_tick");
        in.u(32, "vui_time_scale");
        if (in.flag("vui_poc_proportional_to_timing_flag")) in.ue("vui_num_ticks_poc_diff_one_minus1");
        // The HRD parameters sit only inside the timing information, with the SPS's sub-layer
        // count.
        if (in.flag("vui_hrd_parameters_present_flag")) skip_hrd_parameters(in, max_sub_layers_minus1);
    }
    if (in.flag("bitstream_restriction_flag")) {
        // Three one-bit flags read together.
        in.u(3, "bitstream restriction flags");
        in.ue("min_spatial_segmentation_idc", 4095);
        in.ue("max_bytes_per_pic_denom", 16);
        in.ue("max_bits_per_min_cu_denom", 16);
        in.ue("log2_max_mv_length_horizontal", 15);
        in.ue("log2_max_mv_length_vertical", 15);
    }
}

// rbsp_trailing_bits(): a 1, then zeros to the byte boundary.
void read_trailing_bits(BitReader& in)
{
    // Fails on a 0 where the stop bit should be, or on a 1 among the alignment bits.
    if (!in.flag("rbsp_stop_one_bit")) fail("rbsp_stop_one_bit is 0 where the parameter set should end");
    while (!in.byte_aligned())
        if (in.flag("rbsp_alignment_zero_bit")) fail("rbsp_alignment_zero_bit is 1");
}

void refuse(bool flag, const std::string& name)
{
    // fail() throws a StreamFault naming the flag.
    if (flag) fail("%s is 1: the feature is not supported", name.c_str());
}

// The extension flags of an SPS or a PPS (`set` is "sps" or "pps"):
// whether its range extension follows, and whether extension data does.
// Those of the multilayer, 3D and screen content extensions are refused.
struct Extensions {
    bool range = false, more = false;
};

Extensions read_extensions(BitReader& in, const std::string& set)
{
    Extensions e;
    // With the present flag 0 no other flag is read, and both results stay false.
    if (!in.flag((set + "_extension_present_flag").c_str())) return e;
    e.range = in.flag((set + "_range_extension_flag").c_str());
    for (const char* name : {"_multilayer_extension_flag", "_3d_extension_flag", "_scc_extension_flag"})
        refuse(in.flag((set + name).c_str()), set + name);
    // Any of the four bits set makes `more` true: extension data follows that is not parsed, so
    // the caller does not check the trailing bits.
    e.more = in.u(4, (set + "_extension_4bits").c_str()) != 0;
    return e;
}

}  // namespace

int ShortTermRps::used() const
{
    // Counts the pictures of both lists marked used: S0 {-1 used, -2 unused} and S1 {1 used} give
    // 2.
    int n = 0;
    for (int i = 0; i < negative; ++i) n += used_s0[i];
    for (int i = 0; i < positive; ++i) n += used_s1[i];
    return n;
}

// In an SPS `index` counts from 0 and `earlier` holds the sets before it; in a slice header
// (in_slice) the set follows all of the SPS's sets and may name any of them through
// delta_idx_minus1.
ShortTermRps read_short_term_rps(BitReader& in, int index, const std::vector<ShortTermRps>& earlier,
                                 int max_dec_minus1, bool in_slice)
{
    ShortTermRps set;
    // Set 0 is never predicted: its flag is not read.
    const bool predicted = index != 0 && in.flag("inter_ref_pic_set_prediction_flag");
    if (!predicted) {
        // num_positive_pics is bounded by what num_negative_pics leaves, so the total stays at
        // most max_dec_minus1.
        set.negative = static_cast<int>(in.ue("num_negative_pics", static_cast<std::uint32_t>(max_dec_minus1)));
        set.positive = static_cast<int>(
            in.ue("num_positive_pics", static_cast<std::uint32_t>(max_dec_minus1 - set.negative)));
        // Deltas accumulate away from 0: delta_poc_s0_minus1 values 0 and 1 give -1 and -3, and
        // the S1 deltas grow upward the same way.
        std::int32_t poc = 0;
        for (int i = 0; i < set.negative; ++i) {
            poc -= static_cast<std::int32_t>(in.ue("delta_poc_s0_minus1", 32767)) + 1;
            set.delta_s0[i] = poc;
            set.used_s0[i] = in.flag("used_by_curr_pic_s0_flag");
        }
        poc = 0;
        for (int i = 0; i < set.positive; ++i) {
            poc += static_cast<std::int32_t>(in.ue("delta_poc_s1_minus1", 32767)) + 1;
            set.delta_s1[i] = poc;
            set.used_s1[i] = in.flag("used_by_curr_pic_s1_flag");
        }
        return set;
    }
    int delta_idx = 1;
    // Outside a slice header delta_idx is 1: the set just before.
    if (in_slice) delta_idx = static_cast<int>(in.ue("delta_idx_minus1", static_cast<std::uint32_t>(index - 1))) + 1;
    const ShortTermRps& ref = earlier[static_cast<std::size_t>(index - delta_idx)];
    const int sign = in.flag("delta_rps_sign") ? -1 : 1;
    const std::int32_t delta_rps = sign * (static_cast<std::int32_t>(in.ue("abs_delta_rps_minus1", 32767)) + 1);
    bool used[kMaxDeltaPocs + 1] = {}, use_delta[kMaxDeltaPocs + 1] = {};
    // One flag more than ref has pictures: entries 0 to negative - 1 are ref's S0, then come its
    // S1, and the last, at ref.total(), stands for delta_rps itself.
    for (int j = 0; j <= ref.total(); ++j) {
        used[j] = in.flag("used_by_curr_pic_flag");
        // use_delta_flag is read only when used_by_curr_pic_flag is 0, and is 1 otherwise.
        use_delta[j] = used[j] || in.flag("use_delta_flag");
    }
    ShortTermRps out;
    // Appends to S0 or S1, failing instead when out already holds kMaxDeltaPocs pictures or more
    // than max_dec_minus1.
    auto add = [&](bool s1, std::int32_t poc, bool is_used) {
        int& n = s1 ? out.positive : out.negative;
        if (out.total() >= kMaxDeltaPocs || out.total() > max_dec_minus1)
            fail("a predicted short-term reference picture set holds more pictures than the decoded picture buffer");
        (s1 ? out.delta_s1 : out.delta_s0)[n] = poc;
        (s1 ? out.used_s1 : out.used_s0)[n] = is_used;
        ++n;
    };
    // S0 takes the shifted deltas that come out negative, from ref's S1 last to first, delta_rps
    // itself, then ref's S0 first to last, which keeps S0 falling: ref S0 {-1} with delta_rps -1
    // and all flags 1 gives S0 {-1, -2}.
    for (int j = ref.positive - 1; j >= 0; --j) {
        const std::int32_t d = ref.delta_s1[j] + delta_rps;
        if (d < 0 && use_delta[ref.negative + j]) add(false, d, used[ref.negative + j]);
    }
    if (delta_rps < 0 && use_delta[ref.total()]) add(false, delta_rps, used[ref.total()]);
    for (int j = 0; j < ref.negative; ++j) {
        const std::int32_t d = ref.delta_s0[j] + delta_rps;
        if (d < 0 && use_delta[j]) add(false, d, used[j]);
    }
    // S1 mirrors it with the positive results, from ref's S0 last to first, delta_rps, then ref's
    // S1, so S1 rises.
    for (int j = ref.negative - 1; j >= 0; --j) {
        const std::int32_t d = ref.delta_s0[j] + delta_rps;
        if (d > 0 && use_delta[j]) add(true, d, used[j]);
    }
    if (delta_rps > 0 && use_delta[ref.total()]) add(true, delta_rps, used[ref.total()]);
    for (int j = 0; j < ref.positive; ++j) {
        const std::int32_t d = ref.delta_s1[j] + delta_rps;
        if (d > 0 && use_delta[ref.negative + j]) add(true, d, used[ref.negative + j]);
    }
    return out;
}

std::shared_ptr<const Sps> read_sps(NalUnit& nal, int& id)
{
    BitReader in(nal);
    auto sps = std::make_shared<Sps>();
    Sps& s = *sps;
    in.u(4, "sps_video_parameter_set_id");
    s.max_sub_layers_minus1 = static_cast<int>(in.u(3, "sps_max_sub_layers_minus1", 0, 6));
    in.flag("sps_temporal_id_nesting_flag");
    skip_profile_tier_level(in, s.max_sub_layers_minus1);
    s.id = in.ue("sps_seq_parameter_set_id", 15);
    // id is written as soon as it is read, so the caller has it even when a later read fails.
    id = static_cast<int>(s.id);
    s.chroma_format_idc = static_cast<int>(in.ue("chroma_format_idc", 3));
    // separate_colour_plane_flag is read only for 4:4:4 and refused, so ChromaArrayType equals
    // chroma_format_idc.
    if (s.chroma_format_idc == 3) refuse(in.flag("separate_colour_plane_flag"), "separate_colour_plane_flag");
    s.chroma_array_type = s.chroma_format_idc;
    // SubWidthC and SubHeightC: 4:2:0 gives 2 and 2, 4:2:2 gives 2 and 1, monochrome and 4:4:4
    // give 1 and 1.
    s.sub_width = s.chroma_format_idc == 1 || s.chroma_format_idc == 2 ? 2 : 1;
    s.sub_height = s.chroma_format_idc == 1 ? 2 : 1;
    s.width = in.ue("pic_width_in_luma_samples", kMaxSide);
    s.height = in.ue("pic_height_in_luma_samples", kMaxSide);
    if (s.width == 0 || s.height == 0) fail("the picture is %ux%u: empty", s.width, s.height);
    // The product is taken in 64 bits, where it cannot wrap.
    if (static_cast<std::uint64_t>(s.width) * s.height > kMaxLumaSamples)
        fail("the picture is %ux%u, more than the %u luma samples of level 6.2", s.width, s.height, kMaxLumaSamples);
    if (in.flag("conformance_window_flag")) {
        const std::uint32_t left = in.ue("conf_win_left_offset", s.width);
        const std::uint32_t right = in.ue("conf_win_right_offset", s.width);
        const std::uint32_t top = in.ue("conf_win_top_offset", s.height);
        const std::uint32_t bottom = in.ue("conf_win_bottom_offset", s.height);
        // The offsets count in chroma samples, so they are scaled by SubWidthC or SubHeightC: in
        // 4:2:0 at width 1920 the check fails once left + right reaches 960.
        if (static_cast<std::uint64_t>(left + right) * static_cast<unsigned>(s.sub_width) >= s.width ||
            static_cast<std::uint64_t>(top + bottom) * static_cast<unsigned>(s.sub_height) >= s.height)
            fail("the conformance window leaves nothing of the %ux%u picture", s.width, s.height);
    }
    s.bit_depth_luma = 8 + static_cast<int>(in.ue("bit_depth_luma_minus8", 8));
    s.bit_depth_chroma = 8 + static_cast<int>(in.ue("bit_depth_chroma_minus8", 8));
    // QpBdOffsetY: 0 at 8 bits, 12 at 10 bits, 48 at 16.
    s.qp_bd_offset_y = 6 * (s.bit_depth_luma - 8);
    s.log2_max_poc_lsb = 4 + static_cast<int>(in.ue("log2_max_pic_order_cnt_lsb_minus4", 12));
    const bool ordering_for_all = in.flag("sps_sub_layer_ordering_info_present_flag");
    // With the flag 0 only the highest sub-layer's values are present; either way the last pass is
    // the highest sub-layer, whose value is kept.
    for (int i = ordering_for_all ? 0 : s.max_sub_layers_minus1; i <= s.max_sub_layers_minus1; ++i) {
        const std::uint32_t dec = in.ue("sps_max_dec_pic_buffering_minus1", 15);
        // Bounded by that sub-layer's sps_max_dec_pic_buffering_minus1.
        in.ue("sps_max_num_reorder_pics", dec);
        in.ue("sps_max_latency_increase_plus1");
        s.max_dec_pic_buffering_minus1 = static_cast<int>(dec);
    }
    // The smallest coding block is 8 to 64; the CTB must then be 16, 32 or 64.
    s.min_cb_log2 = 3 + static_cast<int>(in.ue("log2_min_luma_coding_block_size_minus3", 3));
    s.ctb_log2 = s.min_cb_log2 + static_cast<int>(in.ue("log2_diff_max_min_luma_coding_block_size", 3));
    if (s.ctb_log2 < 4 || s.ctb_log2 > 6) fail("the CTB size is %d, not 16, 32 or 64", 1 << s.ctb_log2);
    s.min_tb_log2 = 2 + static_cast<int>(in.ue("log2_min_luma_transform_block_size_minus2", 3));
    if (s.min_tb_log2 >= s.min_cb_log2)
        fail("the smallest transform block (%d) is not smaller than the smallest coding block (%d)", 1 << s.min_tb_log2,
             1 << s.min_cb_log2);
    s.max_tb_log2 = s.min_tb_log2 + static_cast<int>(in.ue("log2_diff_max_min_luma_transform_block_size", 3));
    // The largest transform may be larger neither than the CTB nor than 32.
    if (s.max_tb_log2 > std::min(s.ctb_log2, 5))
        fail("the largest transform block (%d) is larger than the CTB or 32", 1 << s.max_tb_log2);
    // The transform tree reaches at most from the CTB down to the smallest transform block.
    const auto depth_limit = static_cast<std::uint32_t>(s.ctb_log2 - s.min_tb_log2);
    s.max_transform_hierarchy_depth_inter =
        static_cast<int>(in.ue("max_transform_hierarchy_depth_inter", depth_limit));
    s.max_transform_hierarchy_depth_intra =
        static_cast<int>(in.ue("max_transform_hierarchy_depth_intra", depth_limit));
    if (in.flag("scaling_list_enabled_flag") && in.flag("sps_scaling_list_data_present_flag"))
        skip_scaling_list_data(in);
    s.amp = in.flag("amp_enabled_flag");
    s.sao = in.flag("sample_adaptive_offset_enabled_flag");
    s.pcm = in.flag("pcm_enabled_flag");
    if (s.pcm) {
        s.pcm_bit_depth_luma =
            1 + static_cast<int>(in.u(4, "pcm_sample_bit_depth_luma_minus1", 0,
                                      static_cast<std::uint32_t>(s.bit_depth_luma - 1)));
        s.pcm_bit_depth_chroma =
            1 + static_cast<int>(in.u(4, "pcm_sample_bit_depth_chroma_minus1", 0,
                                      static_cast<std::uint32_t>(s.bit_depth_chroma - 1)));
        // PCM blocks range from 8 up to min(CTB, 32); the difference is bounded so that the
        // largest stays within it.
        const int largest = std::min(s.ctb_log2, 5);
        s.log2_min_pcm = 3 + static_cast<int>(in.ue("log2_min_pcm_luma_coding_block_size_minus3",
                                                    static_cast<std::uint32_t>(largest - 3)));
        s.log2_max_pcm = s.log2_min_pcm + static_cast<int>(in.ue("log2_diff_max_min_pcm_luma_coding_block_size",
                                                                 static_cast<std::uint32_t>(largest - s.log2_min_pcm)));
        in.flag("pcm_loop_filter_disabled_flag");
    }
    const auto sets = in.ue("num_short_term_ref_pic_sets", 64);
    // Sets are appended in order, since a set may be predicted from those already in
    // short_term_rps.
    for (std::uint32_t i = 0; i < sets; ++i) {
        const ShortTermRps set =
            read_short_term_rps(in, static_cast<int>(i), s.short_term_rps, s.max_dec_pic_buffering_minus1, false);
        s.short_term_rps.push_back(set);
    }
    s.long_term_refs_present = in.flag("long_term_ref_pics_present_flag");
    if (s.long_term_refs_present) {
        s.num_long_term_ref_pics = static_cast<int>(in.ue("num_long_term_ref_pics_sps", 32));
        for (int i = 0; i < s.num_long_term_ref_pics; ++i) {
            // Each lt_ref_pic_poc_lsb_sps is log2_max_poc_lsb bits.
            in.u(s.log2_max_poc_lsb, "lt_ref_pic_poc_lsb_sps");
            s.used_by_curr_pic_lt[i] = in.flag("used_by_curr_pic_lt_sps_flag");
        }
    }
    s.temporal_mvp = in.flag("sps_temporal_mvp_enabled_flag");
    in.flag("strong_intra_smoothing_enabled_flag");
    if (in.flag("vui_parameters_present_flag")) skip_vui(in, s.max_sub_layers_minus1);
    const Extensions extensions = read_extensions(in, "sps");
    if (extensions.range) {
        s.transform_skip_rotation = in.flag("transform_skip_rotation_enabled_flag");
        s.transform_skip_context = in.flag("transform_skip_context_enabled_flag");
        s.implicit_rdpcm = in.flag("implicit_rdpcm_enabled_flag");
        s.explicit_rdpcm = in.flag("explicit_rdpcm_enabled_flag");
        s.extended_precision = in.flag("extended_precision_processing_flag");
        in.flag("intra_smoothing_disabled_flag");
        s.high_precision_offsets = in.flag("high_precision_offsets_enabled_flag");
        s.persistent_rice = in.flag("persistent_rice_adaptation_enabled_flag");
        // Of the range extension flags only this one is refused; the rest are kept or read past.
        refuse(in.flag("cabac_bypass_alignment_enabled_flag"), "cabac_bypass_alignment_enabled_flag");
    }
    // Extension data is not parsed, so the stop bit is checked only when none follows.
    if (!extensions.more) read_trailing_bits(in);
    const std::uint32_t min_cb = 1u << s.min_cb_log2;
    if (s.width % min_cb != 0 || s.height % min_cb != 0)
        fail("the picture size %ux%u is not a multiple of the smallest coding block, %u", s.width, s.height, min_cb);
    // CTB counts round up: 1080 lines in CTBs of 64 give (1080 + 63) >> 6 = 17 rows.
    s.width_ctbs = static_cast<int>((s.width + (1u << s.ctb_log2) - 1) >> s.ctb_log2);
    s.height_ctbs = static_cast<int>((s.height + (1u << s.ctb_log2) - 1) >> s.ctb_log2);
    s.size_ctbs = s.width_ctbs * s.height_ctbs;
    s.identity = identity_of(nal);
    return sps;
}

std::shared_ptr<const Pps> read_pps(NalUnit& nal, int& id)
{
    BitReader in(nal);
    auto pps = std::make_shared<Pps>();
    Pps& p = *pps;
    p.id = in.ue("pps_pic_parameter_set_id", 63);
    // As in read_sps, id is written as soon as it is read.
    id = static_cast<int>(p.id);
    p.sps_id = in.ue("pps_seq_parameter_set_id", 15);
    p.dependent_slice_segments = in.flag("dependent_slice_segments_enabled_flag");
    p.output_flag_present = in.flag("output_flag_present_flag");
    p.num_extra_slice_header_bits = static_cast<int>(in.u(3, "num_extra_slice_header_bits"));
    p.sign_data_hiding = in.flag("sign_data_hiding_enabled_flag");
    p.cabac_init_present = in.flag("cabac_init_present_flag");
    p.num_ref_idx_default_minus1[0] = static_cast<int>(in.ue("num_ref_idx_l0_default_active_minus1", 14));
    p.num_ref_idx_default_minus1[1] = static_cast<int>(in.ue("num_ref_idx_l1_default_active_minus1", 14));
    // -(26 + 48) is the bound for 16-bit luma, the deepest allowed; activate() applies the bound
    // of the SPS's own bit depth.
    p.init_qp_minus26 = in.se("init_qp_minus26", -(26 + 48), 25);
    in.flag("constrained_intra_pred_flag");
    p.transform_skip = in.flag("transform_skip_enabled_flag");
    p.cu_qp_delta = in.flag("cu_qp_delta_enabled_flag");
    // 0 to 3 here; activate() limits it to the SPS's depth from CTB to smallest coding block.
    if (p.cu_qp_delta) p.diff_cu_qp_delta_depth = static_cast<int>(in.ue("diff_cu_qp_delta_depth", 3));
    in.se("pps_cb_qp_offset", -12, 12);
    in.se("pps_cr_qp_offset", -12, 12);
    p.slice_chroma_qp_offsets_present = in.flag("pps_slice_chroma_qp_offsets_present_flag");
    p.weighted_pred = in.flag("weighted_pred_flag");
    p.weighted_bipred = in.flag("weighted_bipred_flag");
    p.transquant_bypass = in.flag("transquant_bypass_enabled_flag");
    p.tiles = in.flag("tiles_enabled_flag");
    p.entropy_coding_sync = in.flag("entropy_coding_sync_enabled_flag");
    if (p.tiles) {
        // The counts are bounded here only by kMaxCtbsOnASide; activate() checks them against the
        // picture.
        p.tile_columns = static_cast<int>(in.ue("num_tile_columns_minus1", kMaxCtbsOnASide - 1)) + 1;
        p.tile_rows = static_cast<int>(in.ue("num_tile_rows_minus1", kMaxCtbsOnASide - 1)) + 1;
        p.uniform_spacing = in.flag("uniform_spacing_flag");
        // Explicit sizes are read for all columns and rows but the last, which take what is left.
        if (!p.uniform_spacing) {
            for (int i = 0; i < p.tile_columns - 1; ++i)
                p.column_width.push_back(static_cast<int>(in.ue("column_width_minus1", kMaxCtbsOnASide - 1)) + 1);
            for (int i = 0; i < p.tile_rows - 1; ++i)
                p.row_height.push_back(static_cast<int>(in.ue("row_height_minus1", kMaxCtbsOnASide - 1)) + 1);
        }
        in.flag("loop_filter_across_tiles_enabled_flag");
    }
    p.loop_filter_across_slices = in.flag("pps_loop_filter_across_slices_enabled_flag");
    if (in.flag("deblocking_filter_control_present_flag")) {
        p.deblocking_override_enabled = in.flag("deblocking_filter_override_enabled_flag");
        p.deblocking_disabled = in.flag("pps_deblocking_filter_disabled_flag");
        if (!p.deblocking_disabled) {
            in.se("pps_beta_offset_div2", -6, 6);
            in.se("pps_tc_offset_div2", -6, 6);
        }
    }
    if (in.flag("pps_scaling_list_data_present_flag")) skip_scaling_list_data(in);
    p.lists_modification_present = in.flag("lists_modification_present_flag");
    p.log2_parallel_merge_level = 2 + static_cast<int>(in.ue("log2_parallel_merge_level_minus2", 4));
    p.slice_header_extension_present = in.flag("slice_segment_header_extension_present_flag");
    const Extensions extensions = read_extensions(in, "pps");
    if (extensions.range) {
        // log2_max_transform_skip_block_size_minus2 is present only with transform skip enabled.
        if (p.transform_skip)
            p.log2_max_transform_skip_size =
                2 + static_cast<int>(in.ue("log2_max_transform_skip_block_size_minus2", 3));
        p.cross_component_prediction = in.flag("cross_component_prediction_enabled_flag");
        p.chroma_qp_offset_list = in.flag("chroma_qp_offset_list_enabled_flag");
        if (p.chroma_qp_offset_list) {
            p.diff_cu_chroma_qp_offset_depth = static_cast<int>(in.ue("diff_cu_chroma_qp_offset_depth", 3));
            p.chroma_qp_offset_list_len_minus1 = static_cast<int>(in.ue("chroma_qp_offset_list_len_minus1", 5));
            for (int i = 0; i <= p.chroma_qp_offset_list_len_minus1; ++i) {
                in.se("cb_qp_offset_list", -12, 12);
                in.se("cr_qp_offset_list", -12, 12);
            }
        }
        // At most 6 here; activate() limits both scales by the bit depth.
        p.log2_sao_offset_scale_luma = static_cast<int>(in.ue("log2_sao_offset_scale_luma", 6));
        p.log2_sao_offset_scale_chroma = static_cast<int>(in.ue("log2_sao_offset_scale_chroma", 6));
    }
    if (!extensions.more) read_trailing_bits(in);
    p.identity = identity_of(nal);
    return pps;
}

std::uint32_t Layout::tile_scan(std::uint32_t rs) const
{
    // Raster to tile scan: for 4 by 2 CTBs in two tile columns (col_bd {0, 2, 4}, row_bd {0, 2}),
    // rs 2 is x 2, y 0 in tile 1 and maps to 0 + 2 * 2 + 0 + 0 = 4, after tile 0's four CTBs.
    const int x = static_cast<int>(rs % static_cast<std::uint32_t>(width_ctbs));
    const int y = static_cast<int>(rs / static_cast<std::uint32_t>(width_ctbs));
    const auto i = static_cast<std::size_t>(column_tile[static_cast<std::size_t>(x)]);
    const auto j = static_cast<std::size_t>(row_tile[static_cast<std::size_t>(y)]);
    // The tile rows above, the tiles to the left in this tile row, then
    // raster order inside the tile.
    const int tile_width = col_bd[i + 1] - col_bd[i], tile_height = row_bd[j + 1] - row_bd[j];
    return static_cast<std::uint32_t>(row_bd[j] * width_ctbs + col_bd[i] * tile_height +
                                      (y - row_bd[j]) * tile_width + (x - col_bd[i]));
}

std::uint32_t Layout::next_in_tile_scan(std::uint32_t rs) const
{
    // The raster address of the CTB after rs in tile scan, or size after the last; in the 4 by 2
    // example rs 5 (x 1, y 1) ends tile 0, so the next is rs 2, the top left of tile 1.
    int x = static_cast<int>(rs % static_cast<std::uint32_t>(width_ctbs));
    int y = static_cast<int>(rs / static_cast<std::uint32_t>(width_ctbs));
    const auto i = static_cast<std::size_t>(column_tile[static_cast<std::size_t>(x)]);
    const auto j = static_cast<std::size_t>(row_tile[static_cast<std::size_t>(y)]);
    if (x + 1 < col_bd[i + 1]) {
        ++x;  // along the row in the tile
    } else if (y + 1 < row_bd[j + 1]) {
        x = col_bd[i];  // the next row of the tile
        ++y;
    } else if (i + 2 < col_bd.size()) {
        x = col_bd[i + 1];  // the next tile of the tile row
        y = row_bd[j];
    } else if (j + 2 < row_bd.size()) {
        x = 0;  // the first tile of the next tile row
        y = row_bd[j + 1];
    } else {
        return static_cast<std::uint32_t>(size);
    }
    return static_cast<std::uint32_t>(y * width_ctbs + x);
}

// Checks the PPS's values that depend on its SPS, reporting each through BitReader::out_of_range
// or fail(), then builds the tile boundaries and the maps from CTB column and row to tile.
std::shared_ptr<const Layout> activate(const Sps& s, const Pps& p)
{
    // The PPS's values that its SPS limits.
    if (p.init_qp_minus26 < -(26 + s.qp_bd_offset_y))
        BitReader::out_of_range("init_qp_minus26", p.init_qp_minus26, -(26 + s.qp_bd_offset_y), 25);
    // The depth from CTB to smallest coding block, 3 for 64 and 8; neither QP depth may exceed it.
    const int depth = s.ctb_log2 - s.min_cb_log2;
    if (p.diff_cu_qp_delta_depth > depth)
        BitReader::out_of_range("diff_cu_qp_delta_depth", p.diff_cu_qp_delta_depth, 0, depth);
    if (p.diff_cu_chroma_qp_offset_depth > depth)
        BitReader::out_of_range("diff_cu_chroma_qp_offset_depth", p.diff_cu_chroma_qp_offset_depth, 0, depth);
    // The parallel merge level may not exceed the CTB size.
    if (p.log2_parallel_merge_level > s.ctb_log2)
        BitReader::out_of_range("log2_parallel_merge_level_minus2", p.log2_parallel_merge_level - 2, 0,
                                s.ctb_log2 - 2);
    if (p.log2_max_transform_skip_size > s.max_tb_log2)
        BitReader::out_of_range("log2_max_transform_skip_block_size_minus2", p.log2_max_transform_skip_size - 2, 0,
                                s.max_tb_log2 - 2);
    if (p.cross_component_prediction && s.chroma_array_type != 3)
        fail("cross_component_prediction_enabled_flag is 1 in a stream that is not 4:4:4");
    // An SAO offset scale may be above 0 only beyond 10 bits: at 12 bits it may be up to 2.
    if (p.log2_sao_offset_scale_luma > std::max(0, s.bit_depth_luma - 10))
        BitReader::out_of_range("log2_sao_offset_scale_luma", p.log2_sao_offset_scale_luma, 0,
                                std::max(0, s.bit_depth_luma - 10));
    if (p.log2_sao_offset_scale_chroma > std::max(0, s.bit_depth_chroma - 10))
        BitReader::out_of_range("log2_sao_offset_scale_chroma", p.log2_sao_offset_scale_chroma, 0,
                                std::max(0, s.bit_depth_chroma - 10));
    // Each tile needs at least one CTB column and one CTB row.
    if (p.tile_columns > s.width_ctbs || p.tile_rows > s.height_ctbs)
        fail("%d tile columns and %d tile rows do not fit in a picture of %d by %d CTBs", p.tile_columns, p.tile_rows,
             s.width_ctbs, s.height_ctbs);

    auto layout = std::make_shared<Layout>();
    Layout& l = *layout;
    l.width_ctbs = s.width_ctbs;
    l.height_ctbs = s.height_ctbs;
    l.size = s.size_ctbs;
    // Returns tiles + 1 boundaries from 0 to ctbs; with uniform spacing 10 CTBs in 3 tiles give 3,
    // 3 and 4 (boundaries 0, 3, 6, 10), and with explicit sizes the last tile takes what is left,
    // which must be at least one CTB.
    auto bounds = [&](int tiles, int ctbs, const std::vector<int>& explicit_sizes, const char* what) {
        std::vector<int> bd(1, 0);
        for (int i = 0; i < tiles; ++i) {
            int size;
            if (p.uniform_spacing) {
                size = ((i + 1) * ctbs) / tiles - (i * ctbs) / tiles;
            } else if (i < tiles - 1) {
                size = explicit_sizes[static_cast<std::size_t>(i)];
            } else {
                size = ctbs - bd.back();
                if (size <= 0) fail("the %s of the tiles add up to more than the picture's %d CTBs", what, ctbs);
            }
            bd.push_back(bd.back() + size);
        }
        return bd;
    };
    l.col_bd = bounds(p.tile_columns, s.width_ctbs, p.column_width, "widths");
    l.row_bd = bounds(p.tile_rows, s.height_ctbs, p.row_height, "heights");
    // column_tile and row_tile give each CTB column and row its tile index, for tile_scan() and
    // next_in_tile_scan().
    for (int i = 0; i < p.tile_columns; ++i)
        for (int x = l.col_bd[static_cast<std::size_t>(i)]; x < l.col_bd[static_cast<std::size_t>(i) + 1]; ++x)
            l.column_tile.push_back(i);
    for (int j = 0; j < p.tile_rows; ++j)
        for (int y = l.row_bd[static_cast<std::size_t>(j)]; y < l.row_bd[static_cast<std::size_t>(j) + 1]; ++y)
            l.row_tile.push_back(j);
    l.tile_columns = p.tile_columns;
    return layout;
}

}  // namespace hevc
