// Synthesis subband filter bank of ISO/IEC 11172-3 (Annex A, figure A.2)
// with 16-bit PCM output, and the staging of that PCM in front of the
// decoder's queue in blocks of 3200 bytes.
#pragma once

#include <cstdint>

#include "common/frame_header.h"

// Output samples of one granule, [channel][sample slot 0..2][position 0..31];
// the 384-byte block "PCM Samp". Layer I uses slot 0.
struct PcmSampleBlock {
  int16_t sample[2][3][32];
};
static_assert(sizeof(PcmSampleBlock) == 384);

inline constexpr int kSynthesisRingLength = 1024;  // doubles per channel ring
inline constexpr int kWindowLength = 512;          // coefficients D[0..511]

// Library-lifetime blocks of the filter bank: made at the first use and
// kept until the library is unloaded.
struct SynthesisBank {
  // "NN" (16384 bytes): the 64 x 32 cosine matrix, column by column, so
  // that the 64 sums of one call run side by side, each still adding its
  // terms in rising k. In each column of 64 the rows a symmetric matrix
  // needs (0..15 and 33..48) come first; SynthesisMatrixEntry reads an entry.
  double* nn;
  bool matrix_symmetric;     // NN has the cosines' symmetries exactly (rows are shared)
  double* win;               // "WIN" (4096 bytes): D[0..511] from the table "dewindow"
  double* bb;                // "BB" (16384 bytes): ring of channel c at bb + 1024 c
  int16_t synthesis_offset;  // start of the newest 64 ring values, multiple of 64, 0..960
  bool window_complete;      // all 128 groups of "dewindow" were read
  bool wide_path;            // four-wide sums where the processor has them (same bits)
};

// Staging buffer in front of the queue.
inline constexpr int kStagingSamples = 1600;  // 3200 bytes
struct PcmStage {
  int16_t pcm_staging[kStagingSamples];
  int32_t staged_count;  // samples held, 0..1600
};

// Allocates the blocks that are missing, fills the matrix, and reads the
// window unless a complete one is held (an incomplete one is read again).
// Returns true when the blocks exist and the window is complete.
bool PrepareSynthesis(SynthesisBank& bank);
// Zero history and synthesis_offset 64, so that the first granule writes at
// 0 and nothing of an earlier input reaches a new one.
void ResetSynthesisHistory(SynthesisBank& bank);
// Entry [i][k] of the cosine matrix (the bank must be prepared).
double SynthesisMatrixEntry(const SynthesisBank& bank, int i, int k);

// Reads the 512 coefficients of "dewindow" into window (512 doubles, zero
// beyond what is read); returns the number of groups of four read, 128 when
// complete, sending the diagnostics when it is not.
int ReadSynthesisWindow(double* window);

// Filters the 32 subband values of channel (0 or 1) for one sample slot into
// 32 samples; returns how many had to be limited to 16 bits. Channel 0 of a
// slot must be filtered before channel 1: it moves the shared offset.
int32_t PolyphaseSynthesis(SynthesisBank& bank, const double subband[32], int channel,
                           int16_t out[32]);

// Both channels of one sample slot: the same samples as channel 0 and then
// channel 1 through PolyphaseSynthesis (the four-wide path shares the
// window's loads between them).
int32_t PolyphaseSynthesisStereo(SynthesisBank& bank, const double subband0[32],
                                 const double subband1[32], int16_t out0[32], int16_t out1[32]);

// One output value (sum x 32768) truncated towards zero and limited to 16
// bits; a value outside, or NaN (0), adds 1 to clip_count.
int16_t LimitPcmSample(double y, int32_t& clip_count);

// With flush: moves every staged sample to the queue. Otherwise stages the
// slots 0..slots-1 of pcm interleaved by channel, moving each full staging
// buffer to the queue when the next sample arrives. Bytes go to queue at
// offset frame_bytes, which advances.
// keep, when not null, receives the staged samples in output order as well
// (room for slots x 32 x channels samples).
void StageSamples(const PcmSampleBlock& pcm, int16_t slots, const FrameInfo& info, bool flush,
                  uint8_t* queue, int32_t& frame_bytes, PcmStage& stage, int16_t* keep = nullptr);
