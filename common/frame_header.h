// Frame header and stream parameters of an MPEG-1 audio Layer I/II frame,
// and the standard's constant tables of bitrates, sample rates and
// joint-stereo bounds.
#pragma once

#include <cstdint>

struct FrameHeader {
  int16_t id;                  // 1 = MPEG-1
  int16_t layer;               // 1, 2 or 3 (coded as 4 - layer; reserved code reads as 4)
  int16_t crc_present;         // 1 when a CRC word follows the header
  int16_t bitrate_index;       // 0..15, 0 = free format
  int16_t sampling_frequency;  // 0 = 44.1 kHz, 1 = 48 kHz, 2 = 32 kHz
  int16_t padding_bit;
  int16_t private_bit;
  int16_t mode;                // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int16_t mode_extension;
  int16_t copyright;
  int16_t original;
  int16_t emphasis;            // 0 none, 1 50/15 us, 2 reserved, 3 CCITT J.17
};

// One cell of a Layer II bit allocation table.
struct AllocEntry {
  uint16_t step_count;    // quantisation steps of this allocation code (up to 65535)
  int16_t codeword_bits;  // bits per codeword; in cell [sb][0] the width of the allocation field
  int16_t grouping;       // 3: three separate codewords; 1: one grouped codeword per triple
  int16_t quant_class;    // 0..16, row of the quantiser class tables
};

// [subband 0..31][allocation code 0..15]; lives in the 4096-byte "alloc" buffer.
struct AllocTable {
  AllocEntry cell[32][16];
};
static_assert(sizeof(AllocTable) == 4096);

struct FrameInfo {
  FrameHeader* header;   // set by the owner, never changed by the derivation
  int16_t actual_mode;   // the mode asked for (the encoder's joint-stereo output keeps 1)
  AllocTable* alloc;     // loaded Layer II table, or null
  int16_t table_number;  // 0..3, or -1 when none is loaded
  int16_t channels;      // 1 for single channel, else 2
  int16_t js_bound;      // first jointly coded subband (sblimit unless joint stereo)
  int16_t sblimit;       // coded subbands: 32 in Layer I, from the table in Layer II
};

// Bitrate in kbit/s, [layer 1..3][bitrate_index 0..14]; row 0 is unused zeros.
extern const int16_t bitrate_kbps[4][15];
// Sample rate in kHz by sampling_frequency 0..2: 44.1, 48.0, 32.0.
extern const double sample_rate_khz[3];

// Bounded lookups for values that come from a stream: a layer outside 1..3
// or a bitrate index outside 0..14 gives 0 kbit/s; a sampling frequency
// outside 0..2 gives 0.0 kHz. Callers reject such headers before using them.
int16_t BitrateKbps(int layer, int bitrate_index);
double SampleRateKhz(int sampling_frequency);

// Joint-stereo bound of a layer (1..3) and mode extension (0..3); anything
// else sends "js_bound bad layer/modext (%d/%d)\n" and gives -1.
int16_t js_bound(int16_t layer, int16_t mode_extension);
