// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: parsing the slice segment data.  The functions follow
// the standard's syntax structures: the CTU loop with its substreams, SAO,
// the coding quadtree, the coding unit with its prediction units and PCM
// samples, the transform tree and unit, and residual coding.
#include "slice_data.h"

#include "engine.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace hevc {

// Indexed by a position (y << 2) + x inside a 4x4 block, it gives the sig_coeff_flag ctxInc used
// for transform blocks of log2 size 2; make_scans reorders it by scan position into Scans::sig4x4,
// so residual never indexes this table directly.
const std::uint8_t kCtxIdxMap[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};
// Indexed by the chroma intra mode (0 to 34) that intra_modes works out; when ChromaArrayType is
// 2, the entry replaces that mode, and the result later chooses the residual scan order.
const std::uint8_t kChromaMode422[35] = {0,  1,  2,  2,  2,  2,  3,  5,  7,  8,  10, 12, 13, 15, 17, 18, 19, 20,
                                         21, 22, 23, 23, 24, 24, 25, 25, 26, 27, 27, 28, 28, 29, 29, 30, 31};

namespace {

// part_mode returns these values and CodingUnit::part stores them; pb_at treats only kNxN as four
// prediction blocks.
enum PartMode { k2Nx2N, k2NxN, kNx2N, kNxN, k2NxnU, k2NxnD, knLx2N, knRx2N };

// Scan orders: position n of a scan gives (x, y) packed as x | y << 4.
struct Scans {
    // residual uses order[2] for positions inside a 4x4 sub-block and order[log2 - 2] for
    // sub-blocks inside the transform block; only the first size * size entries of a row are
    // filled.
    std::uint8_t order[4][3][64];    // by log2 of the block size in sub-blocks (0 to 3) and scanIdx
    // 128 wide because a packed position x | y << 4 with x and y up to 7 reaches 119.
    std::uint8_t inverse[4][3][128];  // by x | y << 4
    std::uint8_t sig4x4[3][16];       // sig_coeff_flag ctxInc of a 4x4 block, by scan position
    std::uint8_t pattern[3][4][16];   // the 0..2 of larger blocks, by prevCsbf and scan position
};

// Builds every scan table once, through kScans, so residual only has to index them while decoding.
Scans make_scans()
{
    // Value-initialised, so entries past a small block's size stay zero.
    Scans s{};
    for (int log2 = 0; log2 < 4; ++log2) {
        const int size = 1 << log2;
        // Up-right diagonal.
        int i = 0;
        // Walks the anti-diagonals: each pass starts at (0, y) and steps up and to the right until
        // y is negative, keeping only points inside the block. For size 2 this gives (0,0), (0,1),
        // (1,0), (1,1), packed as 0, 16, 1, 17.
        for (int x = 0, y = 0; i < size * size;) {
            while (y >= 0) {
                if (x < size && y < size) s.order[log2][0][i++] = static_cast<std::uint8_t>(x | y << 4);
                --y;
                ++x;
            }
            // When the inner loop ends, x is one more than the diagonal's starting y, so the next
            // diagonal starts one row lower.
            y = x;
            x = 0;
        }
        for (int n = 0; n < size * size; ++n) {
            // The horizontal scan runs along rows and the vertical scan down columns; for size 4,
            // n = 6 gives (2, 1) horizontally and (1, 2) vertically.
            s.order[log2][1][n] = static_cast<std::uint8_t>((n % size) | (n / size) << 4);  // horizontal
            s.order[log2][2][n] = static_cast<std::uint8_t>((n / size) | (n % size) << 4);  // vertical
        }
        // The inverse turns a packed position back into its index in the scan, which is how
        // residual gets the scan positions of the last significant coefficient.
        for (int scan = 0; scan < 3; ++scan)
            for (int n = 0; n < size * size; ++n)
                s.inverse[log2][scan][s.order[log2][scan][n]] = static_cast<std::uint8_t>(n);
    }
    for (int scan = 0; scan < 3; ++scan) {
        for (int n = 0; n < 16; ++n) {
            // These are the coordinates, within a 4x4 sub-block, of scan position n.
            const int x = s.order[2][scan][n] & 15, y = s.order[2][scan][n] >> 4;
            s.sig4x4[scan][n] = kCtxIdxMap[(y << 2) + x];
            // prev is prevCsbf: bit 0 is the coded_sub_block_flag of the sub-block to the right
            // and bit 1 that of the sub-block below, as residual builds it with right | below <<
            // 1.
            for (int prev = 0; prev < 4; ++prev) {
                int c;
                // With neither neighbour coded, ctxInc falls with distance from the top-left
                // corner (x + y = 0 gives 2, x + y of 1 or 2 gives 1, anything else 0). With only
                // the right one coded it depends on the row, with only the lower one on the
                // column, and with both it is always 2.
                if (prev == 0)
                    c = x + y == 0 ? 2 : x + y < 3 ? 1 : 0;
                else if (prev == 1)
                    c = y == 0 ? 2 : y == 1 ? 1 : 0;
                else if (prev == 2)
                    c = x == 0 ? 2 : x == 1 ? 1 : 0;
                else
                    c = 2;
                s.pattern[scan][prev][n] = static_cast<std::uint8_t>(c);
            }
        }
    }
    return s;
}

// Built at namespace scope, so every SliceDecoder shares a single copy.
const Scans kScans = make_scans();

// The coding unit being decoded. coding_unit resets it, and transform_tree, transform_unit and
// residual read it for context and scan choices.
struct CodingUnit {
    int x0 = 0, y0 = 0, log2 = 3, depth = 0;
    bool intra = false, bypass = false;
    int part = k2Nx2N;
    // Luma modes of up to four prediction blocks, in pb_at's order: 0 top-left, 1 top-right, 2
    // bottom-left, 3 bottom-right.
    int luma_mode[4] = {1, 1, 1, 1};
    // The value 4 means the chroma mode follows luma; transform_unit tests for it before reading
    // cross-component prediction.
    int chroma_syntax[4] = {4, 4, 4, 4};  // intra_chroma_pred_mode
    // Only entry 0 is read unless ChromaArrayType is 3, where each NxN block has its own chroma
    // mode.
    int chroma_mode[4] = {1, 1, 1, 1};
    // For intra NxN this is one more than the SPS depth, because transform_tree forces the first
    // split.
    int max_trafo_depth = 0;
    bool intra_split = false;
};

// Decodes one slice segment's data with a single CABAC engine, only to count bins and check
// limits. It keeps syntax element values only where later context selection or parsing depends on
// them.
class SliceDecoder {
public:
    // h.sps, h.pps and pic.layout are dereferenced here, so the picture must already have been
    // begun with this header's parameter sets.
    SliceDecoder(NalUnit& nal, const SliceHeader& h, Picture& pic, cabac::Tally& tally, std::int64_t& ctu)
        : nal_(nal), h_(h), sps_(*h.sps), pps_(*h.pps), layout_(*pic.layout), pic_(pic), shared_{&tally},
          engine_(shared_), where_(ctu)
    {
        // Selects a coordinate's offset inside its CTB; for example, ctb_log2 6 gives 63.
        ctb_mask_ = (1 << sps_.ctb_log2) - 1;
        chroma_ = sps_.chroma_array_type;
        // Quantization group sizes: coding_quadtree clears the coded flags at nodes at least this
        // large.
        log2_min_cu_qp_delta_ = sps_.ctb_log2 - pps_.diff_cu_qp_delta_depth;
        log2_min_cu_chroma_qp_offset_ = sps_.ctb_log2 - pps_.diff_cu_chroma_qp_offset_depth;
        // CuQpDeltaVal must lie in -(26 + QpBdOffsetY / 2) to 25 + QpBdOffsetY / 2; for 10-bit
        // luma, QpBdOffsetY is 12, which gives -32 to 31.
        qp_delta_limit_ = 26 + sps_.qp_bd_offset_y / 2;
        transform_skip_ctx_ = sps_.transform_skip_context;
        for (int c = 0; c < 2; ++c) {
            const int depth = c == 0 ? sps_.bit_depth_luma : sps_.bit_depth_chroma;
            // log2TransformRange is 15, or with extended precision max(15, depth + 6); a 16-bit
            // depth gives 22.
            log2_range_[c] = sps_.extended_precision ? std::max(15, depth + 6) : 15;
            // The largest SAO offset magnitude, (1 << (min(depth, 10) - 5)) - 1: 7 for 8 bits and
            // 31 for 10 bits or more.
            sao_offset_max_[c] = (1 << (std::min(depth, 10) - 5)) - 1;
        }
    }

