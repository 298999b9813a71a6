// Strict frame-syntax check of an MPEG-1 audio Layer I/II stream, for the
// tests. It is written from the frame layout of ISO/IEC 11172-3 and shares
// no code with the codec: its own header and bit reading, its own CRC, and
// the Layer II allocation tables read from the standard's tables in
// data/tables/ (not from MPEG.DAT). It walks the frames by their header
// lengths and reads every field, and says what is wrong with counts and the
// first place of each finding.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace frame_syntax {

// One cell of a Layer II allocation table: the quantiser that an allocation
// code selects. steps 0: the code selects nothing (not allowed).
struct AllocCell {
  int steps = 0;
  int bits = 0;          // bits of one codeword (of the grouped word when grouped)
  bool grouped = false;  // 3, 5 and 9 steps: three samples in one codeword
};
struct AllocTable {
  int sblimit = 0;
  int nbal[32] = {};  // width of each subband's allocation field
  AllocCell cell[32][16];
};
struct Tables {
  AllocTable layer2[4];  // B.2a..B.2d, in the order the bitrate rules number them
  std::string error;     // why the tables could not be read; empty when they were
};
// Reads the allocation tables (alloc_tables.tsv) and the classes of
// quantisation (quant_classes.tsv, for codeword widths and grouping).
Tables LoadTables(const std::string& alloc_tsv, const std::string& classes_tsv);
// The repository's tables in data/tables/, read once.
const Tables& SourceTables();
// Which table the bitrate per channel and the sampling frequency choose.
int TableNumber(int kbps_per_channel, int rate_hz);
// The table of a free-format frame: the standard's tables name free format
// under the first at 48 kHz and under the second at 44.1 and 32 kHz.
int FreeFormatTableNumber(int rate_hz);

enum class Fault {
  kCrc,             // CRC word does not match the protected bits
  kDamageBytes,     // bytes that belong to no frame and no tag (junk, a cut-off frame)
  kCutOffFrame,     // the data ends inside a frame (its bytes are damage bytes too)
  kScaleFactor63,   // scale factor index 63 (the table has 0..62)
  kAllocation,      // allocation code the table does not allow (Layer I: 15)
  kAllOnesSample,   // ungrouped sample code of all one bits
  kGroupedCode,     // grouped codeword at or above steps^3
  kOverrun,         // the frame's fields run past its length
  kHeaderChange,    // layer, sampling frequency or channel count differs from the first frame
  kForeignFrame,    // a Layer III or MPEG-2/2.5 frame inside the stream (its bytes: damage)
};
inline constexpr int kFaultKinds = 10;
enum class Note {
  kBitrateMode,       // Layer II bitrate the mode does not allow
  kReservedEmphasis,  // emphasis code 2
  kModeChange,        // the mode differs from the previous frame's
  kBitrateChange,     // the bitrate index differs from the previous frame's
  kFreeFormat,        // free-format frames
};
inline constexpr int kNoteKinds = 5;
const char* FaultName(Fault f);
const char* NoteName(Note n);

// How often a finding occurs and where first: the frame's number (0 = first
// frame of the stream; for damage bytes the number of the frame that
// follows) and a byte offset in the stream (the frame's header, or the
// first damaged byte).
struct Tally {
  int64_t count = 0;
  int64_t first_frame = -1;
  int64_t first_offset = -1;
  void Add(int64_t n, int64_t frame, int64_t offset);
};

struct Report {
  int64_t frames = 0;  // Layer I/II MPEG-1 frames, a cut-off last frame included
  int layer = 0;       // of the first frame, 0 when none
  int rate_hz = 0;
  int first_kbps = 0;        // header bitrate, or the learned one of free format
  int64_t crc_frames = 0;    // frames that carry a CRC word
  int64_t padded_frames = 0;
  int64_t mode_frames[4] = {0, 0, 0, 0};
  int64_t frame_bytes = 0;   // bytes of whole frames (headers to frame ends)
  int64_t fill_bytes = 0;    // bytes after the last field of a frame up to its end
  int64_t trailing_zero_bytes = 0;  // zero bytes after the last frame
  int64_t tag_bytes = 0;     // ID3v2 at the start, APE and ID3v1 at the end
  bool id3v2 = false, ape = false, id3v1 = false;
  // Whole frames' bytes minus their nominal length (bitrate x duration);
  // frames of free format are left out.
  double padding_drift_bytes = 0.0;
  std::array<Tally, kFaultKinds> faults{};
  std::array<Tally, kNoteKinds> notes{};

  const Tally& fault(Fault f) const { return faults[static_cast<int>(f)]; }
  const Tally& note(Note n) const { return notes[static_cast<int>(n)]; }
  bool Clean() const;
  // One line per finding ("scale factor 63: 12, first frame 3 at byte 1254"),
  // empty when there is none; for test messages.
  std::string Describe() const;
};

Report CheckStream(const std::vector<unsigned char>& bytes, const Tables& tables = SourceTables());

}  // namespace frame_syntax
