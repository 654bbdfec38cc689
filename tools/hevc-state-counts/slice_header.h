// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: the slice segment header, read and checked, with the
// values that slice data parsing needs.  A dependent slice segment takes
// most of them from the independent slice segment before it.
#ifndef HEVC_STATE_COUNTS_SLICE_HEADER_H
#define HEVC_STATE_COUNTS_SLICE_HEADER_H

#include "parameter_sets.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hevc {

enum SliceType { kB = 0, kP = 1, kI = 2 };

struct SliceHeader {
    std::shared_ptr<const Sps> sps;
    std::shared_ptr<const Pps> pps;
    bool first_in_picture = false, dependent = false;
    std::uint32_t segment_address = 0;  // raster scan
    // Taken from the independent slice segment by a dependent one.
    std::uint32_t slice_address = 0;    // SliceAddrRs
    int slice_type = kI;
    bool sao_luma = false, sao_chroma = false;
    int num_ref_idx_minus1[2] = {};
    bool mvd_l1_zero = false, cabac_init = false;
    int max_num_merge_cand = 5;
    int slice_qp_y = 26;
    bool cu_chroma_qp_offset = false;
    // Every slice segment's own.
    std::vector<std::uint32_t> entry_point_sizes;  // substreams but the last, in bytes
    std::uint64_t data_start = 0;                  // the first byte of the slice data
    int init_type() const
    {
        if (slice_type == kI) return 0;
        return (slice_type == kP) != cabac_init ? 1 : 2;
    }
};

using SpsTable = std::array<std::shared_ptr<const Sps>, 16>;
using PpsTable = std::array<std::shared_ptr<const Pps>, 64>;

// Reads the header of the slice segment in `nal`, whose type is
// `nal_type`.  `independent` is the header of the picture's last
// independent slice segment, if there is one.
SliceHeader read_slice_header(NalUnit& nal, int nal_type, const SpsTable& sps, const PpsTable& pps,
                              const SliceHeader* independent);

}  // namespace hevc

#endif