    SegmentCounts run();

private:
    using Context = cabac::Context;

    // Context numbers are offsets into state_.context; each k constant is the first of one syntax
    // element's contexts.
    unsigned decision(int context) { return engine_.decision(state_.context[context]); }
    unsigned bypass() { return engine_.bypass(); }
    std::uint32_t bits(int n) { return engine_.bypass_bits(n); }
    // k-th order Exp-Golomb of bypass bins, its prefix at most `longest`.
    std::uint64_t exp_golomb(int k, int longest, const char* name)
    {
        // Each leading 1 bin adds 2^k and raises k by one, then k more bins follow; with k = 1,
        // the bins 1 0 1 1 give 2 + 3 = 5.
        std::uint64_t value = 0;
        int prefix = 0;
        while (bypass()) {
            value += std::uint64_t{1} << k;
            ++k;
            // The bound keeps a long run of 1 bins from overflowing the shift.
            if (++prefix > longest) fail("%s has a prefix of more than %d 1 bins", name, longest);
        }
        return value + bits(k);
    }

    void initialise_contexts() { initialise(state_, h_.init_type(), h_.slice_qp_y); }
    // A neighbouring CTB counts as available only if it was decoded in this picture, in the same
    // slice (not merely the same segment) and in the same tile.
    bool available_ctb(std::uint32_t rs) const
    {
        return pic_.ctb_serial[rs] == pic_.serial && pic_.ctb_slice[rs] == h_.slice_address &&
               layout_.tile_of(rs) == tile_;
    }
    // Inside a CTB the left neighbour is always there; on the CTB's left edge it depends on
    // left_ctb_, which run sets for each CTU.
    bool left_available(int x) const { return x > 0 && ((x & ctb_mask_) != 0 || left_ctb_); }
    bool up_available(int y) const { return y > 0 && ((y & ctb_mask_) != 0 || up_ctb_); }
    std::uint8_t& block_at(int x, int y)
    {
        // One byte per 8x8 luma block: bits 0 and 1 hold the coding quadtree depth and bit 2 holds
        // cu_skip_flag, as coding_unit writes them.
        return pic_.block[static_cast<std::size_t>((y >> 3) * pic_.block_stride + (x >> 3))];
    }
    std::uint8_t& mode_at(int x, int y)
    {
        // One byte per 4x4 luma block, holding the intra luma mode; skipped, inter and PCM blocks
        // get 1, which is DC, from fill_modes.
        return pic_.intra_mode[static_cast<std::size_t>((y >> 2) * pic_.mode_stride + (x >> 2))];
    }
    void fill_modes(int x0, int y0, int size, int mode)
    {
        for (int y = y0; y < y0 + size; y += 4)
            std::memset(&mode_at(x0, y), mode, static_cast<std::size_t>(size >> 2));
    }

    // merge_idx: its first bin with a context, the rest bypass.
    void merge_idx()
    {
        // After the context bin, merge_idx is truncated unary in bypass bins up to MaxNumMergeCand
        // - 1; with 5 candidates, at most 3 bypass bins follow.
        if (h_.max_num_merge_cand > 1 && decision(kMergeIdx)) {
            int idx = 1;
            while (idx < h_.max_num_merge_cand - 1 && bypass()) ++idx;
        }
    }
    // Whether CTB rs begins a tile, and whether, under wavefronts, it begins
    // a row of its tile: where substreams begin and contexts are set.
    struct Starts {
        bool tile, row;
    };
    // A CTB starts a tile when it is in its tile's first column and either sits in the picture's
    // top row or the CTB above it belongs to another tile.
    Starts starts(std::uint32_t rs) const
    {
        const auto width = static_cast<std::uint32_t>(layout_.width_ctbs);
        const auto column = static_cast<int>(rs % width);
        const bool first_column = column == layout_.tile_first_column(column);
        const bool first_row = rs < width || layout_.tile_of(rs - width) != layout_.tile_of(rs);
        // A wavefront row starts at the first column of a tile, in every row, but only when
        // entropy_coding_sync is on.
        return {first_column && first_row, pps_.entropy_coding_sync && first_column};
    }

    void check_substream_end();
    void end_substream(std::size_t substream);
    void ctu();
    void sao(int rx, int ry);
    void coding_quadtree(int x0, int y0, int log2, int depth);
    void coding_unit(int x0, int y0, int log2, int depth);
    int part_mode(bool intra, int log2);
    void pcm_sample(int log2);
    void intra_modes();
    bool prediction_unit(int w, int h);
    void mvd_coding();
    void transform_tree(int x0, int y0, int x_base, int y_base, int log2, int depth, int blk, unsigned parent);
    void transform_unit(int x0, int y0, int x_base, int y_base, int log2, int blk, unsigned cbf, unsigned parent,
                        bool cbf_luma);
    void residual(int x0, int y0, int log2, int c);
    std::uint64_t level_remaining(cabac::BypassRun& run, int rice, int c);
    // Gives the prediction block that holds luma position (x, y): with NxN, a 16x16 CU at (32, 0)
    // maps (40, 8) to 2 * 0 + 1 = 1; every other partition gives 0.
    int pb_at(int x, int y) const
    {
        if (cu_.part != kNxN) return 0;
        const int half = 1 << (cu_.log2 - 1);
        return (y >= cu_.y0 + half ? 2 : 0) + (x >= cu_.x0 + half ? 1 : 0);
    }

