// Scale factors of the subband samples, the joint-stereo mid signal, the
// largest scale value per subband (the input of psychoacoustic model 1) and
// the Layer II scale factor selection information.
#pragma once

#include <cstdint>

#include "common/frame_header.h"
#include "encoder/encoder_types.h"

// Index 0..62 of the smallest scale factor not below the largest magnitude
// of the 12 samples of one part of one subband (0 when they exceed 2.0).
uint16_t ScaleFactorIndex(const double (&samples)[kBlocks][kSubbands], int subband);

// rows channels of samples (sb_sample, or j_sample as one row); part 0, 32 subbands.
void ComputeScaleFactorsI(const double (*samples)[kParts][kBlocks][kSubbands],
                          uint16_t (*index)[kParts][kSubbands], int16_t rows);
// All three parts below sblimit; 63 from sblimit to 31.
void ComputeScaleFactorsII(const double (*samples)[kParts][kBlocks][kSubbands],
                           uint16_t (*index)[kParts][kSubbands], int16_t rows, int16_t sblimit);

// j_sample = (left + right) * 0.5.
void CombineStereoI(const SubbandSamples& sb_sample, JointSamples& j_sample);
void CombineStereoII(const SubbandSamples& sb_sample, JointSamples& j_sample, int16_t sblimit);

void MaxScaleValuesI(const ScaleIndex& scf_index, const FrameInfo& info, ChannelBands& max_scale);
void MaxScaleValuesII(const ScaleIndex& scf_index, const FrameInfo& info, ChannelBands& max_scale);

// Chooses scfsi per channel and subband below sblimit and merges the
// indices in place so that only transmitted scale factors remain.
void SelectScfsi(ScaleIndex& scf_index, ScaleSelect& scfsi, const FrameInfo& info);
// The same a subband at a time: the plain path, which the eight-wide one
// (taken where the processor has AVX) matches.
void SelectScfsiPlain(ScaleIndex& scf_index, ScaleSelect& scfsi, const FrameInfo& info);
