// Bit stream of ISO/IEC 11172-3 frames: bits most significant first, through
// a buffer that runs from its last byte towards index 0.
#include "common/bit_stream.h"

#include <algorithm>
#include <cstring>

#include "common/named_buffer.h"
#include "platform/platform.h"
#include "common/messages.h"

namespace {

// The writer keeps this many complete bytes when a full buffer is flushed,
// and the reader refills when fewer than this many unread bytes remain.
constexpr int16_t kKeptBytes = kBitStreamKeptBytes;
// Smallest buffer that leaves room beside the kept bytes.
constexpr int16_t kMinBufferSize = 2 * kKeptBytes;

void ClearStream(BitStream& stream) {
  stream.file = nullptr;
  stream.buffer = nullptr;
  stream.buffer_size = 0;
  stream.total_bits = 0;
  stream.byte_index = 0;
  stream.bits_left = 0;
  stream.end_index = 0;
  stream.end_of_stream = 0;
  stream.hex_text = 0;
}

void CountMessage(int16_t count) {
  if (count > 32) DebugFormat(MessageText(CommonMessage::kTooManyBits), 32);
}

bool HexTextByte(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == 10 || c == 13 || c == 26;
}

int HexDigit(int c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Turns bytes p[0..n-1] round, eight at a time from both ends.
void ReverseBytes(uint8_t* p, size_t n) {
  size_t i = 0, j = n;
  for (; j - i >= 16; i += 8, j -= 8) {
    uint64_t front, back;
    std::memcpy(&front, p + i, 8);
    std::memcpy(&back, p + j - 8, 8);
    front = __builtin_bswap64(front);
    back = __builtin_bswap64(back);
    std::memcpy(p + i, &back, 8);
    std::memcpy(p + j - 8, &front, 8);
  }
  std::reverse(p + i, p + j);
}

// Writes bytes buffer_size-1 .. keep to the file, then moves the bytes
// keep-1 .. 0 to the top of the buffer, where they precede what follows.
void Flush(BitStream& stream, int16_t keep) {
  const int16_t size = stream.buffer_size;
  // In stream order, through a block per write: the bytes i-n+1..i copied
  // and turned round.
  uint8_t block[1024];
  for (int i = size - 1; i >= keep;) {
    const size_t left = static_cast<size_t>(i - keep + 1);
    const size_t n = left < sizeof block ? left : sizeof block;
    std::memcpy(block, stream.buffer + i - static_cast<int>(n) + 1, n);
    ReverseBytes(block, n);
    std::fwrite(block, 1, n, stream.file);
    i -= static_cast<int>(n);
  }
  if (keep > 0) std::memmove(stream.buffer + size - keep, stream.buffer, static_cast<size_t>(keep));
  stream.byte_index = static_cast<int16_t>(size - keep - 1);
  stream.bits_left = 8;
}

// One byte of the file: binary, or two hexadecimal digits with line ends and
// the mark 26 skipped. -1 when the data ends: at the end of the file, at any
// character that is not allowed (the file changed after it was checked), or
// after a lone last digit, which is dropped.
int ReadStreamByte(BitStream& stream) {
  if (!stream.hex_text) {
    int c = std::fgetc(stream.file);
    return c == EOF ? -1 : c;
  }
  int value = 0;
  int digits = 0;
  while (digits < 2) {
    int c = std::fgetc(stream.file);
    if (c == EOF) return -1;
    if (c == 10 || c == 13 || c == 26) continue;
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return -1;
    value = value * 16 + HexDigit(c);
    ++digits;
  }
  return value;
}

// Fills indexes f down to 0. When the data ends at index f, that index and
// everything below it hold no data and are set to 0, so a reader that goes
// on after the end sees zeros, never stale bytes that might look like a
// sync word.
void Refill(BitStream& stream, int f) {
  if (!stream.hex_text && f >= 0 && stream.end_index == 0) {
    // Binary: indexes 0..f in one read, turned round so that they run
    // downwards from f.
    const size_t want = static_cast<size_t>(f) + 1;
    const size_t got = std::fread(stream.buffer, 1, want, stream.file);
    ReverseBytes(stream.buffer, got);
    if (got == want) return;
    std::memmove(stream.buffer + want - got, stream.buffer, got);
    f -= static_cast<int>(got);
    stream.end_index = static_cast<int16_t>(f);
    std::memset(stream.buffer, 0, static_cast<size_t>(f) + 1);
    return;
  }
  while (f >= 0 && stream.end_index == 0) {
    int byte = ReadStreamByte(stream);
    if (byte < 0) {
      stream.end_index = static_cast<int16_t>(f);
      std::memset(stream.buffer, 0, static_cast<size_t>(f) + 1);
      return;
    }
    stream.buffer[f] = static_cast<uint8_t>(byte);
    --f;
  }
}

// Makes the next byte current.
void NextByte(BitStream& stream) {
  stream.bits_left = 8;
  --stream.byte_index;
  if (stream.byte_index >= kKeptBytes && stream.byte_index >= stream.end_index) return;
  if (stream.end_index != 0) {
    stream.end_of_stream = 1;
    // The bytes at end_index and below are zeros; stay inside the buffer.
    if (stream.byte_index < 0) stream.byte_index = 0;
    return;
  }
  // Unread bytes byte_index..0 (none at the first read, when byte_index is
  // -1) go to the top of the buffer; the file fills what lies below them.
  const int16_t size = stream.buffer_size;
  const int unread = stream.byte_index + 1;
  if (unread > 0)
    std::memmove(stream.buffer + size - unread, stream.buffer, static_cast<size_t>(unread));
  Refill(stream, size - stream.byte_index - 2);
  stream.byte_index = static_cast<int16_t>(size - 1);
}

}  // namespace

bool BitStreamUsable(const BitStream& stream) {
  return stream.file != nullptr && stream.buffer != nullptr;
}

void BitStreamCreate(BitStream& stream, const char* file_name, int16_t buffer_size) {
  ClearStream(stream);
  // The buffer is taken before the file is created, so that a stream that
  // cannot have one leaves an existing file of that name as it was.
  if (buffer_size >= kMinBufferSize)
    stream.buffer =
        static_cast<uint8_t*>(AllocBuffer(static_cast<uint32_t>(buffer_size), "buffer"));
  if (stream.buffer == nullptr) return;
  stream.file = file_name != nullptr ? std::fopen(file_name, "wb") : nullptr;
  if (stream.file == nullptr) {
    DebugFormat(MessageText(CommonMessage::kCannotCreate), file_name != nullptr ? file_name : "");
    FreeBuffer(stream.buffer);
    return;
  }
  stream.buffer_size = buffer_size;
  stream.byte_index = static_cast<int16_t>(buffer_size - 1);
  stream.bits_left = 8;
}

void BitStreamOpen(BitStream& stream, const char* file_name, int16_t buffer_size) {
  ClearStream(stream);
  FILE* probe = file_name != nullptr ? std::fopen(file_name, "rb") : nullptr;
  if (probe == nullptr) {
    DebugFormat(MessageText(CommonMessage::kCannotFind), file_name != nullptr ? file_name : "");
    return;
  }
  int c;
  bool hex = true;
  while ((c = std::fgetc(probe)) != EOF) {
    if (!HexTextByte(c)) {
      hex = false;
      break;
    }
  }
  std::fclose(probe);
  stream.hex_text = hex ? 1 : 0;

  stream.file = std::fopen(file_name, "rb");
  if (stream.file == nullptr) {
    DebugFormat(MessageText(CommonMessage::kCannotFind), file_name);
    return;
  }
  if (buffer_size >= kMinBufferSize) {
    stream.buffer =
        static_cast<uint8_t*>(AllocBuffer(static_cast<uint32_t>(buffer_size), "buffer"));
  }
  if (stream.buffer == nullptr) {
    std::fclose(stream.file);
    stream.file = nullptr;
    return;
  }
  stream.buffer_size = buffer_size;
}

void BitStreamFinish(BitStream& stream) {
  if (BitStreamUsable(stream)) {
    // Keeping byte_index bytes writes every complete byte and the current
    // one, whose unused low bits are 0.
    Flush(stream, stream.byte_index);
  }
  if (stream.file != nullptr) std::fclose(stream.file);
  stream.file = nullptr;
  FreeBuffer(stream.buffer);
}

void BitStreamClose(BitStream& stream) {
  if (stream.file != nullptr) std::fclose(stream.file);
  stream.file = nullptr;
  FreeBuffer(stream.buffer);
}

void WriteBitsStepwise(BitStream& stream, uint16_t value, int16_t count) {
  CountMessage(count);
  if (!BitStreamUsable(stream) || count <= 0) return;
  stream.total_bits += static_cast<uint64_t>(count);
  int n = count;
  while (n > 0) {
    int k = stream.bits_left < n ? stream.bits_left : n;
    int shift = n - k;
    // A count above 16 puts zeros in front of the 16-bit value.
    uint32_t bits = shift >= 16 ? 0u : (static_cast<uint32_t>(value) >> shift) & ((1u << k) - 1u);
    stream.buffer[stream.byte_index] |= static_cast<uint8_t>(bits << (stream.bits_left - k));
    stream.bits_left = static_cast<int16_t>(stream.bits_left - k);
    n -= k;
    if (stream.bits_left == 0) {
      stream.bits_left = 8;
      --stream.byte_index;
      if (stream.byte_index < 0) Flush(stream, kKeptBytes);
      stream.buffer[stream.byte_index] = 0;
    }
  }
}

void WriteBit(BitStream& stream, int16_t bit) {
  WriteBits(stream, static_cast<uint16_t>(bit & 1), 1);
}

uint32_t ReadBitsStepwise(BitStream& stream, int16_t count) {
  CountMessage(count);
  if (!BitStreamUsable(stream)) {
    stream.end_of_stream = 1;
    return 0;
  }
  if (count <= 0) return 0;
  stream.total_bits += static_cast<uint64_t>(count);
  uint32_t result = 0;
  int n = count;
  while (n > 0) {
    if (stream.bits_left == 0) NextByte(stream);
    int k = stream.bits_left < n ? stream.bits_left : n;
    uint32_t byte = stream.buffer[stream.byte_index];
    uint32_t bits = (byte >> (stream.bits_left - k)) & ((1u << k) - 1u);
    // Bits beyond the 32 of the result are dropped.
    if (n - k < 32) result |= bits << (n - k);
    stream.bits_left = static_cast<int16_t>(stream.bits_left - k);
    n -= k;
  }
  return result;
}

uint32_t ReadBit(BitStream& stream) { return ReadBits(stream, 1); }

uint64_t BitsTransferred(const BitStream& stream) { return stream.total_bits; }

int16_t StreamEnded(const BitStream& stream) { return stream.end_of_stream; }

int16_t FindSyncWord(BitStream& stream, uint32_t pattern, int16_t width) {
  if (!BitStreamUsable(stream)) {
    stream.end_of_stream = 1;
    return 0;
  }
  const uint64_t misalign = stream.total_bits % 8u;
  if (misalign != 0) ReadBits(stream, static_cast<int16_t>(8u - misalign));
  uint32_t mask = width <= 0 ? 0u : width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
  uint32_t v = ReadBits(stream, width);
  while ((v & mask) != pattern) {
    if (stream.end_of_stream != 0) break;
    v = (v << 8) | ReadBits(stream, 8);
  }
  return stream.end_of_stream == 0 ? 1 : 0;
}