    NalUnit& nal_;
    const SliceHeader& h_;
    const Sps& sps_;
    const Pps& pps_;
    const Layout& layout_;
    Picture& pic_;
    // shared_ must be declared before engine_, because members are initialised in declaration
    // order and engine_ is built from it.
    cabac::EngineShared shared_;
    cabac::Engine engine_;
    // The caller's counter, given each CTU's raster address before that CTU is decoded.
    std::int64_t& where_;
    // The context states and StatCoeff; run copies them to and from pic_.wpp and pic_.ds.
    ContextState state_{};
    CodingUnit cu_;
    int ctb_mask_, chroma_, log2_min_cu_qp_delta_, log2_min_cu_chroma_qp_offset_, qp_delta_limit_;
    bool transform_skip_ctx_;
    int log2_range_[2], sao_offset_max_[2];
    // rs_ and ts_ are the current CTU's raster and tile scan addresses, and tile_ is its TileId.
    std::uint32_t rs_ = 0, ts_ = 0, tile_ = 0;
    bool left_ctb_ = false, up_ctb_ = false;
    bool qp_delta_coded_ = false, chroma_qp_offset_coded_ = false;
    std::uint64_t first_stream_position_ = 0;  // of the slice data's first byte
    std::uint64_t substream_limit_ = 0;         // stream position where the current substream ends
    // The running sum of the entry point sizes of the substreams passed so far.
    std::uint64_t entry_sum_ = 0;
    std::uint64_t ctus_ = 0;
};

// Called after each CTU, before end_of_slice_segment_flag is read.
void SliceDecoder::check_substream_end()
{
    const std::uint64_t consumed = engine_.consumed_bits();
    // The NAL unit's size is used only once the unit is complete.
    if (nal_.complete() && consumed > nal_.size() * 8)
        fail("the slice data ends inside a CTU (the arithmetic decoder reads past the NAL unit)");
    // A limit of 0 means the current substream is the last one and has no limit; consumed - 1 is
    // the last bit read, whose byte is compared in stream positions.
    if (substream_limit_ != 0 && nal_.stream_position((consumed - 1) / 8) >= substream_limit_)
        fail("substream reads past its end, where the next entry point begins");
}

// substream is the 1-based number of the substream about to start, so the messages name the one
// that has just ended as substream - 1.
void SliceDecoder::end_substream(std::size_t substream)
{
    if (!engine_.aligned_end())
        fail("the arithmetic code of substream %zu does not end with a 1 bit and zero bits to the byte boundary",
             substream - 1);
    // The first byte after the ended substream's alignment bits.
    const std::uint64_t next = engine_.aligned_byte();
    const std::uint8_t* p = nal_.ensure(next);
    if (p == nullptr) fail("the slice data ends after substream %zu, before the next CTU", substream - 1);
    const auto& sizes = h_.entry_point_sizes;
    if (substream > sizes.size())
        fail("the slice segment has more than the %zu substreams its entry points give", sizes.size() + 1);
    // Entry point sizes[k] is the length of substream k, so adding the one just ended gives where
    // the new substream must begin.
    entry_sum_ += sizes[substream - 1];
    const std::uint64_t expected = first_stream_position_ + entry_sum_;
    const std::uint64_t actual = nal_.stream_position(next);
    // An emulation prevention byte just before the substream may be counted
    // on either side of the boundary.
    const bool prevented = actual == expected + 1 && nal_.stream_position(next - 1) + 2 == actual;
    if (actual != expected && !prevented)
        fail("substream %zu begins at byte %llu of the slice data, but its entry point says %llu", substream,
             static_cast<unsigned long long>(actual - first_stream_position_),
             static_cast<unsigned long long>(entry_sum_));
    // The new substream's end is known unless it is the last one.
    substream_limit_ = substream < sizes.size() ? expected + sizes[substream] : 0;
    // The arithmetic decoder restarts at the new substream's first byte.
    if (!engine_.start(nal_, p)) fail("the arithmetic decoder's first 9 bits are 510 or 511");
}

// Starts the engine at the slice data, decodes CTUs in tile scan until end_of_slice_segment_flag,
// checks the trailing bits and cabac_zero_words, and keeps the context state for dependent
// segments.
SegmentCounts SliceDecoder::run()
{
    const std::uint8_t* start = nal_.ensure(h_.data_start);
    if (start == nullptr) fail("the NAL unit has no slice data after the slice segment header");
    first_stream_position_ = nal_.stream_position(h_.data_start);
    if (!h_.entry_point_sizes.empty()) substream_limit_ = first_stream_position_ + h_.entry_point_sizes[0];
    if (!engine_.start(nal_, start)) fail("the arithmetic decoder's first 9 bits are 510 or 511");
    // Called here and again at the end, whose result is returned as bypass_bins.
    engine_.take_bypass_bins();

    const auto size = static_cast<std::uint32_t>(layout_.size);
    const auto width = static_cast<std::uint32_t>(layout_.width_ctbs);
    rs_ = h_.segment_address;
    ts_ = layout_.tile_scan(rs_);
    // A dependent segment must start at the tile scan address right after the last CTU of the
    // segment before it; Picture::begin sets last_ts to -1.
    if (h_.dependent && static_cast<std::int64_t>(ts_) != pic_.last_ts + 1)
        fail("a dependent slice segment begins at CTU %u, not after the last CTU of the slice segment before it",
             rs_);
    const std::uint32_t first_ts = ts_;
    std::size_t substream = 0;
    for (;;) {
        where_ = rs_;
        // The CTB's serial number equals this picture's serial only if the CTB has already been
        // decoded in it.
        if (pic_.ctb_serial[rs_] == pic_.serial) fail("the CTU is decoded a second time in this picture");
        pic_.ctb_serial[rs_] = pic_.serial;
        pic_.ctb_slice[rs_] = h_.slice_address;
        tile_ = layout_.tile_of(rs_);
        const std::uint32_t column = rs_ % width, row = rs_ / width;
        const Starts start = starts(rs_);
        // Contexts are set only at the segment's first CTU and at the start of each tile or
        // wavefront row; otherwise they carry over from the previous CTU.
        if (ts_ == first_ts || start.tile || start.row) {
            if (start.tile) {
                // A tile start is tested first, so a dependent segment that begins a tile or a
                // wavefront row does not take pic_.ds.
                initialise_contexts();
            } else if (start.row) {
                // Wavefront sync: the row takes the state saved after the second CTB of the row
                // above, when that CTB is available.
                const bool above_right = row > 0 && column + 1 < width && available_ctb(rs_ - width + 1);
                if (above_right)
                    state_ = pic_.wpp;
                else
                    initialise_contexts();
            } else if (h_.dependent && ts_ == first_ts) {
                state_ = pic_.ds;
            } else {
                initialise_contexts();
            }
        }
        left_ctb_ = column > 0 && available_ctb(rs_ - 1);
        up_ctb_ = row > 0 && available_ctb(rs_ - width);
        ctu();
        ++ctus_;
        // Saves the state after the second CTB column of the tile, for the next wavefront row.
        if (pps_.entropy_coding_sync &&
            static_cast<int>(column) == layout_.tile_first_column(static_cast<int>(column)) + 1)
            pic_.wpp = state_;
        check_substream_end();
        // end_of_slice_segment_flag.
        const bool end = engine_.terminate() != 0;
        ++ts_;
        if (end) break;
        if (ts_ >= size) fail("end_of_slice_segment_flag is 0 after the last CTU of the picture");
        // Moves to the next CTU in tile scan, which may be in another tile.
        rs_ = layout_.next_in_tile_scan(rs_);
        const Starts next = starts(rs_);
        // A new tile or a new wavefront row ends the substream with end_of_subset_one_bit and byte
        // alignment.
        if (next.tile || next.row) {
            if (!engine_.terminate()) fail("end_of_subset_one_bit is 0");
            end_substream(++substream);
        }
    }
    // rbsp_slice_segment_trailing_bits(): the stop bit, zeros to the byte
    // boundary, then nothing but cabac_zero_words.
    if (!engine_.aligned_end())
        fail("the slice data does not end with rbsp_stop_one_bit and zero bits to the byte boundary");
    const std::uint64_t end = engine_.aligned_byte();
    // end is a byte offset within the NAL unit.
    if (nal_.complete() && end > nal_.size()) fail("the slice data ends inside its last CTU");
    // Each entry point separates two substreams, so there must be exactly one more substream than
    // entry points.
    if (substream != h_.entry_point_sizes.size())
        fail("the slice segment has %zu substreams, but its entry points give %zu", substream + 1,
             h_.entry_point_sizes.size() + 1);
    // Every byte after the aligned end must be zero; ensure gives the bytes in runs, up to
    // nal_.end, until it returns null.
    for (std::uint64_t position = end;;) {
        const std::uint8_t* p = nal_.ensure(position);
        if (p == nullptr) break;
        const auto n = static_cast<std::size_t>(nal_.end - p);
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] != 0)
                fail("byte %llu of the slice data, after its end, is 0x%02x, not part of a cabac_zero_word",
                     static_cast<unsigned long long>(position + i - h_.data_start), p[i]);
        position += n;
    }
    // Kept so that a following dependent slice segment can continue with this state.
    if (pps_.dependent_slice_segments) pic_.ds = state_;
    // ts_ has already moved one past the last CTU.
    pic_.last_ts = static_cast<std::int64_t>(ts_) - 1;
    SegmentCounts counts;
    counts.ctus = ctus_;
    counts.bypass_bins = engine_.take_bypass_bins();
    // Counted in bytes of the NAL unit, from the first slice data byte to the aligned end.
    counts.data_bits = (end - h_.data_start) * 8;
    return counts;
}

void SliceDecoder::ctu()
{
    const auto width = static_cast<std::uint32_t>(layout_.width_ctbs);
    const int rx = static_cast<int>(rs_ % width), ry = static_cast<int>(rs_ / width);
    if (h_.sao_luma || h_.sao_chroma) sao(rx, ry);
    // The CTB's top-left luma position and size start the quadtree.
    coding_quadtree(rx << sps_.ctb_log2, ry << sps_.ctb_log2, sps_.ctb_log2, 0);
}

