// Bit stream: a file behind a 4096-byte buffer, written or read most
// significant bit first. The buffer runs from its last byte towards index 0.
// The reading side also accepts the stream as text of hexadecimal digits.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

struct BitStream {
  FILE* file;            // null when the open failed
  uint8_t* buffer;       // named buffer "buffer"
  int16_t buffer_size;   // bytes in buffer
  uint64_t total_bits;   // bits moved since the open
  int16_t byte_index;    // current byte of buffer
  int16_t bits_left;     // writing: free bits of the current byte; reading: unread bits
  int16_t end_index;     // reading: index the last refill could not fill; 0 while the file lasts
  int16_t end_of_stream; // reading: 1 once the data has run out
  uint8_t hex_text;      // reading: 1 when the file is hexadecimal text
};

void BitStreamCreate(BitStream& stream, const char* file_name, int16_t buffer_size);
void BitStreamOpen(BitStream& stream, const char* file_name, int16_t buffer_size);
void BitStreamFinish(BitStream& stream);
void BitStreamClose(BitStream& stream);
// True when the stream has a file and a buffer to work with.
bool BitStreamUsable(const BitStream& stream);

void WriteBits(BitStream& stream, uint16_t value, int16_t count);
// The same writing bit by bit through the current byte, flushing the buffer
// when it fills; WriteBits takes this path when the bits would reach past
// the buffer's last byte.
void WriteBitsStepwise(BitStream& stream, uint16_t value, int16_t count);
void WriteBit(BitStream& stream, int16_t bit);
uint32_t ReadBits(BitStream& stream, int16_t count);
uint32_t ReadBit(BitStream& stream);
// The same reading a byte at a time: every byte is made current in turn,
// the refills and the end of the data met where they fall. ReadBits gives
// these results and leaves the same state; it takes this path whenever the
// bits reach the kept bytes, the end of the data or a buffer edge.
uint32_t ReadBitsStepwise(BitStream& stream, int16_t count);
uint64_t BitsTransferred(const BitStream& stream);
int16_t StreamEnded(const BitStream& stream);
// Aligns to a byte and searches byte by byte for pattern in width bits:
// 1 when found, 0 when the stream ended first.
int16_t FindSyncWord(BitStream& stream, uint32_t pattern, int16_t width);

// The reader refills when fewer than this many unread bytes remain.
inline constexpr int16_t kBitStreamKeptBytes = 4;

// Bits that lie wholly in bytes the reader can step onto without a refill
// or the end of the data come from one 64-bit load of the eight bytes from
// the current one on (the buffer runs downwards, so a little-endian load
// puts the current byte on top).
inline uint32_t ReadBits(BitStream& stream, int16_t count) {
  const int current = stream.byte_index;
  const int lowest = stream.end_index > kBitStreamKeptBytes ? stream.end_index : kBitStreamKeptBytes;
  const int used = 8 - stream.bits_left;  // bits of the current byte already read
  const int through = used + count;       // bits from the current byte's start to the last one
  if (count > 0 && count <= 32 && current >= 7 && current - (through - 1) / 8 >= lowest &&
      stream.buffer != nullptr && stream.file != nullptr) {
    uint64_t word;
    std::memcpy(&word, stream.buffer + current - 7, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    stream.total_bits += static_cast<uint64_t>(count);
    stream.byte_index = static_cast<int16_t>(current - (through - 1) / 8);
    stream.bits_left = static_cast<int16_t>(8 * ((through + 7) / 8) - through);
    return static_cast<uint32_t>((word << used) >> (64 - count));
  }
  return ReadBitsStepwise(stream, count);
}

// Runs body(take), where take(count) gives the next count (0..32) bits as
// ReadBits would, straight from the buffer with the position in a local,
// and leaves the stream where those reads would: when the first max_bits
// bits from here lie in bytes that ReadBits takes without a refill or the
// end of the data. Otherwise reads nothing and returns false. body must
// take at most max_bits bits.
template <class Body>
inline bool ReadBitsDirect(BitStream& stream, int max_bits, Body body) {
  const int current = stream.byte_index;
  const int used = 8 - stream.bits_left;
  const int lowest =
      stream.end_index > kBitStreamKeptBytes ? stream.end_index : kBitStreamKeptBytes;
  if (max_bits <= 0 || current < 7 ||
      current - (used + max_bits - 1) / 8 < (lowest > 7 ? lowest : 7) || stream.buffer == nullptr ||
      stream.file == nullptr)
    return false;
  const uint8_t* top = stream.buffer + current - 7;
  int position = used;
  body([&](int count) -> uint32_t {
    if (count <= 0) return 0;
    uint64_t word;
    std::memcpy(&word, top - (position >> 3), 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const uint32_t v = static_cast<uint32_t>((word << (position & 7)) >> (64 - count));
    position += count;
    return v;
  });
  if (position > used) {
    stream.total_bits += static_cast<uint64_t>(position - used);
    stream.byte_index = static_cast<int16_t>(current - (position - 1) / 8);
    stream.bits_left = static_cast<int16_t>(8 * ((position + 7) / 8) - position);
  }
  return true;
}

// Up to 16 bits that end in this buffer: the current byte and the next
// three at most, formed in one word; the bytes the bits complete are stored
// whole and the new current byte carries the rest, zeros below (the current
// byte's unused bits are always zero).
inline void WriteBits(BitStream& stream, uint16_t value, int16_t count) {
  const int used = 8 - stream.bits_left;
  const int through = used + count;
  if (count > 0 && count <= 16 && stream.byte_index - through / 8 >= 0 &&
      stream.buffer != nullptr && stream.file != nullptr) {
    stream.total_bits += static_cast<uint64_t>(count);
    const uint32_t bits = static_cast<uint32_t>(value) & ((1u << count) - 1u);
    const uint32_t word = (static_cast<uint32_t>(stream.buffer[stream.byte_index]) << 24) |
                          (bits << (32 - through));
    for (int t = 0; t <= through / 8; ++t)
      stream.buffer[stream.byte_index - t] = static_cast<uint8_t>(word >> (24 - 8 * t));
    stream.byte_index = static_cast<int16_t>(stream.byte_index - through / 8);
    stream.bits_left = static_cast<int16_t>(8 - through % 8);
    return;
  }
  WriteBitsStepwise(stream, value, count);
}
