#include "plugin_encoder/loaded_encoder.h"

#include <cstdio>

#include "support/test_support.h"

namespace encoder_test {

namespace {
std::string g_debug_text;
void CollectDebug(const char* text) { g_debug_text += text; }
}  // namespace

LoadedEncoder::LoadedEncoder(const std::string& path) {
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) return;
  open = reinterpret_cast<decltype(open)>(dlsym(library_, "OPENFILTEROUTPUT"));
  write = reinterpret_cast<decltype(write)>(dlsym(library_, "WRITEFILTEROUTPUT"));
  close = reinterpret_cast<decltype(close)>(dlsym(library_, "CLOSEFILTEROUTPUT"));
  file_size = reinterpret_cast<decltype(file_size)>(dlsym(library_, "FILTERGETFILESIZE"));
  blocks_in_use = reinterpret_cast<decltype(blocks_in_use)>(dlsym(library_, "PlatformBlocksInUse"));
  set_sink_ = reinterpret_cast<decltype(set_sink_)>(dlsym(library_, "PlatformSetDebugSink"));
  if (!open || !write || !close || !file_size || !blocks_in_use || !set_sink_) {
    dlclose(library_);
    library_ = nullptr;
    return;
  }
  g_debug_text.clear();
  set_sink_(&CollectDebug);
}

LoadedEncoder::~LoadedEncoder() {
  if (library_ == nullptr) return;
  set_sink_(nullptr);
  dlclose(library_);
}

const std::string& LoadedEncoder::debug_text() const { return g_debug_text; }
void LoadedEncoder::clear_debug_text() { g_debug_text.clear(); }

std::string BuiltPluginPath() { return test_support::PluginDir() + "/subenc.so"; }

std::vector<int16_t> Sine(int channels, int frames, double rate, double hz, double amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(channels) * frames);
  const double pi = 3.14159265358979323846;
  for (int n = 0; n < frames; ++n)
    for (int c = 0; c < channels; ++c)
      out[static_cast<size_t>(n) * channels + c] = static_cast<int16_t>(
          std::lround(32767.0 * amplitude * std::sin(2 * pi * hz * n / rate + c * pi / 2)));
  return out;
}

std::vector<unsigned char> AsBytes(const std::vector<int16_t>& samples) {
  std::vector<unsigned char> bytes(2 * samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    bytes[2 * i] = static_cast<unsigned char>(samples[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>((static_cast<uint16_t>(samples[i]) >> 8) & 0xFF);
  }
  return bytes;
}

EncodeResult Encode(LoadedEncoder& encoder, const std::string& path, int32_t rate, int16_t bits,
                    int16_t channels, const std::vector<unsigned char>& data, size_t block_bytes,
                    uint32_t option_word, int32_t announced) {
  EncodeResult result;
  int32_t buffer_size = 0;
  const int32_t size = announced >= 0 ? announced : static_cast<int32_t>(data.size());
  result.handle = encoder.open(path.c_str(), rate, bits, channels, size, &buffer_size, option_word);
  if (result.handle == 0) return result;
  for (size_t at = 0; at < data.size(); at += block_bytes) {
    const size_t n = data.size() - at < block_bytes ? data.size() - at : block_bytes;
    result.write_results.push_back(
        encoder.write(result.handle, data.data() + at, static_cast<int32_t>(n)));
  }
  encoder.close(result.handle);
  result.file = test_support::ReadFileBytes(path);
  return result;
}

FrameWalk WalkFrames(const std::vector<unsigned char>& file) {
  static const int kLayer1[15] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
  static const int kLayer2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  static const double kRate[3] = {44.1, 48.0, 32.0};
  FrameWalk walk;
  size_t at = 0;
  while (at + 4 <= file.size()) {
    if (file[at] != 0xFF || (file[at + 1] & 0xF0) != 0xF0) break;
    const int layer = 4 - ((file[at + 1] >> 1) & 3);
    const int index = file[at + 2] >> 4;
    const int sf = (file[at + 2] >> 2) & 3;
    const int pad = (file[at + 2] >> 1) & 1;
    if (index == 0 || index == 15 || sf == 3 || (layer != 1 && layer != 2)) {
      walk.ok = false;
      return walk;
    }
    size_t length;
    if (layer == 1)
      length = 4 * (static_cast<size_t>((kLayer1[index] / 32.0) * (384 / kRate[sf])) + pad);
    else
      length = static_cast<size_t>((kLayer2[index] / 8.0) * (1152 / kRate[sf])) + pad;
    walk.starts.push_back(at);
    walk.padding.push_back(pad);
    at += length;
  }
  walk.end = at;
  if (at > file.size()) walk.ok = false;
  return walk;
}

}  // namespace encoder_test
