// Psychoacoustic model 1 (ISO/IEC 11172-3, informative annex D, model 1):
// the operations of one channel and the module state of each layer's model.
#pragma once

#include <cstdint>

#include "common/frame_header.h"

// One spectral line of the lower half of the spectrum.
struct PowerRecord {
  double level;  // dB
  int16_t kind;  // kTonal, kNoise or 0
  int16_t next;  // next component of the same list; -1 ends, -100: in no list
  int16_t band;  // index of the ltg entry the line belongs to
};

// One entry of the band table ltg (entry 0 is {0, 0.0, 0.0}).
struct LtgEntry {
  int16_t line;  // FFT line number
  double bark;   // critical band rate, Bark
  double quiet;  // threshold in quiet, dB
  double mask;   // global masking threshold, dB (computed per frame)
};

inline constexpr int16_t kTonal = 20;
inline constexpr int16_t kNoise = 10;
inline constexpr int16_t kListEnd = -1;
inline constexpr int16_t kNoList = -100;
inline constexpr double kFloorDb = -200.0;  // empty line or absent threshold
// Counts beyond this are refused: a damaged table must not size a block.
inline constexpr int16_t kMaxTableCount = 1000;

// The sizes and limits in which Layer I and Layer II differ.
struct ModelOneLayout {
  int16_t layer;              // 1 or 2
  int16_t fft_length;         // L, points
  int16_t records;            // L / 2 spectrum records
  int16_t ring;               // history ring per channel, samples
  int16_t new_samples;        // new samples per frame and channel
  int16_t read_start;         // start of the FFT window after the write position
  int16_t lines_per_subband;  // P
  int16_t search_last;        // local maxima are searched on lines 2..search_last
  int16_t merge_last;         // tonal neighbours are merged on lines 2..merge_last
  double window_step;         // d = 2 pi / L with pi = 3.14159265358979
  double window_scale;        // f = 0.5 / L
  int16_t stages;             // log2(L)
};
const ModelOneLayout& ModelOneLayoutFor(int layer);  // 1 gives Layer I, else Layer II

// Tonal neighbourhood n of line k.
int16_t TonalNeighbourhood(const ModelOneLayout& layout, int k);

