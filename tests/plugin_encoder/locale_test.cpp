// The plug-ins in a host that has set a comma-decimal locale before loading
// them, as a desktop editor does: the encoder writes the same bytes and the
// decoder gives the same PCM as in a host that left the "C" locale.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin_encoder/loaded_encoder.h"
#include "support/test_support.h"
#include "velm_filter.h"

namespace {

using encoder_test::AsBytes;
using encoder_test::Encode;
using encoder_test::LoadedEncoder;

constexpr const char* kCommaLocale = "de_DE.UTF-8";

// The decoder's input exports from a copy of subdec.so.
struct LoadedDecoder {
  explicit LoadedDecoder(const std::string& path) {
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    open = reinterpret_cast<decltype(open)>(dlsym(library, "OPENFILTERINPUT"));
    read = reinterpret_cast<decltype(read)>(dlsym(library, "READFILTERINPUT"));
    close = reinterpret_cast<decltype(close)>(dlsym(library, "CLOSEFILTERINPUT"));
  }
  ~LoadedDecoder() {
    if (library != nullptr) dlclose(library);
  }
  std::vector<unsigned char> Decode(const std::string& stream) const {
    std::vector<unsigned char> pcm;
    int32_t rate = 0, buffer_size = 0;
    int16_t bits = 0, channels = 0;
    const uint16_t handle = open(stream.c_str(), &rate, &bits, &channels, 0, &buffer_size);
    if (handle == 0) return pcm;
    std::vector<unsigned char> block(4096);
    for (int32_t n; (n = read(handle, block.data(), 4096)) > 0;)
      pcm.insert(pcm.end(), block.begin(), block.begin() + n);
    close(handle);
    return pcm;
  }
  void* library = nullptr;
  decltype(&OPENFILTERINPUT) open = nullptr;
  decltype(&READFILTERINPUT) read = nullptr;
  decltype(&CLOSEFILTERINPUT) close = nullptr;
};

struct Outputs {
  std::vector<std::vector<unsigned char>> streams;
  std::vector<std::vector<unsigned char>> pcm;
};

// Both plug-ins copied into dir with the data file, loaded afresh (so that
// their tables are read under the locale in force), each configuration
// encoded and its stream decoded.
Outputs EncodeAndDecode(const test_support::TempDir& dir) {
  const std::string plugins = test_support::PluginDir();
  for (const char* name : {"subenc.so", "subdec.so", "MPEG.DAT"})
    std::filesystem::copy_file(plugins + "/" + name, dir.file(name));
  Outputs outputs;
  LoadedEncoder encoder(dir.file("subenc.so"));
  LoadedDecoder decoder(dir.file("subdec.so"));
  EXPECT_TRUE(encoder.loaded() && decoder.library != nullptr) << dlerror();
  if (!encoder.loaded() || decoder.library == nullptr) return outputs;

  struct Config {
    int32_t rate;
    uint32_t word;
  };
  // Both models (model 1's band tables, model 2's thresholds), both layers.
  const Config configs[] = {
      {44100, 0},
      {48000,
       VELM_OPT_LAYER1 | VELM_OPT_MODEL1 | VELM_OPT_JOINT_STEREO | (10u << VELM_OPT_BITRATE_SHIFT)},
      {32000, VELM_OPT_LAYER2 | VELM_OPT_MODEL1 | (9u << VELM_OPT_BITRATE_SHIFT)}};
  int n = 0;
  for (const Config& c : configs) {
    std::vector<int16_t> pcm = encoder_test::Sine(2, c.rate / 4, c.rate, 997.0, 0.4);
    uint32_t noise = 12345;
    for (int16_t& s : pcm) {
      noise = noise * 1103515245u + 12345u;
      s = static_cast<int16_t>(s + static_cast<int16_t>((noise >> 16) % 2001) - 1000);
    }
    const std::string stream = dir.file("out" + std::to_string(n++) + ".mp2");
    outputs.streams.push_back(
        Encode(encoder, stream, c.rate, 16, 2, AsBytes(pcm), 8192, c.word).file);
    outputs.pcm.push_back(decoder.Decode(stream));
  }
  EXPECT_EQ(encoder.debug_text(), "");
  return outputs;
}

// Sets the comma-decimal locale, made in dir with localedef when the system
// has not generated it.
bool SetCommaLocale(const test_support::TempDir& dir) {
  if (std::setlocale(LC_ALL, kCommaLocale) != nullptr) return true;
  // localedef may end with a warning status and still have made the locale;
  // whether setlocale takes it is what counts.
  const std::string command = "localedef -i de_DE -f UTF-8 '" + dir.file(kCommaLocale) + "' 2>&1";
  (void)std::system(command.c_str());
  setenv("LOCPATH", dir.path().c_str(), 1);
  return std::setlocale(LC_ALL, kCommaLocale) != nullptr;
}

TEST(HostLocale, CommaDecimalLocaleGivesTheSameStreamsAndPcm) {
  test_support::TempDir in_c, in_comma, locale_dir;
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  const Outputs reference = EncodeAndDecode(in_c);
  ASSERT_EQ(reference.streams.size(), 3u);

  ASSERT_TRUE(SetCommaLocale(locale_dir))
      << "cannot make " << kCommaLocale << " (the locales package: scripts/install-deps.sh)";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  ASSERT_EQ(std::strtod("0.5", nullptr), 0.0);  // what the C library makes of a point here
  const Outputs comma = EncodeAndDecode(in_comma);
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");

  ASSERT_EQ(comma.streams.size(), reference.streams.size());
  for (size_t i = 0; i < reference.streams.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "configuration " << i);
    ASSERT_GT(reference.streams[i].size(), 1000u);
    EXPECT_EQ(comma.streams[i], reference.streams[i]);
    // The decoded signal is not silence, and the same to the last bit.
    const std::vector<unsigned char>& pcm = reference.pcm[i];
    ASSERT_GT(pcm.size(), 10000u);
    int64_t energy = 0;
    for (size_t k = 0; k + 1 < pcm.size(); k += 2) {
      const int16_t v = static_cast<int16_t>(pcm[k] | (pcm[k + 1] << 8));
      energy += static_cast<int64_t>(v) * v;
    }
    EXPECT_GT(energy / static_cast<int64_t>(pcm.size() / 2), 1000000);
    EXPECT_EQ(comma.pcm[i], pcm);
  }
}

}  // namespace
