// The encoder test matrix: the configurations that the interoperability tests
// decode with the peers, that the hash manifest pins, and that the results
// report lists. Short signals keep the whole matrix fast.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "interop/interop_support.h"
#include "tools/signals/test_signals.h"

namespace interop {

// Encoder plus decoder delay in samples, as every peer encoder has it for
// Layer II; our Layer I filters 64 samples later (the carried samples of
// each frame). The delay tests measure both.
inline constexpr int kLayer2Delay = 481;
inline constexpr int kLayer1Delay = 545;

struct EncodeCase {
  std::string name;  // unique; letters, digits and '_' only
  int layer = 2;
  int model = 2;
  int32_t rate_hz = 44100;
  int channels = 2;
  bool joint = false;
  bool crc = false;
  int bits = 16;
  int bitrate_index = 10;
  int emphasis = 0;  // header value: 0 none, 1 50/15 us, 3 CCITT J.17
  bool copyright = false;
  bool original = true;
  test_signals::Kind signal = test_signals::Kind::kSine1k;
  double seconds = 0.5;
};

uint32_t OptionWordOf(const EncodeCase& c);
int KbpsOf(const EncodeCase& c);
// The header mode the frames must carry (joint-stereo outputs may carry 1 or 0).
int ExpectedMode(const EncodeCase& c);
// Sampling periods of the input.
int32_t PeriodsOf(const EncodeCase& c);
// Frames the output must hold: the input padded to whole frames.
int32_t ExpectedFrames(const EncodeCase& c);
// SNR that the decoded sound must reach against the input (see the .cpp for
// how the floors were chosen); a very low value means "no floor".
double SnrFloorDb(const EncodeCase& c);

// Every case of the matrix.
const std::vector<EncodeCase>& EncoderMatrix();
// Configurations that the encoder must refuse at the open (the Layer I stereo
// frame whose fixed fields exceed its length, free format, index 15).
const std::vector<EncodeCase>& RefusedCases();

// The input as the encoder takes it (16-bit, or 8-bit host bytes) and as it
// reads back (8-bit input widened).
struct CaseInput {
  std::vector<int16_t> source;       // what the encoder sees, 16-bit
  std::vector<unsigned char> bytes;  // what the host passes
};
CaseInput InputOf(const EncodeCase& c);

// Test names print as the case name.
void PrintTo(const EncodeCase& c, std::ostream* os);

// Encodes the case with subenc.so into `path`.
EncodeResult EncodeCaseWithPlugin(const EncodeCase& c, const std::string& path);

}  // namespace interop
