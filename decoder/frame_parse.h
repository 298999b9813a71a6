// Reading one MPEG-1 audio Layer I/II frame (ISO/IEC 11172-3, 2.4.1 and
// 2.4.3): header, side information, sample codes with Layer II ungrouping,
// requantisation and rescaling into subband values for the synthesis bank.
#pragma once

#include <cstdint>

#include "common/bit_stream.h"
#include "common/frame_header.h"

// Sample codes of one granule, [channel][sample 0..2][subband]; the 384-byte
// block "Sample". Layer I uses sample 0.
struct SampleCodeBlock {
  uint16_t code[2][3][32];
};
static_assert(sizeof(SampleCodeBlock) == 384);

// Requantised, then rescaled subband values of one granule,
// [channel][sample 0..2][subband]; the 1536-byte block "fraction".
struct FractionBlock {
  double value[2][3][32];
};
static_assert(sizeof(FractionBlock) == 1536);

// Side information of one frame.
struct SideInfo {
  int16_t allocation[2][32];    // allocation codes [channel][subband]
  int16_t scfsi[2][32];         // Layer II scale factor selection [channel][subband]
  int16_t scf_index[2][3][32];  // scale factor indices 0..63 [channel][part][subband]; 63 = none
};

// The C and D columns of the standard's Layer II classes of quantisation
// (Table B.4), indexed by quant_class, with the decimals printed there.
extern const double quant_class_c[17];
extern const double quant_class_d[17];

// Reads the 20 header bits that follow the sync word into *info.header,
// storing every field as read (layer as 4 - code, crc_present inverted).
void ParseHeader(BitStream& stream, FrameInfo& info);

// Sample codes that the frame syntax does not allow, counted by the readers
// (the codes are used as read): ungrouped codes of all one bits, and grouped
// codewords at or above steps^3.
struct CodeFaults {
  int64_t all_ones;
  int64_t grouped;
};

void ReadAllocationI(BitStream& stream, int16_t allocation[2][32], const FrameInfo& info);
void ReadScalefactorsI(BitStream& stream, const int16_t allocation[2][32],
                       int16_t scf_index[2][3][32], const FrameInfo& info);
void ReadSampleCodesI(BitStream& stream, SampleCodeBlock& codes, const int16_t allocation[2][32],
                      const FrameInfo& info, CodeFaults* faults = nullptr);
void RequantizeI(const SampleCodeBlock& codes, FractionBlock& fraction,
                 const int16_t allocation[2][32], const FrameInfo& info);
void RescaleI(FractionBlock& fraction, const int16_t scf_index[2][3][32], const FrameInfo& info);

void ReadAllocationII(BitStream& stream, int16_t allocation[2][32], const FrameInfo& info);
void ReadScalefactorsII(BitStream& stream, int16_t scfsi[2][32], const int16_t allocation[2][32],
                        int16_t scf_index[2][3][32], const FrameInfo& info);
void ReadSampleCodesII(BitStream& stream, SampleCodeBlock& codes, const int16_t allocation[2][32],
                       const FrameInfo& info);
// What the allocation of a Layer II frame fixes for all twelve granules:
// per channel and coded subband the codeword layout and the requantisation
// constants, so that each granule only reads and scales.
struct LayerIIPlan {
  struct Entry {
    bool read;         // codes are read (a non-empty cell)
    bool grouped;      // one codeword for the three samples
    bool value;        // the codes requantise to values (else 0.0)
    int16_t width;     // bits of one codeword, 0..16
    uint16_t steps;    // quantisation steps (ungrouping divisor)
    uint64_t reciprocal;  // ceil(2^32 / steps), for exact 16-bit division
    uint32_t h;        // 2^(x-1) for a code of x bits
    double inverse_h;  // 1 / h, exact
    double c, d;       // the class's C and D
  };
  Entry entry[2][32];  // [channel][subband], subbands below limit
  int16_t channels;
  int16_t limit;       // coded subbands, 0..32
  int16_t bound;       // first joint subband, 0..limit
  int32_t granule_bits;  // bits of the codes of one granule
  // The requantisation constants of entry[ch][sb] side by side, for all 32
  // subbands: zeros (and a clear keep mask) where the codes give no value.
  struct Lanes {
    alignas(32) double c[32];
    alignas(32) double d[32];
    alignas(32) double inverse_h[32];
    alignas(32) int32_t mask[32];  // 2h - 1
    alignas(32) int32_t h[32];
    alignas(32) uint64_t keep[32];  // all ones where the codes give a value
  };
  Lanes lanes[2];
  // The codewords of one granule in reading order, each with where its three
  // codes go (index of sample 0 in SampleCodeBlock::code, flattened).
  struct Read {
    uint8_t form;       // kPacked, kSeparate or kGrouped
    uint8_t width;      // bits of one codeword
    uint16_t at;        // ch * 96 + sb
    uint16_t mask;      // 2^width - 1
    uint16_t steps;
    uint64_t reciprocal;
    // A grouped word of 3, 5 or 9 steps in its usual width: its three codes
    // (4 bits each, the first lowest) and bit 12 set for a word at or above
    // steps^3, indexed by the word; null for any other grouping.
    const uint16_t* digits;
  };
  static constexpr uint8_t kPacked = 0;    // three codes of 3 x width <= 16 bits in one read
  static constexpr uint8_t kSeparate = 1;  // three reads of width bits
  static constexpr uint8_t kGrouped = 2;   // one codeword split by steps
  Read reads[64];
  int16_t read_count;
  bool wide_path;  // four-wide requantisation where the processor has it (same bits); set by the plan
};
void PlanLayerII(const int16_t allocation[2][32], const FrameInfo& info, LayerIIPlan& plan);
// The per-granule steps with a plan made once per frame; the same values as
// the forms above.
void ReadSampleCodesII(BitStream& stream, SampleCodeBlock& codes, const LayerIIPlan& plan,
                       CodeFaults* faults = nullptr);
// Requantisation and rescaling of the part in one pass, each value rounded
// after every operation as in the two separate steps (the tests keep those
// steps as the reference).
void RequantizeRescaleII(const SampleCodeBlock& codes, const LayerIIPlan& plan,
                         const int16_t scf_index[2][3][32], int16_t part, FractionBlock& fraction);
// The scale factors of a frame, scale_factor_table[index AND 63] for every
// channel, part and subband, looked up once for its twelve granules.
struct PartScales {
  alignas(32) double scale[2][3][32];
};
void LookUpScalesII(const int16_t scf_index[2][3][32], int16_t channels, PartScales& scales);
// The same pass with the frame's scale factors looked up.
void RequantizeRescaleII(const SampleCodeBlock& codes, const LayerIIPlan& plan,
                         const PartScales& scales, int16_t part, FractionBlock& fraction);

// Layer II subbands actually coded: sblimit limited to 0..32 (a data file
// whose table cannot be read gives -1, a damaged one anything) and 0 when no
// table is loaded, so that a frame of such a table decodes to silence.
int16_t CodedSubbands(const FrameInfo& info);
// First jointly coded subband, limited to 0..limit.
int16_t JointBound(const FrameInfo& info, int16_t limit);
