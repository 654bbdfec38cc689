// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: the context variables' initial values, by initType,
// as the standard gives them: one line per context set, in the standard's
// order, a set's contexts numbered by their ctxInc.  A set that is not
// used in slices of an initType has fewer (or no) values there; its place
// is filled with 154.  Generated from the standard's table; a test checks
// it against that table.
#include "contexts.h"

namespace hevc {

const ContextSet kContextSets[kContextSetCount] = {
    {"sao_merge_left_flag sao_merge_up_flag", 0, {1, 1, 1}},
    {"sao_type_idx_luma sao_type_idx_chroma", 1, {1, 1, 1}},
    {"split_cu_flag", 2, {3, 3, 3}},
    {"cu_transquant_bypass_flag", 5, {1, 1, 1}},
    {"cu_skip_flag", 6, {0, 3, 3}},
    {"pred_mode_flag", 9, {0, 1, 1}},
    {"part_mode", 10, {1, 4, 4}},
    {"prev_intra_luma_pred_flag", 14, {1, 1, 1}},
    {"intra_chroma_pred_mode", 15, {1, 1, 1}},
    {"rqt_root_cbf", 16, {0, 1, 1}},
    {"merge_flag", 17, {0, 1, 1}},
    {"merge_idx", 18, {0, 1, 1}},
    {"inter_pred_idc", 19, {0, 5, 5}},
    {"ref_idx_l0 ref_idx_l1", 24, {0, 2, 2}},
    {"mvp_l0_flag mvp_l1_flag", 26, {0, 1, 1}},
    {"abs_mvd_greater0_flag", 27, {0, 1, 1}},
    {"abs_mvd_greater1_flag", 28, {0, 1, 1}},
    {"split_transform_flag", 29, {3, 3, 3}},
    {"cbf_luma", 32, {2, 2, 2}},
    {"cbf_cb cbf_cr", 34, {5, 5, 5}},
    {"cu_qp_delta_abs", 39, {2, 2, 2}},
    {"cu_chroma_qp_offset_flag", 41, {1, 1, 1}},
    {"cu_chroma_qp_offset_idx", 42, {1, 1, 1}},
    {"log2_res_scale_abs_plus1", 43, {8, 8, 8}},
    {"res_scale_sign_flag", 51, {2, 2, 2}},
    {"transform_skip_flag", 53, {2, 2, 2}},
    {"explicit_rdpcm_flag", 55, {0, 2, 2}},
    {"explicit_rdpcm_dir_flag", 57, {0, 2, 2}},
    {"last_sig_coeff_x_prefix", 59, {18, 18, 18}},
    {"last_sig_coeff_y_prefix", 77, {18, 18, 18}},
    {"coded_sub_block_flag", 95, {4, 4, 4}},
    {"sig_coeff_flag", 99, {44, 44, 44}},
    {"coeff_abs_level_greater1_flag", 143, {24, 24, 24}},
    {"coeff_abs_level_greater2_flag", 167, {6, 6, 6}},
};

const std::uint8_t kInitValues[3][kContextCount] = {
    {
        153,  // sao_merge_left_flag
        200,  // sao_type_idx_luma
        139, 141, 157,  // split_cu_flag
        154,  // cu_transquant_bypass_flag
        154, 154, 154,  // cu_skip_flag
        154,  // pred_mode_flag
        184, 154, 154, 154,  // part_mode
        184,  // prev_intra_luma_pred_flag
        63,  // intra_chroma_pred_mode
        154,  // rqt_root_cbf
        154,  // merge_flag
        154,  // merge_idx
        154, 154, 154, 154, 154,  // inter_pred_idc
        154, 154,  // ref_idx_l0
        154,  // mvp_l0_flag
        154,  // abs_mvd_greater0_flag
        154,  // abs_mvd_greater1_flag
        153, 138, 138,  // split_transform_flag
        111, 141,  // cbf_luma
        94, 138, 182, 154, 154,  // cbf_cb
        154, 154,  // cu_qp_delta_abs
        154,  // cu_chroma_qp_offset_flag
        154,  // cu_chroma_qp_offset_idx
        154, 154, 154, 154, 154, 154, 154, 154,  // log2_res_scale_abs_plus1
        154, 154,  // res_scale_sign_flag
        139, 139,  // transform_skip_flag
        154, 154,  // explicit_rdpcm_flag
        154, 154,  // explicit_rdpcm_dir_flag
        // last_sig_coeff_x_prefix
        110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79, 108, 123, 63,
        // last_sig_coeff_y_prefix
        110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79, 108, 123, 63,
        91, 171, 134, 141,  // coded_sub_block_flag
        // sig_coeff_flag
        111, 111, 125, 110, 110, 94, 124, 108, 124, 107, 125, 141, 179, 153, 125, 107, 125, 141,
        179, 153, 125, 107, 125, 141, 179, 153, 125, 140, 139, 182, 182, 152, 136, 152, 136, 153,
        136, 139, 111, 136, 139, 111, 141, 111,
        // coeff_abs_level_greater1_flag
        140, 92, 137, 138, 140, 152, 138, 139, 153, 74, 149, 92, 139, 107, 122, 152, 140, 179,
        166, 182, 140, 227, 122, 197,
        138, 153, 136, 167, 152, 152,  // coeff_abs_level_greater2_flag
    },
    {
        153,  // sao_merge_left_flag
        185,  // sao_type_idx_luma
        107, 139, 126,  // split_cu_flag
        154,  // cu_transquant_bypass_flag
        197, 185, 201,  // cu_skip_flag
        149,  // pred_mode_flag
        154, 139, 154, 154,  // part_mode
        154,  // prev_intra_luma_pred_flag
        152,  // intra_chroma_pred_mode
        79,  // rqt_root_cbf
        110,  // merge_flag
        122,  // merge_idx
        95, 79, 63, 31, 31,  // inter_pred_idc
        153, 153,  // ref_idx_l0
        168,  // mvp_l0_flag
        140,  // abs_mvd_greater0_flag
        198,  // abs_mvd_greater1_flag
        124, 138, 94,  // split_transform_flag
        153, 111,  // cbf_luma
        149, 107, 167, 154, 154,  // cbf_cb
        154, 154,  // cu_qp_delta_abs
        154,  // cu_chroma_qp_offset_flag
        154,  // cu_chroma_qp_offset_idx
        154, 154, 154, 154, 154, 154, 154, 154,  // log2_res_scale_abs_plus1
        154, 154,  // res_scale_sign_flag
        139, 139,  // transform_skip_flag
        139, 139,  // explicit_rdpcm_flag
        139, 139,  // explicit_rdpcm_dir_flag
        // last_sig_coeff_x_prefix
        125, 110, 94, 110, 95, 79, 125, 111, 110, 78, 110, 111, 111, 95, 94, 108, 123, 108,
        // last_sig_coeff_y_prefix
        125, 110, 94, 110, 95, 79, 125, 111, 110, 78, 110, 111, 111, 95, 94, 108, 123, 108,
        121, 140, 61, 154,  // coded_sub_block_flag
        // sig_coeff_flag
        155, 154, 139, 153, 139, 123, 123, 63, 153, 166, 183, 140, 136, 153, 154, 166, 183, 140,
        136, 153, 154, 166, 183, 140, 136, 153, 154, 170, 153, 123, 123, 107, 121, 107, 121, 167,
        151, 183, 140, 151, 183, 140, 140, 140,
        // coeff_abs_level_greater1_flag
        154, 196, 196, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121, 136, 137, 169, 194,
        166, 167, 154, 167, 137, 182,
        107, 167, 91, 122, 107, 167,  // coeff_abs_level_greater2_flag
    },
    {
        153,  // sao_merge_left_flag
        160,  // sao_type_idx_luma
        107, 139, 126,  // split_cu_flag
        154,  // cu_transquant_bypass_flag
        197, 185, 201,  // cu_skip_flag
        134,  // pred_mode_flag
        154, 139, 154, 154,  // part_mode
        183,  // prev_intra_luma_pred_flag
        152,  // intra_chroma_pred_mode
        79,  // rqt_root_cbf
        154,  // merge_flag
        137,  // merge_idx
        95, 79, 63, 31, 31,  // inter_pred_idc
        153, 153,  // ref_idx_l0
        168,  // mvp_l0_flag
        169,  // abs_mvd_greater0_flag
        198,  // abs_mvd_greater1_flag
        224, 167, 122,  // split_transform_flag
        153, 111,  // cbf_luma
        149, 92, 167, 154, 154,  // cbf_cb
        154, 154,  // cu_qp_delta_abs
        154,  // cu_chroma_qp_offset_flag
        154,  // cu_chroma_qp_offset_idx
        154, 154, 154, 154, 154, 154, 154, 154,  // log2_res_scale_abs_plus1
        154, 154,  // res_scale_sign_flag
        139, 139,  // transform_skip_flag
        139, 139,  // explicit_rdpcm_flag
        139, 139,  // explicit_rdpcm_dir_flag
        // last_sig_coeff_x_prefix
        125, 110, 124, 110, 95, 94, 125, 111, 111, 79, 125, 126, 111, 111, 79, 108, 123, 93,
        // last_sig_coeff_y_prefix
        125, 110, 124, 110, 95, 94, 125, 111, 111, 79, 125, 126, 111, 111, 79, 108, 123, 93,
        121, 140, 61, 154,  // coded_sub_block_flag
        // sig_coeff_flag
        170, 154, 139, 153, 139, 123, 123, 63, 124, 166, 183, 140, 136, 153, 154, 166, 183, 140,
        136, 153, 154, 166, 183, 140, 136, 153, 154, 170, 153, 138, 138, 122, 121, 122, 121, 167,
        151, 183, 140, 151, 183, 140, 140, 140,
        // coeff_abs_level_greater1_flag
        154, 196, 167, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121, 136, 122, 169, 208,
        166, 167, 154, 152, 167, 182,
        107, 167, 91, 107, 107, 167,  // coeff_abs_level_greater2_flag
    },
};

}  // namespace hevc
