#include "host/stream_probe.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

constexpr int kLayerIKbps[15] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr int kLayerIIKbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int kRates[3] = {44100, 48000, 32000};

// Length of the MPEG-1 Layer I/II frame whose header starts at p, or 0 when
// there is none (or it is free format, whose length the header does not say).
size_t FrameLength(const unsigned char* p) {
  if (p[0] != 0xFF || (p[1] & 0xF8) != 0xF8) return 0;
  int layer_bits = (p[1] >> 1) & 3;
  int index = p[2] >> 4;
  int frequency = (p[2] >> 2) & 3;
  int padding = (p[2] >> 1) & 1;
  if ((layer_bits != 3 && layer_bits != 2) || index == 0 || index == 15 || frequency == 3) return 0;
  if (layer_bits == 3)
    return static_cast<size_t>((12 * kLayerIKbps[index] * 1000 / kRates[frequency] + padding) * 4);
  return static_cast<size_t>(144 * kLayerIIKbps[index] * 1000 / kRates[frequency] + padding);
}

// A frame at i that another header follows, or only zero bytes (or too few
// for a header) up to the end.
bool FrameAt(const unsigned char* bytes, size_t i, size_t end) {
  if (i + 4 > end) return false;
  size_t length = FrameLength(&bytes[i]);
  if (length == 0 || i + length > end) return false;
  size_t next = i + length;
  if (end - next < 4 || FrameLength(&bytes[next]) != 0) return true;
  for (size_t k = next; k < end; ++k)
    if (bytes[k] != 0) return false;
  return true;
}

void CountOutside(const unsigned char* bytes, size_t from, size_t to, StreamLayout& layout) {
  bool damaged = false;
  for (size_t k = from; k < to; ++k) {
    if (bytes[k] == 0) {
      ++layout.padding_bytes;
    } else {
      ++layout.damaged_bytes;
      damaged = true;
    }
  }
  if (damaged) ++layout.damaged_places;
}

}  // namespace

StreamLayout WalkStream(const std::string& path) {
  StreamLayout layout;
  // Mapped, not read: a stream of any length is walked without holding it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return layout;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
    close(fd);
    return layout;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return layout;
  const unsigned char* bytes = static_cast<const unsigned char*>(mapped);
  std::vector<unsigned char> head(bytes, bytes + (size < 10 ? size : 10));
  size_t start = Id3v2Size(head);
  if (start > size) start = size;
  size_t end = size;
  if (end >= start + 128 && bytes[end - 128] == 'T' && bytes[end - 127] == 'A' &&
      bytes[end - 126] == 'G') {
    end -= 128;
    layout.id3v1_bytes = 128;
  }
  layout.id3v2_bytes = static_cast<int64_t>(start);
  size_t i = start;
  bool in_sync = false;  // i is where the frame before ended
  while (i < end) {
    // In step one header is enough; finding the step again takes two.
    size_t length = i + 4 <= end ? FrameLength(&bytes[i]) : 0;
    if ((in_sync && length != 0 && i + length <= end) || FrameAt(bytes, i, end)) {
      ++layout.frames;
      i += length;
      in_sync = true;
      continue;
    }
    in_sync = false;
    size_t next = i + 1;
    while (next < end && !FrameAt(bytes, next, end)) ++next;
    CountOutside(bytes, i, next, layout);
    i = next;
  }
  munmap(mapped, size);
  layout.walked = layout.frames > 0;
  return layout;
}

std::string DescribeRefusedStream(const std::string& path, const std::string& table_file) {
  std::string unsupported = DescribeUnsupportedStream(path);
  if (!unsupported.empty()) return unsupported;
  const StreamLayout layout = WalkStream(path);
  if (layout.walked && layout.frames > 0)
    return "the decoder refused it, though it holds MPEG-1 Layer I/II frames (-v shows the "
           "plug-in's messages; check its table file " +
           table_file + ")";
  return "not an MPEG audio Layer I or II stream (the decoder cannot open it)";
}