void SliceDecoder::sao(int rx, int ry)
{
    const auto width = static_cast<std::uint32_t>(layout_.width_ctbs);
    bool merge = false;
    // The left merge is offered only if the left CTB is in the same slice and tile; the up merge
    // only if the left one was not taken.
    if (rx > 0) {
        const bool in_slice = rs_ > h_.slice_address;
        const bool in_tile = tile_ == layout_.tile_of(rs_ - 1);
        if (in_slice && in_tile) merge = decision(kSaoMergeLeftFlag);
    }
    if (ry > 0 && !merge) {
        // Reached only with ry > 0, so rs_ - width does not wrap around.
        const bool in_slice = rs_ - width >= h_.slice_address;
        const bool in_tile = tile_ == layout_.tile_of(rs_ - width);
        if (in_slice && in_tile) merge = decision(kSaoMergeLeftFlag);
    }
    if (merge) return;
    int type = 0;
    // Luma only when chroma_ is 0; otherwise luma, Cb and Cr.
    for (int c = 0; c < (chroma_ != 0 ? 3 : 1); ++c) {
        if (!((h_.sao_luma && c == 0) || (h_.sao_chroma && c > 0))) continue;
        // sao_type_idx is read for luma and Cb, and Cr keeps Cb's type through `type`. A first bin
        // of 0 means off, and then a bypass bin of 1 gives edge offset (2) and 0 gives band offset
        // (1).
        if (c < 2) type = !decision(kSaoTypeIdxLuma) ? 0 : bypass() ? 2 : 1;
        if (type == 0) continue;
        const int most = sao_offset_max_[c == 0 ? 0 : 1];
        int nonzero = 0;
        // Four offsets, each truncated unary in bypass bins up to `most`.
        for (int i = 0; i < 4; ++i) {
            int v = 0;
            while (v < most && bypass()) ++v;
            nonzero += v != 0;
        }
        if (type == 1) {
            // Band offsets carry one sign per nonzero offset and then a 5-bit band position; edge
            // offsets have no signs.
            bits(nonzero);  // signs
            bits(5);        // sao_band_position
        } else if (c < 2) {
            // Only luma and Cb carry sao_eo_class; Cr uses Cb's.
            bits(2);  // sao_eo_class
        }
    }
}

// split_cu_flag is coded only for a block wholly inside the picture and larger than the minimum
// CB; otherwise a split is inferred whenever the block is larger than the minimum.
void SliceDecoder::coding_quadtree(int x0, int y0, int log2, int depth)
{
    const int size = 1 << log2;
    bool split;
    if (x0 + size <= static_cast<int>(sps_.width) && y0 + size <= static_cast<int>(sps_.height) &&
        log2 > sps_.min_cb_log2) {
        // ctxInc counts the available left and above neighbours whose depth, held in bits 0 and 1
        // of their block byte, is greater than this node's depth: 0 to 2.
        const int inc = (left_available(x0) && (block_at(x0 - 1, y0) & 3) > depth) +
                        (up_available(y0) && (block_at(x0, y0 - 1) & 3) > depth);
        split = decision(kSplitCuFlag + inc);
    } else {
        split = log2 > sps_.min_cb_log2;
    }
    // A node of at least the quantization group size starts a new group, where the delta may be
    // coded again.
    if (pps_.cu_qp_delta && log2 >= log2_min_cu_qp_delta_) qp_delta_coded_ = false;
    if (h_.cu_chroma_qp_offset && log2 >= log2_min_cu_chroma_qp_offset_) chroma_qp_offset_coded_ = false;
    if (!split) {
        coding_unit(x0, y0, log2, depth);
        return;
    }
    // Quadrants that start outside the picture are skipped.
    const int half = size >> 1, x1 = x0 + half, y1 = y0 + half;
    coding_quadtree(x0, y0, log2 - 1, depth + 1);
    if (x1 < static_cast<int>(sps_.width)) coding_quadtree(x1, y0, log2 - 1, depth + 1);
    if (y1 < static_cast<int>(sps_.height)) {
        coding_quadtree(x0, y1, log2 - 1, depth + 1);
        if (x1 < static_cast<int>(sps_.width)) coding_quadtree(x1, y1, log2 - 1, depth + 1);
    }
}

int SliceDecoder::part_mode(bool intra, int log2)
{
    // The first bin of 1 means 2Nx2N. part_mode is read for intra CUs only at the minimum size,
    // where 0 means NxN; inter 8x8 CUs cannot use NxN.
    if (decision(kPartMode)) return k2Nx2N;
    if (intra) return kNxN;
    if (log2 == sps_.min_cb_log2) {
        if (decision(kPartMode + 1)) return k2NxN;
        if (log2 == 3) return kNx2N;
        // At a minimum size above 8, the bins 01 give 2NxN, 001 give Nx2N and 000 give NxN.
        return decision(kPartMode + 2) ? kNx2N : kNxN;
    }
    const bool horizontal = decision(kPartMode + 1);
    if (!sps_.amp) return horizontal ? k2NxN : kNx2N;
    // With AMP, a 1 here keeps the symmetric split; otherwise a bypass bin of 0 picks the quarter
    // at the top or left and 1 the one at the bottom or right.
    if (decision(kPartMode + 3)) return horizontal ? k2NxN : kNx2N;
    const bool second = bypass();
    return horizontal ? (second ? k2NxnD : k2NxnU) : (second ? knRx2N : knLx2N);
}

void SliceDecoder::coding_unit(int x0, int y0, int log2, int depth)
{
    CodingUnit& cu = cu_;
    // cu_ is shared by all CUs, so this clears whatever the previous CU left in it.
    cu = CodingUnit{};
    cu.x0 = x0;
    cu.y0 = y0;
    cu.log2 = log2;
    cu.depth = depth;
    const int size = 1 << log2;
    if (pps_.transquant_bypass) cu.bypass = decision(kCuTransquantBypassFlag);
    bool skip = false;
    if (h_.slice_type != kI) {
        // The ctxInc counts the available left and above neighbours that were skipped, from bit 2
        // of their block byte.
        const int inc = (left_available(x0) && (block_at(x0 - 1, y0) & 4) != 0) +
                        (up_available(y0) && (block_at(x0, y0 - 1) & 4) != 0);
        skip = decision(kCuSkipFlag + inc);
    }
    // The depth fits in bits 0 and 1, and the byte is written over every 8x8 block the CU covers,
    // for the split and skip contexts of later CUs.
    const auto info = static_cast<std::uint8_t>(depth | (skip ? 4 : 0));
    for (int y = y0; y < y0 + size; y += 8) std::memset(&block_at(x0, y), info, static_cast<std::size_t>(size >> 3));
    if (skip) {
        // A skipped CU writes DC into the mode map for its neighbours' most probable modes and has
        // only merge_idx.
        fill_modes(x0, y0, size, 1);
        merge_idx();
        return;
    }
    cu.intra = h_.slice_type == kI || decision(kPredModeFlag);
    // Otherwise part stays 2Nx2N, which is the only choice left.
    if (!cu.intra || log2 == sps_.min_cb_log2) cu.part = part_mode(cu.intra, log2);
    cu.intra_split = cu.intra && cu.part == kNxN;
    bool merged = false;
    if (cu.intra) {
        // pcm_flag is decoded with terminate, and only for a 2Nx2N intra CU within the PCM size
        // range.
        if (cu.part == k2Nx2N && sps_.pcm && log2 >= sps_.log2_min_pcm && log2 <= sps_.log2_max_pcm &&
            engine_.terminate()) {
            fill_modes(x0, y0, size, 1);
            pcm_sample(log2);
            return;
        }
        intra_modes();
    } else {
        fill_modes(x0, y0, size, 1);
        // AMP splits at a quarter; for example, a 32x32 CU with 2NxnU gives a 32x8 block and then
        // a 32x24 block.
        const int s = size, h2 = s / 2, q = s / 4;
        switch (cu.part) {
        // Only a 2Nx2N merge affects rqt_root_cbf, so the merge flags of other shapes are not
        // kept.
        case k2Nx2N: merged = prediction_unit(s, s); break;
        case k2NxN: prediction_unit(s, h2), prediction_unit(s, h2); break;
        case kNx2N: prediction_unit(h2, s), prediction_unit(h2, s); break;
        case k2NxnU: prediction_unit(s, q), prediction_unit(s, s - q); break;
        case k2NxnD: prediction_unit(s, s - q), prediction_unit(s, q); break;
        case knLx2N: prediction_unit(q, s), prediction_unit(s - q, s); break;
        case knRx2N: prediction_unit(s - q, s), prediction_unit(q, s); break;
        default:
            prediction_unit(h2, h2), prediction_unit(h2, h2);
            prediction_unit(h2, h2), prediction_unit(h2, h2);
            break;
        }
    }
    // rqt_root_cbf is read only for inter CUs that are not a 2Nx2N merge; an intra CU always has a
    // transform tree.
    const bool residual = cu.intra || (cu.part == k2Nx2N && merged) || decision(kRqtRootCbf);
    if (!residual) return;
    cu.max_trafo_depth = cu.intra ? sps_.max_transform_hierarchy_depth_intra + cu.intra_split
                                  : sps_.max_transform_hierarchy_depth_inter;
    transform_tree(x0, y0, x0, y0, log2, 0, 0, 0);
}

