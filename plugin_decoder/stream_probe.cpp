#include "plugin_decoder/stream_probe.h"

#include <cstdio>
#include <deque>

#include "common/bit_stream.h"

namespace {

constexpr int16_t kProbeBufferBytes = 4096;

// Reads one stream byte; false once the data has run out (the byte that
// raised the end flag carries no data).
bool NextByte(BitStream& stream, uint8_t& byte) {
  byte = static_cast<uint8_t>(ReadBits(stream, 8));
  return StreamEnded(stream) == 0;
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
  for (uint64_t i = 0; i < offset && more; ++i) more = NextByte(stream, byte);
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
