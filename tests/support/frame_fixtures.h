// Hand-made MPEG-1 audio Layer I/II frames for the tests of the frame-syntax
// checker and of the decoder's findings: every field is written bit by bit
// from a few settings, so that one fault (or none) stands where it shows.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace frame_fixtures {

using Bytes = std::vector<unsigned char>;

// One frame: `coded` subbands of channel 0 (and of channel 1 when stereo)
// carry allocation code `alloc`, every scale factor is `scf` and every
// sample code (Layer II grouped: every grouped word) is `sample`.
struct FrameSpec {
  int layer = 1;
  int version = 3;          // 3 MPEG-1, 2 MPEG-2
  int bitrate_index = 1;    // Layer I 32 kbit/s, Layer II 32 kbit/s
  int frequency = 2;        // 32 kHz
  int mode = 3;
  int mode_extension = 0;
  int emphasis = 0;
  int padding = 0;
  bool crc = false;
  bool wrong_crc = false;
  int alloc = 1;
  int coded = 1;
  uint32_t scf = 20;
  uint32_t sample = 1;
  int length = 0;  // bytes; 0: from the header (free format needs it)
};

// Bytes of the frame by its header (or spec.length).
int LengthOf(const FrameSpec& s);
// The frame, its CRC word right unless wrong_crc.
Bytes MakeFrame(const FrameSpec& s);
// n copies of the frame.
Bytes Frames(const FrameSpec& s, int n);
Bytes Join(std::initializer_list<Bytes> parts);

// Layer I, 32 kHz mono at 32 kbit/s: 48-byte frames.
FrameSpec LayerI();
// Layer II, 48 kHz mono at 32 kbit/s: table B.2c, 96-byte frames.
FrameSpec LayerII();
FrameSpec With(FrameSpec s, void (*change)(FrameSpec&));

}  // namespace frame_fixtures