// Module state of one layer's model. The window, transform tables, history
// and spectrum records live from first use to unload; the band tables are
// read for each output.
struct ModelOneLayer {
  bool set_up;            // tables read for the current output
  bool tables_valid;      // both band tables read and valid
  int16_t n_cb;           // boundaries in cbound
  int16_t n_ltg;          // entries in ltg, entry 0 included
  int16_t* cbound;        // "cbound": critical band boundaries, FFT lines
  int16_t noise_line[kMaxTableCount];  // each band's noise masker line (NoiseMaskerLines)
  int16_t subband_first[32];           // each subband's ltg entries (SubbandEntries)
  int16_t subband_end[32];
  LtgEntry* ltg;          // "ltg"
  PowerRecord* power;     // "power": L / 2 records
  double* fft_buf;        // "fft_buf": [2][ring] input history, full-scale 1.0
  int16_t fft_offset[2];  // write position in each channel's ring
  double* window;         // "window": Hann window, L doubles
  double* w_r;            // "w_r": per-stage twiddle step cos(pi / half)
  double* w_i;            // "w_i": per-stage twiddle step -sin(pi / half)
  int16_t* rev;           // "rev": bit-reversed index of each point
  // The running twiddle factor u of each butterfly column e of each stage
  // but the last, by the recurrence u = u * w_s from u = 1 (stage s at
  // fft_length - (fft_length >> s)); depends only on w_r and w_i.
  bool twiddles_built;
  double twiddle_r[1024];
  double twiddle_i[1024];
};
// The maskers of one list of the global threshold, in walking order: Bark
// value, masking index and the masking function's level terms 0.4 x + 6.0
// (rise) and 17.0 - 0.15 x (fall) of the masker's level x. Room for three
// more past the last of 1024: four-wide reads of a run's last maskers.
struct ModelOneMaskers {
  double z[1024 + 3], av[1024 + 3], rise[1024 + 3], fall[1024 + 3];
};
// The tonal components whose merged levels wait: line, own level and the
// levels of the lines below and above.
struct TonalMerges {
  static constexpr int kCapacity = 256;
  int count;
  int16_t line[kCapacity];
  double x[kCapacity], below[kCapacity], above[kCapacity];
};
// Work arrays of model 1's steps. They carry nothing from one call to the
// next; they live in the library's record rather than as statics of the
// steps, so all of the model's state is in one place.
struct ModelOneScratch {
  double spike[2][32];  // the subband peaks of each channel
  alignas(32) double x_r[1024];
  alignas(32) double x_i[1024];
  double energy[1024];
  double level[512];     // the lines' levels as the transform left them
  int16_t maxima[512];   // the local maxima among them, rising (room for three more)
  int16_t dropped_maxima[512];  // maxima that fail the tonal test at once (the same)
  ModelOneMaskers list[2];  // the tonal and the noise maskers
  // Band-table entries whose sums are formed side by side.
  static constexpr int kChains = 4;
  // The global threshold's exponents 0.1 x of the masking terms x of one
  // group of kChains band-table entries: chain c's own terms one after the
  // other (the tonal maskers that reach its entry, then the noise ones),
  // with room for three more written past its last.
  static constexpr int kChainTerms = 2 * 1024 + 4;
  alignas(32) double chain_terms[kChains][kChainTerms];
  // The global threshold's count, for each band-table entry (and one past
  // the last) and each list, of the maskers whose first entry reached, and
  // of those whose first entry out of reach, it is.
  struct MaskerPlaces {
    int16_t reached[2][kMaxTableCount + 1];
    int16_t left[2][kMaxTableCount + 1];
    // Each masker's band-table entry, first entry reached and first entry
    // out of reach.
    int16_t band[2][1024];
    int16_t first_reached[2][1024];
    int16_t first_left[2][1024];
    // Each entry's run of each list: first masker and the one past the last.
    int16_t from[2][kMaxTableCount];
    int16_t to[2][kMaxTableCount];
    int16_t length[kMaxTableCount + kChains - 1];  // each entry's count of terms
    // Where masker n of list l lands in the terms rows: at[l][i + 3] + n
    // for entry i (entries -3..-1 and 0 take stray lanes).
    int32_t at[2][kMaxTableCount + 3];
    double bark[kMaxTableCount + 3];  // entry i's Bark value at i + 3
  } places;
  // The terms of every entry side by side when they fit: entry i's terms in
  // row i + 3, rows of a frame's stride.
  static constexpr int kRowCapacity = 32768;
  alignas(32) double term_rows[kRowCapacity];
  // The noise bands of the critical band boundaries: the levels each band
  // takes in, band after band in line order; each band's first level and
  // count of them, its masker line and its sum.
  struct NoiseBands {
    double level[512];
    double sum[kMaxTableCount];
    int16_t first[kMaxTableCount];
    int16_t count[kMaxTableCount];
    int16_t line[kMaxTableCount];
  } noise;
  TonalMerges merges;  // the tonal search's waiting merges
};
// The power of the floor level, computed once per load at its first use.
struct FloorPower {
  bool set;
  double power;  // pow(10, 0.1 * kFloorDb)
};
// One power per band-table entry of its threshold in quiet, remembered with
// the level it was computed from.
struct QuietPowerMemo {
  bool valid[kMaxTableCount];
  uint64_t level_bits[kMaxTableCount];
  double power[kMaxTableCount];
};
// For each entry of the last band table the global threshold used (its
// Bark values kept as bits): the first entry that a masker on it reaches
// and the first entry out of its reach.
struct MaskerReachMemo {
  int16_t entries;  // the table's count; 0 when none is kept
  uint64_t bark_bits[kMaxTableCount];
  int16_t first_reached[kMaxTableCount];
  int16_t first_left[kMaxTableCount];
};
// Everything model 1 keeps: per layer the library-lifetime tables and the
// open output's band tables and history, the power and reach memos, and the
// work arrays of its steps.
struct ModelOneState {
  ModelOneLayer layer[2];  // [0] Layer I, [1] Layer II
  FloorPower floor_power;
  QuietPowerMemo quiet_memo;
  MaskerReachMemo reach_memo;
  ModelOneScratch scratch;
};
ModelOneState& ModuleModelOne();

