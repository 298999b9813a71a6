#include "host/stream_probe.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// How far into the file (past a tag) the first header is looked for.
constexpr size_t kSearchBytes = 65536;

struct Version {
  const char* name;
  int rates[3];  // sampling_frequency 0..2, Hz
};
// By the two version bits of the header: 0 MPEG 2.5, 2 MPEG-2, 3 MPEG-1.
constexpr Version kMpeg25 = {"MPEG 2.5", {11025, 12000, 8000}};
constexpr Version kMpeg2 = {"MPEG-2", {22050, 24000, 16000}};
constexpr Version kMpeg1 = {"MPEG-1", {44100, 48000, 32000}};

// The size of an ID3v2 tag at the start (header, body, footer), or 0.
size_t Id3v2Size(const std::vector<unsigned char>& bytes) {
  if (bytes.size() < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return 0;
  size_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if ((bytes[static_cast<size_t>(i)] & 0x80) != 0) return 0;
    size = size << 7 | bytes[static_cast<size_t>(i)];
  }
  return 10 + size + ((bytes[5] & 0x10) != 0 ? 10 : 0);
}

}  // namespace

std::string DescribeUnsupportedStream(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  std::vector<unsigned char> head(10);
  size_t got = std::fread(head.data(), 1, head.size(), file);
  head.resize(got);
  size_t skip = Id3v2Size(head);
  std::vector<unsigned char> bytes(kSearchBytes);
  bool placed = std::fseek(file, static_cast<long>(skip), SEEK_SET) == 0;
  got = placed ? std::fread(bytes.data(), 1, bytes.size(), file) : 0;
  std::fclose(file);
  bytes.resize(got);
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    // 11 sync bits, then version, layer, protection; bitrate index 1..14,
    // a sampling frequency that exists.
    if (bytes[i] != 0xFF || (bytes[i + 1] & 0xE0) != 0xE0) continue;
    int version = (bytes[i + 1] >> 3) & 3;
    int layer_bits = (bytes[i + 1] >> 1) & 3;
    int bitrate_index = bytes[i + 2] >> 4;
    int frequency = (bytes[i + 2] >> 2) & 3;
    if (version == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 ||
        frequency == 3)
      continue;
    const Version& v = version == 3 ? kMpeg1 : version == 2 ? kMpeg2 : kMpeg25;
    int layer = 4 - layer_bits;
    std::string what = std::string("an ") + v.name + " Layer " +
                       (layer == 1 ? "I" : layer == 2 ? "II" : "III (MP3)") + " stream at " +
                       std::to_string(v.rates[frequency]) + " Hz";
    if (layer != 3 && version == 3) return {};  // a kind the decoder takes
    return what + ": not supported; the decoder takes MPEG-1 Layer I and II (32, 44.1 and 48 kHz)";
  }
  return {};
}