void SliceDecoder::pcm_sample(int log2)
{
    // pcm_flag must be followed by the end of the arithmetic code and zero bits up to the byte
    // boundary.
    if (!engine_.aligned_end()) fail("pcm_alignment_zero_bit is 1, or the arithmetic code before PCM ends in 0");
    // The samples are skipped by their bit count; for log2 3, 8-bit PCM depths and 4:2:0, that is
    // 64 * 8 + 2 * 64 / 4 * 8 = 768 bits, or 96 bytes.
    const std::uint64_t samples = std::uint64_t{1} << (2 * log2);
    std::uint64_t bits = samples * static_cast<unsigned>(sps_.pcm_bit_depth_luma);
    if (chroma_ != 0)
        bits += 2 * samples / static_cast<unsigned>(sps_.sub_width * sps_.sub_height) *
                static_cast<unsigned>(sps_.pcm_bit_depth_chroma);
    const std::uint64_t next = engine_.aligned_byte() + bits / 8;
    const std::uint8_t* p = nal_.ensure(next);
    if (p == nullptr) fail("the slice data ends inside PCM samples, or right after them");
    // Decoding restarts at the byte just after the samples.
    if (!engine_.start(nal_, p)) fail("the arithmetic decoder's first 9 bits after PCM samples are 510 or 511");
}

void SliceDecoder::intra_modes()
{
    CodingUnit& cu = cu_;
    const int parts = cu.part == kNxN ? 4 : 1;
    // pb is the prediction block's side: half the CU for NxN, otherwise the whole CU.
    const int pb = parts == 4 ? 1 << (cu.log2 - 1) : 1 << cu.log2;
    bool prev[4];
    // All prev_intra_luma_pred_flags come first, then each block's mpm_idx or
    // rem_intra_luma_pred_mode, in the order the syntax gives them.
    for (int i = 0; i < parts; ++i) prev[i] = decision(kPrevIntraLumaPredFlag);
    for (int i = 0; i < parts; ++i) {
        const int x = cu.x0 + (i & 1) * pb, y = cu.y0 + (i >> 1) * pb;
        // Candidate A comes from the mode map, or DC when unavailable; candidate B is taken only
        // from inside the same CTB, and is DC otherwise.
        const int a = left_available(x) ? mode_at(x - 1, y) : 1;
        const int b = (y & ctb_mask_) != 0 ? mode_at(x, y - 1) : 1;
        int cand[3];
        if (a == b) {
            if (a < 2) {
                cand[0] = 0, cand[1] = 1, cand[2] = 26;
            } else {
                // Equal angular neighbours give the mode and its two angular neighbours: a = 26
                // gives 26, 25, 27, and a = 2 wraps to give 2, 33, 3.
                cand[0] = a, cand[1] = 2 + ((a + 29) % 32), cand[2] = 2 + ((a - 2 + 1) % 32);
            }
        } else {
            cand[0] = a, cand[1] = b;
            // The third candidate is planar (0) unless a or b is planar, then DC (1) unless one of
            // them is DC, then 26.
            cand[2] = a != 0 && b != 0 ? 0 : a != 1 && b != 1 ? 1 : 26;
        }
        int mode;
        if (prev[i]) {
            // mpm_idx is truncated unary in bypass bins: 0, 10 or 11.
            const int idx = !bypass() ? 0 : bypass() ? 2 : 1;
            mode = cand[idx];
        } else {
            mode = static_cast<int>(bits(5));
            std::sort(cand, cand + 3);
            // The 5-bit value is raised past each candidate in ascending order; with candidates 0,
            // 1 and 26, a value of 0 becomes 2.
            for (int c : cand) mode += mode >= c;
        }
        cu.luma_mode[i] = mode;
        fill_modes(x, y, pb, mode);
    }
    if (chroma_ == 0) return;
    // In 4:4:4, each NxN block has its own chroma mode; otherwise there is one per CU.
    const int chroma_parts = chroma_ == 3 ? parts : 1;
    for (int i = 0; i < chroma_parts; ++i) {
        // A first bin of 0 gives syntax 4 (mode taken from luma); otherwise two bypass bins choose
        // 0 to 3.
        const int syntax = !decision(kIntraChromaPredMode) ? 4 : static_cast<int>(bits(2));
        const int luma = cu.luma_mode[i];
        int mode = luma;
        if (syntax != 4) {
            static const int modes[4] = {0, 26, 10, 1};
            // A listed mode that equals the luma mode is replaced by 34; for example, syntax 1
            // with luma 26 gives 34.
            mode = modes[syntax] == luma ? 34 : modes[syntax];
        }
        if (chroma_ == 2) mode = kChromaMode422[mode];
        cu.chroma_syntax[i] = syntax;
        cu.chroma_mode[i] = mode;
    }
}

// Only the prediction unit's size matters to its syntax.
bool SliceDecoder::prediction_unit(int w, int h)
{
    // A merged prediction unit carries only merge_idx.
    if (decision(kMergeFlag)) {
        merge_idx();
        return true;
    }
    enum { kL0, kL1, kBi } pred = kL0;
    if (h_.slice_type == kB) {
        // Blocks of 8x4 and 4x8 (w + h = 12) cannot use bi-prediction, so only the second bin is
        // read for them; the first bin's context is the CU depth, and the second always uses
        // context 4.
        if (w + h != 12 && decision(kInterPredIdc + cu_.depth))
            pred = kBi;
        else
            pred = decision(kInterPredIdc + 4) ? kL1 : kL0;
    }
    for (int list = 0; list < 2; ++list) {
        // Skips the list the prediction does not use: list 0 for L1-only and list 1 for L0-only.
        if (pred == (list == 0 ? kL1 : kL0)) continue;
        const int most = h_.num_ref_idx_minus1[list];
        // ref_idx is truncated unary up to num_ref_idx_active_minus1; its first two bins have
        // contexts and the rest are bypass.
        for (int i = 0; i < most; ++i)
            if (!(i < 2 ? decision(kRefIdxL0 + i) : bypass())) break;
        // With mvd_l1_zero_flag set, a bi-predicted block has no list 1 difference.
        if (!(list == 1 && h_.mvd_l1_zero && pred == kBi)) mvd_coding();
        decision(kMvpL0Flag);
    }
    return false;
}

void SliceDecoder::mvd_coding()
{
    // Both greater0 flags come first, then the greater1 flags, then each component's remainder and
    // sign; a braced initialiser evaluates its elements in order.
    const bool greater0[2] = {decision(kAbsMvdGreater0Flag) != 0, decision(kAbsMvdGreater0Flag) != 0};
    bool greater1[2] = {};
    for (int i = 0; i < 2; ++i)
        if (greater0[i]) greater1[i] = decision(kAbsMvdGreater1Flag);
    for (int i = 0; i < 2; ++i) {
        if (!greater0[i]) continue;
        if (greater1[i]) {
            // abs_mvd_minus2 is coded as first-order Exp-Golomb; adding 2 gives the magnitude,
            // which may not exceed 32768.
            const std::uint64_t abs = exp_golomb(1, 15, "abs_mvd_minus2") + 2;
            if (abs > 32768)
                fail("a motion vector difference is %llu, outside the range -32768 to 32767",
                     static_cast<unsigned long long>(abs));
        }
        bypass();  // mvd_sign_flag
    }
}

