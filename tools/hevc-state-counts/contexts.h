// SPDX-License-Identifier: BSD-2-Clause
// hevc-state-counts: the context variables of the slice data, their
// numbering, their initialisation from SliceQpY, and the state that is
// stored and restored with them (StatCoeff of persistent Rice adaptation).
#ifndef HEVC_STATE_COUNTS_CONTEXTS_H
#define HEVC_STATE_COUNTS_CONTEXTS_H

#include "engine.h"

#include <cstdint>

namespace hevc {

// Where each context set begins; a bin's context is its set's offset
// plus its ctxInc.  Sets named together share their contexts.
enum ContextOffset : int {
    kSaoMergeLeftFlag = 0,  // sao_merge_left_flag sao_merge_up_flag
    kSaoTypeIdxLuma = 1,  // sao_type_idx_luma sao_type_idx_chroma
    kSplitCuFlag = 2,
    kCuTransquantBypassFlag = 5,
    kCuSkipFlag = 6,
    kPredModeFlag = 9,
    kPartMode = 10,
    kPrevIntraLumaPredFlag = 14,
    kIntraChromaPredMode = 15,
    kRqtRootCbf = 16,
    kMergeFlag = 17,
    kMergeIdx = 18,
    kInterPredIdc = 19,
    kRefIdxL0 = 24,  // ref_idx_l0 ref_idx_l1
    kMvpL0Flag = 26,  // mvp_l0_flag mvp_l1_flag
    kAbsMvdGreater0Flag = 27,
    kAbsMvdGreater1Flag = 28,
    kSplitTransformFlag = 29,
    kCbfLuma = 32,
    kCbfCb = 34,  // cbf_cb cbf_cr
    kCuQpDeltaAbs = 39,
    kCuChromaQpOffsetFlag = 41,
    kCuChromaQpOffsetIdx = 42,
    kLog2ResScaleAbsPlus1 = 43,
    kResScaleSignFlag = 51,
    kTransformSkipFlag = 53,
    kExplicitRdpcmFlag = 55,
    kExplicitRdpcmDirFlag = 57,
    kLastSigCoeffXPrefix = 59,
    kLastSigCoeffYPrefix = 77,
    kCodedSubBlockFlag = 95,
    kSigCoeffFlag = 99,
    kCoeffAbsLevelGreater1Flag = 143,
    kCoeffAbsLevelGreater2Flag = 167,
    kContextCount = 173,
};

constexpr int kContextSetCount = 34;

// The offsets above in the order of the sets, to check them against the
// table of sets.
constexpr int kContextSetOffsets[kContextSetCount] = {
    kSaoMergeLeftFlag, kSaoTypeIdxLuma, kSplitCuFlag, kCuTransquantBypassFlag, kCuSkipFlag, kPredModeFlag, kPartMode,
    kPrevIntraLumaPredFlag, kIntraChromaPredMode, kRqtRootCbf, kMergeFlag, kMergeIdx, kInterPredIdc, kRefIdxL0,
    kMvpL0Flag, kAbsMvdGreater0Flag, kAbsMvdGreater1Flag, kSplitTransformFlag, kCbfLuma, kCbfCb, kCuQpDeltaAbs,
    kCuChromaQpOffsetFlag, kCuChromaQpOffsetIdx, kLog2ResScaleAbsPlus1, kResScaleSignFlag, kTransformSkipFlag,
    kExplicitRdpcmFlag, kExplicitRdpcmDirFlag, kLastSigCoeffXPrefix, kLastSigCoeffYPrefix, kCodedSubBlockFlag,
    kSigCoeffFlag, kCoeffAbsLevelGreater1Flag, kCoeffAbsLevelGreater2Flag,
};

struct ContextSet {
    const char* names;  // the syntax elements that use it
    int offset;
    int count[3];       // contexts with an initial value, by initType
};

extern const ContextSet kContextSets[kContextSetCount];
extern const std::uint8_t kInitValues[3][kContextCount];

// A context's state after initialisation with `init_value` at SliceQpY `qp`.
cabac::Context initial_context(int init_value, int qp);

struct ContextState {
    cabac::Context context[kContextCount];
    int stat_coeff[4];
};

// Every context of `init_type` initialised for SliceQpY `qp`, StatCoeff 0.
void initialise(ContextState& state, int init_type, int qp);

}  // namespace hevc

#endif
