// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: the slice segment data, CTU by CTU down to the
// residual coefficients, parsed through the arithmetic decoder (nothing is
// reconstructed), and the per-picture state it needs: which CTBs are
// decoded and by which slice, the coding depths, skip flags and intra modes
// that later blocks look up, and the contexts stored for wavefronts and
// dependent slice segments.
#ifndef HEVC_STATE_COUNTS_SLICE_DATA_H
#define HEVC_STATE_COUNTS_SLICE_DATA_H

#include "contexts.h"
#include "slice_header.h"
#include "tally.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hevc {

// sig_coeff_flag's ctxInc in a 4x4 block by position (y << 2) + x (the
// last entry is never used), and the intra chroma modes of 4:2:2.
extern const std::uint8_t kCtxIdxMap[16];
extern const std::uint8_t kChromaMode422[35];

struct Picture {
    std::shared_ptr<const Sps> sps;
    std::shared_ptr<const Pps> pps;
    std::shared_ptr<const Layout> layout;
    std::uint32_t serial = 0;              // one more for each picture
    std::vector<std::uint32_t> ctb_serial;  // by raster address: the picture that decoded the CTB
    std::vector<std::uint32_t> ctb_slice;   // and the address of its slice
    std::vector<std::uint8_t> block;        // per 8x8: CtDepth (bits 0-1), cu_skip_flag (bit 2)
    std::vector<std::uint8_t> intra_mode;   // per 4x4: IntraPredModeY, 1 (DC) where not intra
    int block_stride = 0, mode_stride = 0;
    ContextState wpp{}, ds{};
    std::int64_t last_ts = -1;              // the last CTU of the last slice segment decoded whole

    // Starts a picture with this SPS and PPS.
    void begin(std::shared_ptr<const Sps> s, std::shared_ptr<const Pps> p);
};

struct SegmentCounts {
    std::uint64_t ctus = 0, bypass_bins = 0, data_bits = 0;
};

// Decodes the slice segment data of `header` in `nal`, entering its bins in
// `tally`.  `ctu` follows the CTU being decoded (its raster address), for
// messages.
SegmentCounts decode_slice_data(NalUnit& nal, const SliceHeader& header, Picture& picture, cabac::Tally& tally,
                                std::int64_t& ctu);

}  // namespace hevc

#endif
