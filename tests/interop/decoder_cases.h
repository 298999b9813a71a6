// Streams for the decoder comparison: made by twolame, ffmpeg's mp2 encoder,
// mjpegtools' mp2enc and our own encoder, plus spliced streams that switch
// between stereo and joint stereo from frame to frame. Each is decoded by
// subdec.so and by mpg123 and ffmpeg's float decoders, and the PCM compared.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "interop/interop_support.h"
#include "tools/signals/test_signals.h"

namespace interop {

// Our decoder truncates towards zero; the float decoders give the value
// before rounding. Their difference stays below 1 LSB apart from the float
// decoders' own error: mpg123's 32-bit float output is within this slack of
// the exact value. ffmpeg's float synthesis runs in single precision and
// strays further (up to about 0.15 LSB), so against ffmpeg the slack grows
// by ffmpeg's measured distance from mpg123 on the same stream.
inline constexpr double kDecodeSlackLsb = 0.02;
// Truncation towards zero of a uniformly spread fraction gives sqrt(1/3) =
// 0.577 LSB RMS; a decoder that rounded would give 0.29, one with an offset
// or a wrong sample far more.
inline constexpr double kDecodeRmsLimitLsb = 0.7;

enum class StreamSource { kTwolame, kFfmpeg, kMp2enc, kOurs, kSpliced };

struct DecodeCase {
  std::string name;
  StreamSource source = StreamSource::kTwolame;
  int layer = 2;
  int32_t rate_hz = 44100;
  char mode = 's';  // 'm' mono, 's' stereo, 'j' joint stereo, 'd' dual channel
  bool crc = false;
  int kbps = 192;
  int model = 2;  // psychoacoustic model of twolame or our encoder
  test_signals::Kind signal = test_signals::Kind::kVaried;
  double seconds = 1.0;
  int channels() const { return mode == 'm' ? 1 : 2; }
};

const std::vector<DecodeCase>& DecoderCases();
void PrintTo(const DecodeCase& c, std::ostream* os);
const char* SourceName(StreamSource source);

struct MadeStream {
  bool ok = false;
  std::string diagnostics;
  bool switches_mode = false;                       // frames of both stereo and joint stereo
  bool has_mode[4] = {false, false, false, false};  // header modes met in the frames
  size_t frames = 0;                                // whole frames in the stream
};
// Writes the case's stream to `path`.
MadeStream MakeStream(const DecodeCase& c, const std::string& path);

struct DecodeComparison {
  MadeStream made;
  PluginDecode ours;
  PeerDecode mpg123;
  PeerDecode ffmpeg;  // not run for mode-switching streams
  bool ffmpeg_run = false;
  Difference vs_mpg123, vs_ffmpeg;
  Difference ffmpeg_vs_mpg123;  // the float decoders' own disagreement
};
// Makes the stream in `dir` and decodes it with all three decoders.
DecodeComparison CompareDecoders(const DecodeCase& c, const std::string& dir);

}  // namespace interop