void SliceDecoder::transform_tree(int x0, int y0, int x_base, int y_base, int log2, int depth, int blk,
                                  unsigned parent)
{
    const CodingUnit& cu = cu_;
    bool split;
    // split_transform_flag is coded only for sizes in (min_tb, max_tb], below the depth limit and
    // outside the forced first split of intra NxN; its context is 5 - log2, so 0 for 32x32.
    if (log2 <= sps_.max_tb_log2 && log2 > sps_.min_tb_log2 && depth < cu.max_trafo_depth &&
        !(cu.intra_split && depth == 0)) {
        split = decision(kSplitTransformFlag + 5 - log2);
    } else {
        // With an inter depth limit of 0, a non-2Nx2N inter CU still splits once at depth 0.
        const bool inter_split = sps_.max_transform_hierarchy_depth_inter == 0 && !cu.intra &&
                                 cu.part != k2Nx2N && depth == 0;
        split = log2 > sps_.max_tb_log2 || (cu.intra_split && depth == 0) || inter_split;
    }
    // The chroma coded block flags of this node: bit 0 Cb, bit 1 the
    // second (lower) Cb block of 4:2:2, bits 2 and 3 the same for Cr.
    unsigned cbf = 0;
    // Chroma flags exist when the chroma block is at least 4x4 (log2 > 2) or in 4:4:4, and a child
    // reads them only if the parent's flag for that component is set.
    if ((log2 > 2 && chroma_ != 0) || chroma_ == 3) {
        // The second 4:2:2 flag is read at a leaf or at log2 3, where the children are too small
        // to carry their own chroma.
        const bool second = chroma_ == 2 && (!split || log2 == 3);
        for (int c = 0; c < 2; ++c) {
            if (depth == 0 || (parent & (1u << (2 * c))) != 0) {
                cbf |= decision(kCbfCb + depth) << (2 * c);
                if (second) cbf |= decision(kCbfCb + depth) << (2 * c + 1);
            }
        }
    }
    if (split) {
        const int half = 1 << (log2 - 1);
        // Each child gets this node's corner as its base, its quadrant number in blk, and this
        // node's chroma flags as parent.
        transform_tree(x0, y0, x0, y0, log2 - 1, depth + 1, 0, cbf);
        transform_tree(x0 + half, y0, x0, y0, log2 - 1, depth + 1, 1, cbf);
        transform_tree(x0, y0 + half, x0, y0, log2 - 1, depth + 1, 2, cbf);
        transform_tree(x0 + half, y0 + half, x0, y0, log2 - 1, depth + 1, 3, cbf);
        return;
    }
    // An inter CU at depth 0 with no chroma flag must code luma, since rqt_root_cbf was 1, so
    // cbf_luma is inferred there; otherwise it is read with context 1 at depth 0 and 0 deeper.
    const bool cbf_luma = !(cu.intra || depth != 0 || cbf != 0) ? true : decision(kCbfLuma + (depth == 0 ? 1 : 0));
    transform_unit(x0, y0, x_base, y_base, log2, blk, cbf, parent, cbf_luma);
}

void SliceDecoder::transform_unit(int x0, int y0, int x_base, int y_base, int log2, int blk, unsigned cbf,
                                  unsigned parent, bool cbf_luma)
{
    const CodingUnit& cu = cu_;
    // A 4x4 luma block outside 4:4:4 has no chroma of its own: the chroma of all four quadrants is
    // coded with the fourth one (blk 3), using the parent's flags.
    const bool small = chroma_ != 3 && log2 == 2;  // chroma goes with the parent node
    // The chroma block size; for example, 16x16 luma gives 8x8 chroma in 4:2:0, and it is never
    // below 4x4.
    const int log2_c = std::max(2, log2 - (chroma_ == 3 ? 0 : 1));
    const unsigned cbf_chroma = small ? parent : cbf;
    if (!cbf_luma && cbf_chroma == 0) return;
    // cu_qp_delta_abs has up to 5 context bins (context 0 for the first, 1 for the rest), an
    // Exp-Golomb suffix after 5, and a bypass sign when nonzero.
    if (pps_.cu_qp_delta && !qp_delta_coded_) {
        int abs = 0;
        while (abs < 5 && decision(kCuQpDeltaAbs + (abs > 0 ? 1 : 0))) ++abs;
        std::int64_t value = abs;
        if (abs == 5) value += static_cast<std::int64_t>(exp_golomb(0, 16, "cu_qp_delta_abs"));
        if (value != 0 && bypass()) value = -value;
        if (value < -qp_delta_limit_ || value > qp_delta_limit_ - 1)
            fail("CuQpDeltaVal is %lld, outside the range %d to %d", static_cast<long long>(value), -qp_delta_limit_,
                 qp_delta_limit_ - 1);
        qp_delta_coded_ = true;
    }
    // cu_chroma_qp_offset_flag is followed, when the list has more than one entry, by a truncated
    // unary index coded with one context.
    if (h_.cu_chroma_qp_offset && cbf_chroma != 0 && !cu.bypass && !chroma_qp_offset_coded_) {
        if (decision(kCuChromaQpOffsetFlag) && pps_.chroma_qp_offset_list_len_minus1 > 0) {
            int idx = 0;
            while (idx < pps_.chroma_qp_offset_list_len_minus1 && decision(kCuChromaQpOffsetIdx)) ++idx;
        }
        chroma_qp_offset_coded_ = true;
    }
    if (cbf_luma) residual(x0, y0, log2, 0);
    if (chroma_ == 0) return;
    const int pairs = chroma_ == 2 ? 2 : 1;
    if (!small) {
        // Cross-component prediction needs coded luma, and for an intra CU a chroma mode taken
        // from luma (syntax 4).
        const bool cross = pps_.cross_component_prediction && cbf_luma &&
                           (!cu.intra || cu.chroma_syntax[pb_at(x0, y0)] == 4);
        for (int c = 0; c < 2; ++c) {
            // log2_res_scale_abs_plus1 is truncated unary up to 4 with contexts 4 * c plus the bin
            // index, followed by a sign when nonzero.
            if (cross && decision(kLog2ResScaleAbsPlus1 + 4 * c)) {
                int v = 1;
                while (v < 4 && decision(kLog2ResScaleAbsPlus1 + 4 * c + v)) ++v;
                decision(kResScaleSignFlag + c);
            }
            // In 4:2:2 each component has two chroma blocks stacked vertically, t = 0 and 1, each
            // with its own flag.
            for (int t = 0; t < pairs; ++t)
                if (cbf & (1u << (2 * c + t))) residual(x0, y0 + (t << log2_c), log2_c, 1 + c);
        }
    } else if (blk == 3) {
        // The fourth quadrant codes the 4x4 chroma blocks at the parent's corner.
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < pairs; ++t)
                if (parent & (1u << (2 * c + t))) residual(x_base, y_base + (t << log2_c), 2, 1 + c);
    }
}

