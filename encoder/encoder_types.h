// Per-frame arrays of the encoder core, shared by the filter bank, the scale
// factor stage, the bit allocation, the quantiser and the frame writer.
#pragma once

#include <cstdint>

inline constexpr int kSubbands = 32;
inline constexpr int kParts = 3;        // Layer II: three parts of 12 blocks; Layer I uses part 0
inline constexpr int kBlocks = 12;      // blocks of 32 samples per part
inline constexpr int kFrameRow = 1152;  // samples per channel row of pcm_frame
inline constexpr int kWindowLength = 512;  // analysis window and history, samples
inline constexpr int kMatrixColumns = 64;  // partial sums fed to the cosine matrix

// Interleaved 16-bit PCM spread into one row per channel; row 1 is zero in mono.
using PcmFrame = int16_t[2][kFrameRow];
// Subband samples [channel][part][block][subband] (named buffer "sb_sample", 18432 bytes).
using SubbandSamples = double[2][kParts][kBlocks][kSubbands];
// Mid signal of joint stereo [part][block][subband] ("j_sample", 9216 bytes).
using JointSamples = double[kParts][kBlocks][kSubbands];
// Quantised codes [channel][part][block][subband] ("subband", 4608 bytes).
using SubbandCodes = uint16_t[2][kParts][kBlocks][kSubbands];
// Windowed values of the current block, 512 per channel ("Win_que", 8192 bytes).
using WindowedBlock = double[2][kWindowLength];

using Allocation = int16_t[2][kSubbands];  // allocation code [channel][subband]
using ScaleIndex =
    uint16_t[2][kParts][kSubbands];  // scale factor index 0..63 [channel][part][subband]
using JointScaleIndex = uint16_t[kParts][kSubbands];
using ScaleSelect = int16_t[2][kSubbands];  // scfsi 0..3 [channel][subband]
using ChannelBands = double[2][kSubbands];  // max_scale, smr (dB) [channel][subband]

static_assert(sizeof(SubbandSamples) == 18432);
static_assert(sizeof(JointSamples) == 9216);
static_assert(sizeof(SubbandCodes) == 4608);
static_assert(sizeof(WindowedBlock) == 8192);
