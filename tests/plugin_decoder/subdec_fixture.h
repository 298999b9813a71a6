// The built subdec.so loaded with the dynamic loader, streams to feed it:
// frames assembled here bit by bit and streams of Debian's twolame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/frame_header.h"
#include "support/test_support.h"
#include "velm_filter.h"

namespace subdec_test {

// One loaded copy of the plug-in (the build's, or a copy at another path).
struct Subdec {
  explicit Subdec(const std::string& path = test_support::PluginDir() + "/subdec.so");
  ~Subdec();
  Subdec(const Subdec&) = delete;
  Subdec& operator=(const Subdec&) = delete;

  void* library = nullptr;
  decltype(&QUERYVELMFILTER) query = nullptr;
  decltype(&FILTERUNDERSTANDSFORMAT) understands = nullptr;
  decltype(&OPENFILTERINPUT) open = nullptr;
  decltype(&READFILTERINPUT) read = nullptr;
  decltype(&CLOSEFILTERINPUT) close = nullptr;
  decltype(&FILTERGETFILESIZE) file_size = nullptr;
  decltype(&FILTEROPTIONS) options = nullptr;
  decltype(&FILTEROPTIONSSTRING) options_text = nullptr;
  decltype(&OPENFILTEROUTPUT) open_output = nullptr;
  decltype(&WRITEFILTEROUTPUT) write_output = nullptr;
  decltype(&CLOSEFILTEROUTPUT) close_output = nullptr;
  decltype(&FILTERCANWRITESPECIAL) can_write_special = nullptr;
  decltype(&FILTERCANREADSPECIAL) can_read_special = nullptr;
  decltype(&FILTERWRITESPECIAL) write_special = nullptr;
  decltype(&FILTERREADSPECIAL) read_special = nullptr;
  decltype(&PlatformBlocksInUse) blocks_in_use = nullptr;
  decltype(&PlatformSetDebugSink) set_debug_sink = nullptr;
  decltype(&PlatformDecoderStats) stats = nullptr;
};

// What an open reported, and the PCM of reading the input to its end.
// What an open reported: the handle (0: refused) and the format it wrote
// (each field starts at 0).
struct Opened {
  uint16_t handle = 0;
  int32_t sample_rate = 0;
  int16_t bits = 0;
  int16_t channels = 0;
  int32_t buffer_size = 0;
};
// Opens path with the plug-in's OPENFILTERINPUT.
Opened Open(Subdec& dec, const std::string& path);

struct Decoded {
  uint16_t handle = 0;
  int32_t sample_rate = 0;
  int16_t bits = 0;
  int16_t channels = 0;
  int32_t buffer_size = 0;
  int32_t estimated_size = 0;
  uint32_t option_word = 0;
  std::string options_text;
  std::vector<int16_t> pcm;
  std::vector<int32_t> reads;  // result of every read, the final 0 included
  DecoderStats stats{};
};
// Opens, reads in requests of chunk bytes until a read gives 0, closes.
Decoded DecodeFile(Subdec& dec, const std::string& path, int32_t chunk = 4096);

// ---- Assembled frames ----------------------------------------------------------

// A header with the fields of a first frame; the rest defaults to a stereo
// Layer II frame at 192 kbit/s and 44.1 kHz, no CRC.
FrameHeader Header(int layer = 2, int bitrate_index = 10, int sampling_frequency = 0,
                   int mode = 0, bool crc = false);
// Frame length in bytes for the header (0 for free format and invalid fields).
int FrameLength(const FrameHeader& h);
// A frame whose allocations are all zero (silence), with a correct CRC word
// when the header asks for one; length bytes long, or FrameLength(h).
std::vector<uint8_t> SilentFrame(const FrameHeader& h, int length = 0);
// The four header bytes of h.
std::vector<uint8_t> HeaderBytes(const FrameHeader& h);

// ---- Peer streams ----------------------------------------------------------------

// A 16-bit PCM test signal: tones and noise, channels interleaved.
std::vector<int16_t> TestSignal(int sample_rate, int channels, double seconds, uint32_t seed = 1);
// WAV file of the signal.
void WriteWav(const std::string& path, const std::vector<int16_t>& pcm, int sample_rate,
              int channels);
// Encodes the signal with twolame (extra arguments as given); empty on failure.
std::vector<uint8_t> Twolame(const test_support::TempDir& dir, const std::string& arguments,
                             int sample_rate = 44100, int channels = 2, double seconds = 1.0,
                             uint32_t seed = 1);
// Encodes the signal with mjpegtools' mp2enc (Layer 1 or 2, a bitrate in
// kbit/s); empty on failure.
std::vector<uint8_t> Mp2enc(const test_support::TempDir& dir, int layer, int kbps, int sample_rate,
                            int channels, double seconds = 1.0, uint32_t seed = 1);
// The PCM mpg123 decodes from the file (interleaved); false when it fails.
bool Mpg123(const test_support::TempDir& dir, const std::string& path, std::vector<int16_t>& pcm);
// The PCM madplay decodes from the file (interleaved); false when it fails.
bool Madplay(const test_support::TempDir& dir, const std::string& path, std::vector<int16_t>& pcm);
// Byte offsets of the frames of a stream of constant-layout frames, found by
// header length (padding honoured); stops at the first byte that is no header.
std::vector<size_t> FrameOffsets(const std::vector<uint8_t>& stream);
// The stream as hexadecimal text in lines of 64 digits.
std::string HexText(const std::vector<uint8_t>& stream);
// Interleaved 16-bit samples from raw little-endian bytes.
std::vector<int16_t> Samples(const std::vector<unsigned char>& bytes);

}  // namespace subdec_test
