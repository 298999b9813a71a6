#include "plugin_decoder/stream_probe.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "common/bit_stream.h"

namespace {

constexpr int16_t kProbeBufferBytes = 4096;
// Bytes a probe keeps behind the latest offset looked at: more than a frame,
// so that the next frame's looks never go back before the window.
constexpr uint64_t kKeptBehind = 4096;

// Reads one stream byte; false once the data has run out (the byte that
// raised the end flag carries no data).
bool NextByte(BitStream& stream, uint8_t& byte) {
  byte = static_cast<uint8_t>(ReadBits(stream, 8));
  return StreamEnded(stream) == 0;
}

// Passes over count bytes as count NextByte calls would; false once the
// data has run out. The bytes between the current one and the kept bytes
// (or the end of the data) are passed over at once: reading them one by one
// would only count them and step down the buffer.
bool SkipBytes(BitStream& stream, uint64_t count) {
  uint8_t byte = 0;
  while (count > 0) {
    const int lowest = std::max<int>(stream.end_index, kBitStreamKeptBytes);
    const int run = stream.bits_left == 0 ? stream.byte_index - lowest : 0;
    if (run > 0) {
      const int n = static_cast<int>(std::min<uint64_t>(count, static_cast<uint64_t>(run)));
      stream.byte_index = static_cast<int16_t>(stream.byte_index - n);
      stream.total_bits += 8 * static_cast<uint64_t>(n);
      count -= static_cast<uint64_t>(n);
      continue;
    }
    if (!NextByte(stream, byte)) return false;
    --count;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> ReadStreamBytes(const char* file_name, uint64_t offset, size_t count) {
  std::vector<uint8_t> bytes;
  BitStream stream{};
  BitStreamOpen(stream, file_name, kProbeBufferBytes);
  if (!BitStreamUsable(stream)) {
    BitStreamClose(stream);
    return bytes;
  }
  uint8_t byte = 0;
  bool more = true;
  more = SkipBytes(stream, offset);
  bytes.reserve(count);
  while (more && bytes.size() < count) {
    more = NextByte(stream, byte);
    if (more) bytes.push_back(byte);
  }
  BitStreamClose(stream);
  return bytes;
}

std::vector<uint8_t> ReadStreamTail(const char* file_name, bool hex_text, size_t tail_size,
                                    uint64_t* stream_size) {
  std::vector<uint8_t> tail;
  *stream_size = 0;
  if (!hex_text) {
    FILE* file = std::fopen(file_name, "rb");
    if (file == nullptr) return tail;
    if (std::fseek(file, 0, SEEK_END) == 0) {
      const long length = std::ftell(file);
      if (length > 0) {
        const long start = length > static_cast<long>(tail_size) ? length - static_cast<long>(tail_size) : 0;
        if (std::fseek(file, start, SEEK_SET) == 0) {
          tail.resize(static_cast<size_t>(length - start));
          tail.resize(std::fread(tail.data(), 1, tail.size(), file));
          *stream_size = static_cast<uint64_t>(start) + tail.size();
        }
      }
    }
    std::fclose(file);
    return tail;
  }
  // Hexadecimal text: two digits a byte, line ends and the mark 26 between
  // them skipped; the stream bytes are known only by reading them all.
  FILE* file = std::fopen(file_name, "rb");
  if (file == nullptr) return tail;
  std::deque<uint8_t> last;
  int high = -1;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      continue;
    if (high < 0) {
      high = digit;
      continue;
    }
    ++*stream_size;
    last.push_back(static_cast<uint8_t>(high * 16 + digit));
    if (last.size() > tail_size) last.pop_front();
    high = -1;
  }
  std::fclose(file);
  tail.assign(last.begin(), last.end());
  return tail;
}

void CloseProbe(StreamProbe& probe) {
  if (probe.open) BitStreamClose(probe.stream);
  probe.stream = BitStream{};
  probe.open = false;
  probe.base = 0;
  probe.window.clear();
  probe.window.shrink_to_fit();
}

size_t ProbeBytes(StreamProbe& probe, const char* file_name, uint64_t offset, size_t count,
                  uint64_t limit, const uint8_t** data) {
  *data = nullptr;
  if (offset >= limit || count == 0) return 0;
  const uint64_t end = std::min<uint64_t>(offset + count, limit);
  if (probe.open && offset < probe.base) CloseProbe(probe);
  if (!probe.open) {
    BitStreamOpen(probe.stream, file_name, kProbeBufferBytes);
    if (!BitStreamUsable(probe.stream)) {
      BitStreamClose(probe.stream);
      probe.stream = BitStream{};
      return 0;
    }
    probe.open = true;
  }
  // The window holds base .. read - 1; what lies far behind offset goes.
  uint64_t read = probe.base + probe.window.size();
  const uint64_t keep_from = offset > kKeptBehind ? offset - kKeptBehind : 0;
  if (keep_from > probe.base) {
    const uint64_t drop = std::min<uint64_t>(keep_from, read) - probe.base;
    probe.window.erase(probe.window.begin(), probe.window.begin() + static_cast<long>(drop));
    probe.base += drop;
  }
  // Bytes before keep_from are read past; the window's limit is the data's
  // end, so the end flag of the last bytes is not needed.
  for (; read < keep_from; ++read) (void)ReadBits(probe.stream, 8);
  if (probe.window.empty()) probe.base = read;
  for (; read < end; ++read) probe.window.push_back(static_cast<uint8_t>(ReadBits(probe.stream, 8)));
  *data = probe.window.data() + (offset - probe.base);
  return static_cast<size_t>(end - offset);
}