// Decodes coeff_abs_level_remaining with cRiceParam `rice` from the shared bypass run and returns
// its value.
std::uint64_t SliceDecoder::level_remaining(cabac::BypassRun& run, int rice, int c)
{
    // A prefix of 1 bins; without extended precision, 32 of them are a fault.
    int prefix, escape = 0;
    if (!sps_.extended_precision) {
        prefix = run.ones(32);
        if (prefix == 32) fail("coeff_abs_level_remaining has a prefix of 32 1 bins");
    } else {
        // At most 32 - log2TransformRange, the longest followed by
        // log2TransformRange bins.
        const int range = log2_range_[c == 0 ? 0 : 1];
        // With extended precision the prefix is cut at 32 - log2TransformRange 1 bins, and a
        // prefix of that length is followed by log2TransformRange bins.
        prefix = run.ones(32 - range);
        if (prefix == 32 - range) escape = range;
    }
    // Both forms without a branch: a prefix up to 3 is followed by
    // cRiceParam bins, a longer one by prefix - 3 + cRiceParam.
    const int longer = -static_cast<int>(prefix > 3);  // all ones when the prefix is over 3
    const int extra = (prefix - 3) & longer;
    const int suffix = escape != 0 ? escape : extra + rice;
    // Prefix 2 with rice 1 gives first = 2, a base of 4 and 1 suffix bin; prefix 5 with rice 0
    // gives extra = 2, first = (1 << 2) + 2 = 6 and 2 suffix bins.
    const int first = (((1 << extra) + 2) & longer) | (prefix & ~longer);
    const std::uint64_t base = static_cast<std::uint64_t>(first) << rice;
    // Suffixes longer than 32 bins are read in two parts, the high bins first.
    if (suffix <= 32) return base + run.bits(suffix);
    const std::uint64_t high = run.bits(suffix - 32);
    return base + (high << 32 | run.bits(32));
}

// Decodes residual_coding for one block of component c (0 luma, 1 Cb, 2 Cr), selecting contexts
// and checking the levels' range without keeping coefficient values.
void SliceDecoder::residual(int x0, int y0, int log2, int c)
{
    // The bins of the residual, most of a stream's, are decoded by a local
    // copy of the engine, which the compiler keeps closer than a member.
    cabac::Engine engine = engine_;
    Context* ctx = state_.context;
    const CodingUnit& cu = cu_;
    const int ci = c == 0 ? 0 : 1;
    bool transform_skip = false;
    // transform_skip_flag has one context for luma and one for chroma.
    if (pps_.transform_skip && !cu.bypass && log2 <= pps_.log2_max_transform_skip_size)
        transform_skip = engine.decision(ctx[kTransformSkipFlag + ci]);
    bool explicit_rdpcm = false;
    // Explicit RDPCM applies only to inter CUs with transform skip or bypass, and its direction
    // flag only when it is on.
    if (!cu.intra && sps_.explicit_rdpcm && (transform_skip || cu.bypass)) {
        explicit_rdpcm = engine.decision(ctx[kExplicitRdpcmFlag + ci]);
        if (explicit_rdpcm) engine.decision(ctx[kExplicitRdpcmDirFlag + ci]);
    }
    int pred_mode = -1;
    // The prediction mode chooses the scan and decides implicit RDPCM.
    if (cu.intra) pred_mode = c == 0 ? cu.luma_mode[pb_at(x0, y0)] : cu.chroma_mode[chroma_ == 3 ? pb_at(x0, y0) : 0];
    int scan = 0;
    // Mode-dependent scans apply to 4x4 blocks and to 8x8 luma (or 8x8 chroma in 4:4:4): modes 6
    // to 14 take the vertical scan (2), and 22 to 30 the horizontal one (1).
    if (cu.intra && (log2 == 2 || (log2 == 3 && (c == 0 || chroma_ == 3)))) {
        if (pred_mode >= 6 && pred_mode <= 14)
            scan = 2;
        else if (pred_mode >= 22 && pred_mode <= 30)
            scan = 1;
    }

    // The last significant coefficient.
    const int offset = c == 0 ? 3 * (log2 - 2) + ((log2 - 1) >> 2) : 15;
    const int shift = c == 0 ? (log2 + 1) >> 2 : log2 - 2;
    // Each prefix has at most 2 * log2 - 1 bins, which is 9 for 32x32.
    const int most = 2 * log2 - 1;
    int prefix_x = 0, prefix_y = 0;
    while (prefix_x < most && engine.decision(ctx[kLastSigCoeffXPrefix + offset + (prefix_x >> shift)]))
        ++prefix_x;
    while (prefix_y < most && engine.decision(ctx[kLastSigCoeffYPrefix + offset + (prefix_y >> shift)]))
        ++prefix_y;
    int last_x = prefix_x, last_y = prefix_y;
    // A prefix above 3 is followed by (prefix >> 1) - 1 bypass bins; prefix 5 gives 2 * 3 plus one
    // bin, so 6 or 7.
    if (prefix_x > 3) {
        const int n = (prefix_x >> 1) - 1;
        last_x = (1 << n) * (2 + (prefix_x & 1)) + static_cast<int>(engine.bypass_bits(n));
    }
    if (prefix_y > 3) {
        const int n = (prefix_y >> 1) - 1;
        last_y = (1 << n) * (2 + (prefix_y & 1)) + static_cast<int>(engine.bypass_bits(n));
    }
    // The vertical scan codes the coordinates swapped.
    if (scan == 2) std::swap(last_x, last_y);

    const int log2_sb = log2 - 2, w = 1 << log2_sb;
    const std::uint8_t* sub_order = kScans.order[log2_sb][scan];
    // The last coefficient's sub-block, as an index in the block's sub-block scan, and its
    // position inside the 4x4 sub-block.
    const int last_sub = kScans.inverse[log2_sb][scan][(last_x >> 2) | (last_y >> 2) << 4];
    const int last_pos = kScans.inverse[2][scan][(last_x & 3) | (last_y & 3) << 4];

    // With transform_skip_context_enabled, skipped or bypassed blocks use a single sig_coeff_flag
    // context per component.
    const bool ts_context = transform_skip_ctx_ && (transform_skip || cu.bypass);
    const int sig_base = kSigCoeffFlag + (c == 0 ? 0 : 27);
    // sigCtx offsets: luma 8x8 uses 9 for the diagonal scan and 15 otherwise, larger luma blocks
    // 21; chroma uses 9 at 8x8 and 12 above that.
    const int sig_offset = c == 0 ? (log2 == 3 ? (scan == 0 ? 9 : 15) : 21) : (log2 == 3 ? 9 : 12);
    const int g1_base = kCoeffAbsLevelGreater1Flag + (c == 0 ? 0 : 16);
    const int g2_base = kCoeffAbsLevelGreater2Flag + (c == 0 ? 0 : 4);
    // Bypass, explicit RDPCM and implicit RDPCM (horizontal or vertical intra with transform skip)
    // turn sign hiding off.
    const bool hiding_off = cu.bypass || explicit_rdpcm ||
                            (cu.intra && sps_.implicit_rdpcm && transform_skip && (pred_mode == 10 || pred_mode == 26));
    const bool hiding = pps_.sign_data_hiding && !hiding_off;
    // The StatCoeff index: 2 for luma, plus 1 with transform skip or bypass.
    const int sb_type = (c == 0 ? 2 : 0) + (transform_skip || cu.bypass ? 1 : 0);
    // Levels may reach 2^log2TransformRange, which is 32768 for 15.
    const std::uint64_t level_limit = std::uint64_t{1} << log2_range_[ci];

    // Bit xs of row ys is set once that sub-block is coded; blocks have up to 8 sub-blocks per
    // row.
    std::uint16_t coded[9] = {};  // coded_sub_block_flag, a row of bits per sub-block row
    int previous_g1 = -1;         // greater1Ctx left by the last sub-block that decoded greater1 flags
    for (int i = last_sub; i >= 0; --i) {
        const int xs = sub_order[i] & 15, ys = sub_order[i] >> 4;
        const int right = xs < w - 1 ? (coded[ys] >> (xs + 1)) & 1 : 0;
        const int below = ys < w - 1 ? (coded[ys + 1] >> xs) & 1 : 0;
        bool infer_dc = false;
        // coded_sub_block_flag is read only between the last sub-block and the first one, both of
        // which are inferred as 1; a read 1 leaves DC to be inferred significant if nothing else
        // in the sub-block is.
        if (i < last_sub && i > 0) {
            // Its context is 1 if the right or lower sub-block is coded, plus 2 for chroma.
            if (!engine.decision(ctx[kCodedSubBlockFlag + std::min(right + below, 1) + (c == 0 ? 0 : 2)]))
                continue;
            infer_dc = true;
        }
        coded[ys] = static_cast<std::uint16_t>(coded[ys] | 1u << xs);

        // Significant coefficients, by scan position in decoding order.
        int sig[16], count = 0;
        int n = 15;
        if (i == last_sub) {
            // The last position is known to be significant, so the flags start below it.
            sig[count++] = last_pos;
            n = last_pos - 1;
        }
        if (ts_context) {
            const int context = kSigCoeffFlag + (c == 0 ? 42 : 43);
            for (; n >= 0; --n) {
                if (n == 0 && infer_dc) {
                    sig[count++] = 0;
                    break;
                }
                if (engine.decision(ctx[context])) sig[count++] = n, infer_dc = false;
            }
        } else if (log2 == 2) {
            const std::uint8_t* map = kScans.sig4x4[scan];
            for (; n >= 0; --n) {
                if (n == 0 && infer_dc) {
                    sig[count++] = 0;
                    break;
                }
                const unsigned bin = engine.decision(ctx[sig_base + map[n]]);
                // Stores n every time but counts it only when the bin is 1, which avoids a branch.
                sig[count] = n;
                count += bin;
                infer_dc = infer_dc && !bin;
            }
        } else {
            const std::uint8_t* pattern = kScans.pattern[scan][right | below << 1];
            // Luma sub-blocks other than the first add 3 to the context.
            const int add = sig_base + sig_offset + (c == 0 && i > 0 ? 3 : 0);
            for (; n >= 0; --n) {
                if (n == 0 && infer_dc) {
                    sig[count++] = 0;
                    break;
                }
                // The DC of the whole block (sub-block 0, position 0) uses sigCtx 0.
                const int context = (n == 0 && i == 0) ? sig_base : add + pattern[n];
                const unsigned bin = engine.decision(ctx[context]);
                sig[count] = n;
                count += bin;
                infer_dc = infer_dc && !bin;
            }
        }
        if (count == 0) continue;

        // coeff_abs_level_greater1_flag and greater2_flag.
        int set = (i == 0 || c > 0) ? 0 : 2;
        // ctxSet is 0 for the first sub-block and for chroma, 2 otherwise, plus 1 when the
        // previous sub-block with greater1 flags ended with greater1Ctx 0; -1 means there was
        // none.
        if (previous_g1 == 0) ++set;
        // Without branches on the flags' values, which are as good as
        // unpredictable: greater1Ctx drops to 0 for good after a 1.
        int g1 = 1;
        unsigned greater1 = 0;  // the flags, bit j for the j-th significant coefficient
        // Only the first 8 significant coefficients have a greater1 flag.
        const int flags = std::min(count, 8);
        for (int j = 0; j < flags; ++j) {
            const unsigned flag = engine.decision(ctx[g1_base + set * 4 + std::min(3, g1)]);
            greater1 |= flag << j;
            // greater1Ctx starts at 1, rises while nonzero (capped at 3 in the context), and drops
            // to 0 after a 1; the flags 0, 0, 1, 0 use contexts 1, 2, 3, 0.
            g1 = flag ? 0 : g1 + (g1 != 0);
        }
        previous_g1 = g1;
        const int first_g1 = greater1 != 0 ? __builtin_ctz(greater1) : -1;
        unsigned greater2 = 0;
        // Only the first coefficient with a greater1 flag of 1 gets a greater2 flag.
        if (first_g1 >= 0) greater2 = engine.decision(ctx[g2_base + set]);

        // Signs, one hidden when the sub-block's span allows.
        const bool hidden = hiding && sig[0] - sig[count - 1] > 3;
        cabac::BypassRun run(engine);
        // All sign bins are bypass and are read at once, one fewer when a sign is hidden.
        run.bits(count - (hidden ? 1 : 0));

        // coeff_abs_level_remaining, for the coefficients whose flags leave
        // the level open: the first 8 with a greater1_flag of 1 (the first
        // of them with a greater2_flag of 1 too), and all after the 8th.
        unsigned escapes = greater1 | (count > 8 ? ((1u << count) - 1) & ~0xffu : 0);
        if (first_g1 >= 0 && greater2 == 0) escapes &= ~(1u << first_g1);
        // With persistent_rice the initial cRiceParam is StatCoeff / 4; otherwise it is 0.
        int rice = sps_.persistent_rice ? state_.stat_coeff[sb_type] / 4 : 0;
        bool first_remaining = true;
        for (; escapes != 0; escapes &= escapes - 1) {
            const int j = __builtin_ctz(escapes);
            // The base level is 3 for the first greater1 coefficient (its greater2 flag is 1
            // here), 2 for the other greater1 coefficients, and 1 for those beyond the eighth.
            const int base = 2 + static_cast<int>(j == first_g1) - static_cast<int>(j >= 8);  // 1, 2 or 3
            const std::uint64_t remaining = level_remaining(run, rice, c);
            if (remaining + static_cast<std::uint64_t>(base) > level_limit)
                fail("a coefficient level is %llu, outside the range the standard allows",
                     static_cast<unsigned long long>(remaining + static_cast<std::uint64_t>(base)));
            if (sps_.persistent_rice && first_remaining) {
                int& stat = state_.stat_coeff[sb_type];
                // Only the sub-block's first remaining level updates StatCoeff: up when it is at
                // least 3 << (StatCoeff / 4), down when twice it is below 1 << (StatCoeff / 4).
                if (remaining >= (std::uint64_t{3} << (stat / 4)))
                    ++stat;
                else if (2 * remaining < (std::uint64_t{1} << (stat / 4)) && stat > 0)
                    --stat;
            }
            first_remaining = false;
            // Bitwise, not logical, operators: no branch.
            const int grow = static_cast<std::uint64_t>(base) + remaining > (std::uint64_t{3} << rice);
            rice += grow & (static_cast<int>(sps_.persistent_rice) | static_cast<int>(rice < 4));
        }
        // The run returns the engine state after its bins, ready for the next sub-block's context
        // bins.
        engine = run.finish();
    }
    // The member engine continues after the residual's bins.
    engine_ = engine;
}

}  // namespace

