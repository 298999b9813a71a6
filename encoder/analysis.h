// Polyphase analysis filter bank of ISO/IEC 11172-3 (Annex C): fetching one
// frame of PCM from the staging buffer, windowing 32 new samples into each
// channel's 512-sample history, and matrixing the windowed values into 32
// subband samples.
#pragma once

#include <cstdint>

#include "encoder/encoder_types.h"

struct AnalysisBank {
  // Library-lifetime tables, built at their first use and kept until unload.
  double* window;        // C[0..511] from the data file's "enwindow" (tag "window", 4096 bytes)
  double* history;       // two 512-value rings, channel c at 512*c (tag "x", 8192 bytes)
  double* matrix;        // M[i][k] at 64*i + k, i = 0..31, k = 0..63 (tag "filter", 16384 bytes)
  bool window_complete;  // all 128 groups of the window table were read
  // M transposed, [k][i]: the same values, laid out so that the 32 independent
  // row sums can advance together over k in the order the standard gives.
  alignas(64) double matrix_by_column[kMatrixColumns][kSubbands];
#if MPEG_SIMD && defined(__SSE2__)
  // M[31 - i][k] == (-1)^k M[i][k] for every entry, checked on the built
  // values: row 31 - i's products are then row i's, negated for odd k
  // (read by the vector path only).
  bool matrix_mirrored;
  bool zero_column;  // every entry of column 48 rounded to zero (read by the four-wide path)
#endif
  bool wide_path;  // four-wide sums where the processor has them (same bits); set with the matrix
  // Per output.
  int16_t history_offset[2];  // start of the newest block in each ring, multiple of 32 in 0..480
  int32_t samples_left;       // sample words of the output not fetched yet
  bool samples_left_set;      // false until the output's first fetch
};

// Allocates the window, history and matrix if not yet done and reads the
// window table while it is incomplete. True when the bank can filter.
bool PrepareAnalysis(AnalysisBank& bank);
// Gives back the library-lifetime tables (at unload).
void ReleaseAnalysis(AnalysisBank& bank);
// Start of an output: zero history, both offsets 0, samples_left unset.
void AnalysisStartOutput(AnalysisBank& bank);

// Copies up to requested words from source; unread is the number of whole
// words the staging buffer holds. Returns the words taken (0: none), padding
// a short last frame with zeros up to requested.
int32_t FetchSamples(AnalysisBank& bank, const uint8_t* source, int16_t* destination,
                     int32_t total_samples, int32_t requested, int32_t unread);
// Fetches one frame (2304/1152 words for Layer II stereo/mono, 768/384 for
// Layer I) and spreads it into one row per channel of pcm_frame.
int32_t FetchFrame(AnalysisBank& bank, const uint8_t* source, PcmFrame& pcm_frame,
                   int32_t total_samples, int32_t unread, int16_t channels, int16_t layer);
// Moves the next 32 samples at *position into the channel's history
// (advancing *position) and writes the windowed history to windowed[0..511].
void WindowBlock(AnalysisBank& bank, const int16_t** position, double windowed[kWindowLength],
                 int16_t channel);
// out[i] = sum over k of M[i][k] * y[k], y[j] the eight-term partial sums.
void MatrixBlock(AnalysisBank& bank, const double windowed[kWindowLength], double out[kSubbands]);
// WindowBlock and then MatrixBlock on windowed into out, in one pass where
// the processor has the four-wide path: the same windowed values and the
// same bits in out. With windowed null the windowed values are not kept
// (a block whose values nothing reads: the four-wide pass then stores none).
void AnalyseBlock(AnalysisBank& bank, const int16_t** position, double windowed[kWindowLength],
                  int16_t channel, double out[kSubbands]);
// AnalyseBlock on channel 0 and then on channel 1 of one block, both rings
// side by side where the processor has the four-wide path (the same bits):
// position[c] advances, windowed (or null, as there) takes both channels'
// windowed values, out0 and out1 the channels' subband samples.
void AnalyseBlockPair(AnalysisBank& bank, const int16_t* position[2], WindowedBlock* windowed,
                      double out0[kSubbands], double out1[kSubbands]);
// Reads the 512 window coefficients; true when all 128 groups were read.
bool ReadAnalysisWindow(double window[kWindowLength]);
// Fills the 32 x 64 matrix by the rounded-cosine rule (row-major).
void BuildAnalysisMatrix(double matrix[kSubbands * kMatrixColumns]);
