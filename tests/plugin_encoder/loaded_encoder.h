// subenc.so loaded with the dynamic loader, as a host loads it, with its
// exports resolved and its debug output collected.
#pragma once

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "velm_filter.h"

namespace encoder_test {

class LoadedEncoder {
 public:
  explicit LoadedEncoder(const std::string& path);
  ~LoadedEncoder();
  LoadedEncoder(const LoadedEncoder&) = delete;
  LoadedEncoder& operator=(const LoadedEncoder&) = delete;

  bool loaded() const { return library_ != nullptr; }
  const std::string& debug_text() const;
  void clear_debug_text();

  decltype(&OPENFILTEROUTPUT) open = nullptr;
  decltype(&WRITEFILTEROUTPUT) write = nullptr;
  decltype(&CLOSEFILTEROUTPUT) close = nullptr;
  decltype(&FILTERGETFILESIZE) file_size = nullptr;
  decltype(&PlatformBlocksInUse) blocks_in_use = nullptr;

 private:
  void* library_ = nullptr;
  decltype(&PlatformSetDebugSink) set_sink_ = nullptr;
};

// The plug-in of this build.
std::string BuiltPluginPath();

// Interleaved 16-bit PCM: a sine of frequency hz at amplitude (of full
// scale) in every channel, channel c shifted by c quarter periods.
std::vector<int16_t> Sine(int channels, int frames, double rate, double hz, double amplitude);
std::vector<unsigned char> AsBytes(const std::vector<int16_t>& samples);

// One output from open to close, fed in blocks of block_bytes; the results
// of every write, and the output file's bytes.
struct EncodeResult {
  uint16_t handle = 0;
  std::vector<int32_t> write_results;
  std::vector<unsigned char> file;
};
EncodeResult Encode(LoadedEncoder& encoder, const std::string& path, int32_t rate, int16_t bits,
                    int16_t channels, const std::vector<unsigned char>& data, size_t block_bytes,
                    uint32_t option_word, int32_t announced = -1);

// Frame walk of a stream: the start of every frame, by the lengths its
// headers give; false when a header is missing where a frame should start.
struct FrameWalk {
  std::vector<size_t> starts;
  std::vector<int> padding;
  size_t end = 0;  // offset after the last frame
  bool ok = true;
};
FrameWalk WalkFrames(const std::vector<unsigned char>& file);

}  // namespace encoder_test