void Picture::begin(std::shared_ptr<const Sps> s, std::shared_ptr<const Pps> p)
{
    // Nothing here takes time in proportion to the picture's area, so that
    // a stream of small pictures of a large size is read in time linear in
    // its length: the layout is kept by rows and columns, the arrays only
    // grow, and a CTB's entries count only when they carry this picture's
    // serial number.  The per-block arrays need no clearing either: a block
    // is looked up only where it is available, decoded in this picture.
    if (!layout || sps != s || pps != p) layout = activate(*s, *p);
    sps = std::move(s);
    pps = std::move(p);
    last_ts = -1;
    // A serial of 0 would match the cleared entries, so it is skipped.
    if (++serial == 0) {  // the numbers went round: none may match
        std::fill(ctb_serial.begin(), ctb_serial.end(), 0);
        serial = 1;
    }
    const auto ctbs = static_cast<std::size_t>(sps->size_ctbs);
    if (ctb_serial.size() < ctbs) {
        // The arrays only grow, and new entries start at 0, which is never a live serial.
        ctb_serial.resize(ctbs, 0);
        ctb_slice.resize(ctbs, 0);
    }
    // Strides count 8x8 and 4x4 blocks per picture row; for example, 30 CTBs of 64 give 240 and
    // 480.
    block_stride = sps->width_ctbs << (sps->ctb_log2 - 3);
    mode_stride = sps->width_ctbs << (sps->ctb_log2 - 2);
    const auto rows8 = static_cast<std::size_t>(sps->height_ctbs << (sps->ctb_log2 - 3));
    if (block.size() < static_cast<std::size_t>(block_stride) * rows8) {
        block.resize(static_cast<std::size_t>(block_stride) * rows8, 0);
        // The mode map has twice as many rows as the block map, and its new entries start as DC
        // (1).
        intra_mode.resize(static_cast<std::size_t>(mode_stride) * rows8 * 2, 1);
    }
}

SegmentCounts decode_slice_data(NalUnit& nal, const SliceHeader& header, Picture& picture, cabac::Tally& tally,
                                std::int64_t& ctu)
{
    // One decoder per slice segment; the picture must already have been begun with the segment's
    // parameter sets.
    SliceDecoder decoder(nal, header, picture, tally, ctu);
    return decoder.run();
}

}  // namespace hevc