// 10 log10(10^(0.1 b) + 10^(0.1 a)), in dB.
double AddDb(double a, double b);

// Builds the window and transform tables at first use; false when a block
// cannot be had.
bool ModelOneLibraryTables(const ModelOneLayout& layout, ModelOneLayer& model);

// Reads table name into a fresh block (previous block freed). Returns the
// count, or -1 after the message when the table is missing or invalid.
int16_t ReadBandBounds(const char* name, const ModelOneLayout& layout, int16_t*& cbound);
int16_t ReadBandTable(const char* name, const ModelOneLayout& layout, LtgEntry*& ltg);
void MapLinesToBands(const ModelOneLayout& layout, PowerRecord* power, const LtgEntry* ltg,
                     int16_t n_ltg);

void HannWindow(const ModelOneLayout& layout, const double* window, double* sample);
// False (records untouched) when a work array cannot be had.
bool SpectrumLevels(const ModelOneLayout& layout, const ModelOneLayer& model, const double* sample,
                    PowerRecord* power);
void SubbandPeaks(const ModelOneLayout& layout, const PowerRecord* power, double spike[32]);
// The same from the lines' levels in an array (as the transform leaves them).
void SubbandPeaksOfLevels(const ModelOneLayout& layout, const double* level, double spike[32]);
// Each returns the head of its list, or -1 when the list is empty.
int16_t FindTonal(const ModelOneLayout& layout, PowerRecord* power);
// FindTonal for records that are all of kind 0 and in no list, as the
// transform leaves them (the frame's search).
int16_t FindTonalInFreshRecords(const ModelOneLayout& layout, PowerRecord* power);
int16_t FindNoise(PowerRecord* power, const int16_t* cbound, int16_t n_cb);
// The line of each band's noise masker before it moves past a tonal
// component, sqrt((last line) x (first line)) rounded, into line[0..n_cb - 2].
void NoiseMaskerLines(const int16_t* cbound, int16_t n_cb, int16_t* line);
// FindNoise with those lines worked out (n_cb <= kMaxTableCount).
int16_t FindNoiseOf(PowerRecord* power, const int16_t* cbound, const int16_t* masker_line,
                    int16_t n_cb);
void DecimateMaskers(PowerRecord* power, const LtgEntry* ltg, int16_t& tonal, int16_t& noise);
// bitrate_per_channel in kbit/s.
void GlobalThreshold(const PowerRecord* power, LtgEntry* ltg, int16_t n_ltg, int16_t tonal,
                     int16_t noise, int bitrate_per_channel);
void MinimumThreshold(const ModelOneLayout& layout, const LtgEntry* ltg, int16_t n_ltg,
                      double smr[32], int subbands);
// The entries whose masks MinimumThreshold takes for each subband:
// first[sb]..end[sb] - 1, the mask of first[sb] the start of the minimum
// (end[sb] = first[sb] when no entry lies in the subband); first[sb] = -1
// where the last entry's threshold in quiet stands instead. They depend on
// the band table alone.
void SubbandEntries(const ModelOneLayout& layout, const LtgEntry* ltg, int16_t n_ltg,
                    int16_t first[32], int16_t end[32]);
void MinimumThresholdOf(const LtgEntry* ltg, int16_t n_ltg, const int16_t first[32],
                        const int16_t end[32], double smr[32], int subbands);
void SignalToMask(const double max_scale[32], const double spike[32], double smr[32], int subbands);

// Start of an output: both layers' models read their tables again.
void ModelOneStartOutput();
