// Psychoacoustic model 2 (ISO/IEC 11172-3, informative annex D, model 2):
// module state and the steps that tests reach.
#pragma once

#include <cstdint>

inline constexpr int kModelTwoLines = 513;      // lines 0..512 of the 1024-point spectrum
inline constexpr int kModelTwoPartitions = 63;  // at most, about a third of a critical band each
inline constexpr int kSpreadPairs = (kModelTwoPartitions + 1) / 2;
inline constexpr int kSpreadBlocks = (kModelTwoPartitions + 7) / 8;
inline constexpr double kThresholdStart = 60802371420160.0;  // initial lthr and minimum search

// Module state of model 2. The eleven blocks live from the first table
// build to unload; the build is redone at the first call of every output.
struct ModelTwoState {
  bool built;            // tables built for the current output
  int16_t table_number;  // absolute threshold table: 0 32 kHz, 1 44.1 kHz, 2 48 kHz
  uint16_t pass_shift;   // samples a pass moves the delay line by
  uint16_t pass_kept;    // samples kept from the previous pass
  uint16_t pass_fill;    // samples of delay line filled per pass
  int16_t cur_slot;      // history slot of the newest pass, 0 or 1; never reset
  int16_t partitions;    // partitions in use (59 at 32 kHz, else 63)
  double* window;        // "window": Hann window shifted half a sample, 1024
  double* absthr;        // "absthr": threshold in quiet per line, line-energy units
  int16_t* partition;    // "partition": partition of each line
  int16_t* numlines;     // "numlines": lines per partition
  double* cbval;         // "cbval": mean Bark value per partition
  double* s;             // "s": spreading, [masked i][masking j], 63 x 63
  double* rnorm;         // "rnorm": row sums of s
  double* tmn;           // "tmn": SNR needed under a tonal masker, dB
  double* lthr;          // "lthr": Layer I threshold memory [channel][line]
  double* r;             // "r": magnitudes [channel][slot][line]
  double* phi_sav;       // "phi_sav": phases [channel][slot][line], radians
  // Lines of each partition: partition j holds lines first_line[j] ..
  // first_line[j + 1] - 1 (none past the partitions in use).
  int16_t first_line[kModelTwoPartitions + 1];
  double min_snr[kModelTwoPartitions];  // minimum SNR in dB by the partition's rounded Bark value
  bool two_wide;  // two-wide sums even where four-wide ones could run (same bits)
#if MPEG_SIMD && defined(__SSE2__)
  // s in pairs of rows for sums two at a time: [pair][2 * column + lane]
  // holds s[2 * pair + lane][column] (0.0 past the last row), and the range
  // of columns where either row of the pair is nonzero.
  double spread_pairs[kSpreadPairs][2 * kModelTwoPartitions];
  uint8_t spread_first[kSpreadPairs];
  uint8_t spread_end[kSpreadPairs];
  // The same in blocks of eight rows, for sums eight at a time:
  // [block][column][lane] holds s[8 * block + lane][column].
  double spread_blocks[kSpreadBlocks][kModelTwoPartitions][8];
  uint8_t block_first[kSpreadBlocks];
  uint8_t block_end[kSpreadBlocks];
#else
  // Columns of the nonzero entries of each row of s, rising: the spreading
  // sums skip the zero entries in the same order, without testing each.
  uint8_t spread_count[kModelTwoPartitions];
  uint8_t spread_index[kModelTwoPartitions][kModelTwoPartitions];
#endif
};
ModelTwoState& ModuleModelTwo();

// Work arrays of one call. They carry nothing from call to call; kept in
// the library so that no call allocates. After a call they hold its last
// pass (and snrtmp both passes of Layer II).
struct ModelTwoCall {
  double wsamp_r[1024];  // windowed samples in, the spectrum's real parts out
  double wsamp_i[1024];
  double energy[1024];  // lines 0..512 are formed
  double phi[1024];
  double c[kModelTwoLines];     // unpredictability
  double fthr[kModelTwoLines];  // threshold of each line
  double grouped_e[kModelTwoPartitions];
  double grouped_c[kModelTwoPartitions];
  double ecb[kModelTwoPartitions];
  double cb[kModelTwoPartitions];  // after its limits 0.05..0.5
  double bc[kModelTwoPartitions];
  double nb[kModelTwoPartitions];
  double snrtmp[2][32];  // SMR of each pass
};
const ModelTwoCall& ModuleModelTwoCall();

// Fills table[0..512] from section "absthr_<number>" and returns true; on
// any failure (section missing, wrong number, fewer than 513 values or one
// that is not a finite decimal number) it reports it, the table keeps its
// contents and the result is false.
bool ReadAbsThreshold(double table[513], int16_t number);

// Builds the tables for rate (Hz) and layer; bark receives the Bark value
// of each line (513 doubles). False when the rate is none of 32000, 44100
// and 48000 (after its message) or a block cannot be had.
bool ModelTwoBuildTables(double rate, int16_t layer, double* bark);

// Start of an output: the tables are built again at the next call.
void ModelTwoStartOutput();
