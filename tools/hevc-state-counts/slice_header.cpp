// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: reading the slice segment header.
#include "slice_header.h"

#include <algorithm>

namespace hevc {

namespace {

// Ceil(Log2(n)): the bits of a value below n.
int bits_for(std::uint32_t n)
{
    // Counts up from b = 0 until 2^b reaches n, so n = 1 gives 0 bits, n = 5 gives 3 (8 ≥ 5) and n
    // = 8 gives 3. The 64-bit shift lets the loop end even for n near 2^32, where b reaches 32.
    int b = 0;
    while ((std::uint64_t{1} << b) < n) ++b;
    return b;
}

// Moves the reader past the prediction weight table and checks each value's range, but keeps
// nothing it reads. The order is the bitstream's: the denominators, then every luma flag of a
// list, then every chroma flag, then the weights and offsets of each flagged entry.
void skip_pred_weight_table(BitReader& in, const Sps& sps, const SliceHeader& h)
{
    in.ue("luma_log2_weight_denom", 7);
    if (sps.chroma_array_type != 0) in.se("delta_chroma_log2_weight_denom", -7, 7);
    // With high-precision offsets, the offset range follows the bit depth. For 10-bit luma the
    // bound is (1 << 9) - 1 = 511, so luma_offset runs from -512 to 511. Otherwise the range is
    // -128 to 127.
    const int offset_high = sps.high_precision_offsets ? (1 << (sps.bit_depth_luma - 1)) - 1 : 127;
    const int chroma_high = sps.high_precision_offsets ? (1 << (sps.bit_depth_chroma - 1)) - 1 : 127;
    // A P slice has one reference list and a B slice has two.
    for (int list = 0; list < (h.slice_type == kB ? 2 : 1); ++list) {
        const int n = h.num_ref_idx_minus1[list] + 1;
        // The flags start as false, so with chroma_array_type 0 no chroma weights are read for any
        // entry.
        bool luma[16] = {}, chroma[16] = {};
        for (int i = 0; i < n; ++i) luma[i] = in.flag("luma_weight_flag");
        if (sps.chroma_array_type != 0)
            for (int i = 0; i < n; ++i) chroma[i] = in.flag("chroma_weight_flag");
        for (int i = 0; i < n; ++i) {
            if (luma[i]) {
                in.se("delta_luma_weight", -128, 127);
                in.se("luma_offset", -offset_high - 1, offset_high);
            }
            if (chroma[i]) {
                // Two passes: the first reads Cb and the second reads Cr.
                for (int j = 0; j < 2; ++j) {
                    in.se("delta_chroma_weight", -128, 127);
                    // The chroma offset delta ranges over four times the chroma offset range. With
                    // the default bound of 127 it runs from -512 to 508.
                    in.se("delta_chroma_offset", -4 * (chroma_high + 1), 4 * chroma_high);
                }
            }
        }
    }
}

}  // namespace

// Each in.flag, in.u, in.ue or in.se call consumes the next field, so every conditional read below
// must follow the bitstream's order and conditions exactly. One read too many or too few shifts
// every later field. Out-of-range values and missing parameter sets end the read through fail().
SliceHeader read_slice_header(NalUnit& nal, int nal_type, const SpsTable& sps_table, const PpsTable& pps_table,
                              const SliceHeader* independent)
{
    BitReader in(nal);
    SliceHeader h;
    h.first_in_picture = in.flag("first_slice_segment_in_pic_flag");
    const bool irap = nal_type >= 16 && nal_type <= 23;
    if (irap) in.flag("no_output_of_prior_pics_flag");
    // The id is range-checked to 63 before it indexes the 64-entry table. An empty entry means the
    // set never arrived or was dropped after a fault.
    const std::uint32_t pps_id = in.ue("slice_pic_parameter_set_id", 63);
    h.pps = pps_table[pps_id];
    if (!h.pps)
        fail("the slice segment refers to picture parameter set %u, which was not received or was refused", pps_id);
    const Pps& pps = *h.pps;
    h.sps = sps_table[pps.sps_id];
    if (!h.sps)
        fail("picture parameter set %u refers to sequence parameter set %u, which was not received or was refused",
             pps_id, pps.sps_id);
    const Sps& sps = *h.sps;
    // The first segment of a picture has address 0 and cannot be dependent, so both fields keep
    // their defaults.
    if (!h.first_in_picture) {
        if (pps.dependent_slice_segments) h.dependent = in.flag("dependent_slice_segment_flag");
        // The address takes Ceil(Log2(size_ctbs)) bits. For example, a picture of 510 CTBs uses 9
        // bits, with values from 0 to 509.
        h.segment_address = in.u(bits_for(static_cast<std::uint32_t>(sps.size_ctbs)), "slice_segment_address", 0,
                                  static_cast<std::uint32_t>(sps.size_ctbs - 1));
    }
    // A dependent segment codes none of the slice-level fields. It copies those of the picture's
    // last independent segment, and slice data parsing then uses them as its own.
    if (h.dependent) {
        if (independent == nullptr)
            fail("a dependent slice segment has no independent slice segment of its picture before it");
        const SliceHeader& i = *independent;
        h.slice_address = i.slice_address;
        h.slice_type = i.slice_type;
        h.sao_luma = i.sao_luma;
        h.sao_chroma = i.sao_chroma;
        h.num_ref_idx_minus1[0] = i.num_ref_idx_minus1[0];
        h.num_ref_idx_minus1[1] = i.num_ref_idx_minus1[1];
        h.mvd_l1_zero = i.mvd_l1_zero;
        h.cabac_init = i.cabac_init;
        h.max_num_merge_cand = i.max_num_merge_cand;
        h.slice_qp_y = i.slice_qp_y;
        h.cu_chroma_qp_offset = i.cu_chroma_qp_offset;
    } else {
        // An independent segment starts a slice, so the slice address is its own segment address.
        h.slice_address = h.segment_address;
        for (int i = 0; i < pps.num_extra_slice_header_bits; ++i) in.flag("slice_reserved_flag");
        // The bound of 2 limits slice_type to 0, 1 or 2, which are kB, kP and kI.
        h.slice_type = static_cast<int>(in.ue("slice_type", 2));
        if (irap && h.slice_type != kI)
            fail("an intra random access picture has a slice of type %d, not I", h.slice_type);
        if (pps.output_flag_present) in.flag("pic_output_flag");
        bool temporal_mvp = false;
        int total_curr = 0;  // NumPicTotalCurr
        // Types 19 and 20 are IDR pictures. These code no picture order count and no reference
        // picture set, so total_curr stays 0 for them.
        if (nal_type != 19 && nal_type != 20) {
            in.u(sps.log2_max_poc_lsb, "slice_pic_order_cnt_lsb");
            const auto sets = static_cast<int>(sps.short_term_rps.size());
            const ShortTermRps* current;
            ShortTermRps own;  // the slice's own set, predicted from the SPS's if at all
            if (!in.flag("short_term_ref_pic_set_sps_flag")) {
                own = read_short_term_rps(in, sets, sps.short_term_rps, sps.max_dec_pic_buffering_minus1, true);
                current = &own;
            } else {
                if (sets == 0) fail("short_term_ref_pic_set_sps_flag is 1, but the SPS has no short-term sets");
                // With one SPS set the index takes no bits and is 0. With three sets it takes 2
                // bits and ranges from 0 to 2.
                const std::uint32_t idx =
                    sets > 1 ? in.u(bits_for(static_cast<std::uint32_t>(sets)), "short_term_ref_pic_set_idx", 0,
                                    static_cast<std::uint32_t>(sets - 1))
                             : 0;
                current = &sps.short_term_rps[idx];
            }
            // NumPicTotalCurr starts from the short-term set's used() count. Each long-term
            // picture marked as used by the current picture adds one below.
            total_curr = current->used();
            if (sps.long_term_refs_present) {
                std::uint32_t from_sps = 0;
                if (sps.num_long_term_ref_pics > 0)
                    from_sps = in.ue("num_long_term_sps", static_cast<std::uint32_t>(sps.num_long_term_ref_pics));
                const std::uint32_t own = in.ue("num_long_term_pics", static_cast<std::uint32_t>(kMaxDeltaPocs));
                // The check runs before the loop, so the loop count is bounded even though
                // num_long_term_pics alone may reach kMaxDeltaPocs.
                if (from_sps + own + static_cast<unsigned>(current->total()) > kMaxDeltaPocs)
                    fail("the slice segment's reference pictures are more than the decoded picture buffer holds");
                // The first from_sps entries pick SPS candidates by index; the rest are coded in
                // the slice. Either kind may carry an MSB cycle.
                for (std::uint32_t i = 0; i < from_sps + own; ++i) {
                    if (i < from_sps) {
                        std::uint32_t idx = 0;
                        if (sps.num_long_term_ref_pics > 1)
                            idx = in.u(bits_for(static_cast<std::uint32_t>(sps.num_long_term_ref_pics)), "lt_idx_sps",
                                       0, static_cast<std::uint32_t>(sps.num_long_term_ref_pics - 1));
                        total_curr += sps.used_by_curr_pic_lt[idx];
                    } else {
                        in.u(sps.log2_max_poc_lsb, "poc_lsb_lt");
                        total_curr += in.flag("used_by_curr_pic_lt_flag");
                    }
                    if (in.flag("delta_poc_msb_present_flag")) in.ue("delta_poc_msb_cycle_lt");
                }
            }
            if (sps.temporal_mvp) temporal_mvp = in.flag("slice_temporal_mvp_enabled_flag");
        }
        if (sps.sao) {
            h.sao_luma = in.flag("slice_sao_luma_flag");
            if (sps.chroma_array_type != 0) h.sao_chroma = in.flag("slice_sao_chroma_flag");
        }
        if (h.slice_type != kI) {
            h.num_ref_idx_minus1[0] = pps.num_ref_idx_default_minus1[0];
            h.num_ref_idx_minus1[1] = pps.num_ref_idx_default_minus1[1];
            if (in.flag("num_ref_idx_active_override_flag")) {
                h.num_ref_idx_minus1[0] = static_cast<int>(in.ue("num_ref_idx_l0_active_minus1", 14));
                if (h.slice_type == kB)
                    h.num_ref_idx_minus1[1] = static_cast<int>(in.ue("num_ref_idx_l1_active_minus1", 14));
            }
            // This check also keeps total_curr - 1 from going negative in the list entry bound
            // below.
            if (total_curr == 0) fail("a P or B slice has no reference picture (NumPicTotalCurr is 0)");
            // With a single reference picture, every list entry could only be 0, so none is coded.
            // Entries take Ceil(Log2(total_curr)) bits: total_curr 3 gives 2 bits, with values 0
            // to 2.
            if (pps.lists_modification_present && total_curr > 1) {
                const int bits = bits_for(static_cast<std::uint32_t>(total_curr));
                for (int list = 0; list < (h.slice_type == kB ? 2 : 1); ++list) {
                    if (in.flag("ref_pic_list_modification_flag"))
                        for (int i = 0; i <= h.num_ref_idx_minus1[list]; ++i)
                            in.u(bits, "list_entry", 0, static_cast<std::uint32_t>(total_curr - 1));
                }
            }
            if (h.slice_type == kB) h.mvd_l1_zero = in.flag("mvd_l1_zero_flag");
            if (pps.cabac_init_present) h.cabac_init = in.flag("cabac_init_flag");
            if (temporal_mvp) {
                bool from_l0 = true;
                if (h.slice_type == kB) from_l0 = in.flag("collocated_from_l0_flag");
                // The collocated index is coded only when the chosen list has two or more entries.
                // Its largest value is that list's num_ref_idx_minus1.
                const int refs = h.num_ref_idx_minus1[from_l0 ? 0 : 1];
                if (refs > 0) in.ue("collocated_ref_idx", static_cast<std::uint32_t>(refs));
            }
            if ((pps.weighted_pred && h.slice_type == kP) || (pps.weighted_bipred && h.slice_type == kB))
                skip_pred_weight_table(in, sps, h);
            h.max_num_merge_cand = 5 - static_cast<int>(in.ue("five_minus_max_num_merge_cand", 4));
        }
        // SliceQpY is 26 + init_qp_minus26 + slice_qp_delta. For example, init_qp_minus26 = -4 and
        // a delta of 3 give 25. The lower bound is the negated luma bit-depth offset.
        h.slice_qp_y = 26 + pps.init_qp_minus26 + in.se("slice_qp_delta", -128, 128);
        if (h.slice_qp_y < -sps.qp_bd_offset_y || h.slice_qp_y > 51)
            fail("SliceQpY is %d, outside the range %d to 51", h.slice_qp_y, -sps.qp_bd_offset_y);
        if (pps.slice_chroma_qp_offsets_present) {
            in.se("slice_cb_qp_offset", -12, 12);
            in.se("slice_cr_qp_offset", -12, 12);
        }
        if (pps.chroma_qp_offset_list) h.cu_chroma_qp_offset = in.flag("cu_chroma_qp_offset_enabled_flag");
        bool deblocking_disabled = pps.deblocking_disabled;
        // Without an override the PPS's deblocking setting stands. The beta and tc offsets are
        // read only when the slice turns deblocking on.
        if (pps.deblocking_override_enabled && in.flag("deblocking_filter_override_flag")) {
            deblocking_disabled = in.flag("slice_deblocking_filter_disabled_flag");
            if (!deblocking_disabled) {
                in.se("slice_beta_offset_div2", -6, 6);
                in.se("slice_tc_offset_div2", -6, 6);
            }
        }
        // The flag is present only when SAO or deblocking is active in this slice.
        if (pps.loop_filter_across_slices && (h.sao_luma || h.sao_chroma || !deblocking_disabled))
            in.flag("slice_loop_filter_across_slices_enabled_flag");
    }
    // There is one entry point for each substream after the first. With 2 tile columns and 3 tile
    // rows, num_entry_point_offsets may reach 2 * 3 - 1 = 5.
    if (pps.tiles || pps.entropy_coding_sync) {
        const int rows = pps.entropy_coding_sync ? sps.height_ctbs : pps.tile_rows;
        const std::uint32_t most = static_cast<std::uint32_t>(pps.tile_columns * rows - 1);
        const std::uint32_t count = in.ue("num_entry_point_offsets", most);
        if (count > 0) {
            // Each offset is written in 1 to 32 bits.
            const int length = static_cast<int>(in.ue("offset_len_minus1", 31)) + 1;
            h.entry_point_sizes.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint64_t size = std::uint64_t{in.u(length, "entry_point_offset_minus1")} + 1;
                // Only a 32-bit offset with all bits set adds up to 2^32, which would not fit the
                // 32-bit size.
                if (size > 0xffffffffu) fail("entry_point_offset_minus1 is 2^32 - 1: a substream of 4 GiB");
                h.entry_point_sizes.push_back(static_cast<std::uint32_t>(size));
            }
        }
    }
    if (pps.slice_header_extension_present) {
        const std::uint32_t length = in.ue("slice_segment_header_extension_length", 256);
        // The extension bytes are passed over unread.
        in.skip(8 * std::uint64_t{length});
    }
    // The header ends with one 1 bit, followed by 0 bits up to the next byte boundary.
    if (!in.flag("alignment_bit_equal_to_one"))
        fail("alignment_bit_equal_to_one is 0 at the end of the slice segment header");
    while (!in.byte_aligned())
        if (in.flag("alignment_bit_equal_to_zero"))
            fail("alignment_bit_equal_to_zero is 1 at the end of the slice segment header");
    // The reader is byte-aligned here, so its bit position divided by 8 is exactly the byte where
    // the slice data begins.
    h.data_start = in.position() / 8;
    return h;
}

}  // namespace hevc
