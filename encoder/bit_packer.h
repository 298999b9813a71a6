// Writing many short codes to a bit stream through a 64-bit accumulator:
// the codes gather in a register and go to the stream's buffer four whole
// bytes at a time. The stream ends up exactly as WriteBits of the same
// codes would leave it: the same buffer bytes, flushes at the same bits,
// the same current byte and bit count.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/bit_stream.h"

class BitPacker {
 public:
  // Takes over the stream's current byte; Finish hands it back.
  explicit BitPacker(BitStream& stream) : stream_(stream) { Load(); }
  ~BitPacker() { Finish(); }
  BitPacker(const BitPacker&) = delete;
  BitPacker& operator=(const BitPacker&) = delete;

  // The low count bits of value, most significant first; count 1..16 takes
  // the accumulator, anything else goes through WriteBits as it is.
  void Put(uint32_t value, int count) {
    if (count < 1 || count > 16 || !usable_) {
      Other(value, count);
      return;
    }
    acc_ = (acc_ << count) | (value & ((1u << count) - 1u));
    pending_ += count;
    added_ += static_cast<uint64_t>(count);
    if (pending_ >= 32) Emit();
  }

  // Writes what is pending back into the stream's current byte; later Puts
  // take it up again.
  void Finish() {
    if (!loaded_) return;
    loaded_ = false;
    if (!usable_) return;
    while (pending_ >= 8) {
      pending_ -= 8;
      EmitByte(static_cast<uint8_t>(acc_ >> pending_));
    }
    stream_.buffer[stream_.byte_index] =
        pending_ == 0 ? 0 : static_cast<uint8_t>((acc_ << (8 - pending_)) & 0xFFu);
    stream_.bits_left = static_cast<int16_t>(8 - pending_);
    stream_.total_bits = start_bits_ + added_;
  }

 private:
  void Load() {
    loaded_ = true;
    usable_ = BitStreamUsable(stream_);
    start_bits_ = stream_.total_bits;
    added_ = 0;
    acc_ = 0;
    pending_ = 0;
    if (!usable_) return;
    // The written high bits of the current byte; its unused bits are 0.
    pending_ = 8 - stream_.bits_left;
    if (pending_ > 0) acc_ = static_cast<uint64_t>(stream_.buffer[stream_.byte_index] >> stream_.bits_left);
  }

  // Four whole bytes from the top of the pending bits.
  void Emit() {
    const uint32_t word = static_cast<uint32_t>(acc_ >> (pending_ - 32));
    pending_ -= 32;
    const int at = stream_.byte_index;
    if (at >= 4) {
      // Bytes at, at-1, at-2, at-3 in stream order: a little-endian word
      // at at-3 with its top byte first in the stream.
      const uint32_t le = ToLittle(word);
      std::memcpy(stream_.buffer + at - 3, &le, 4);
      stream_.byte_index = static_cast<int16_t>(at - 4);
      return;
    }
    for (int t = 3; t >= 0; --t) EmitByte(static_cast<uint8_t>(word >> (8 * t)));
  }

  // One whole byte at the buffer's edge: through the stream's own writer,
  // which flushes when the buffer fills.
  void EmitByte(uint8_t byte) {
    const int at = stream_.byte_index;
    if (at >= 1) {
      stream_.buffer[at] = byte;
      stream_.byte_index = static_cast<int16_t>(at - 1);
    } else {
      stream_.buffer[at] = 0;
      stream_.bits_left = 8;
      WriteBitsStepwise(stream_, byte, 8);
    }
  }

  void Other(uint32_t value, int count) {
    Finish();
    WriteBits(stream_, static_cast<uint16_t>(value), static_cast<int16_t>(count));
    Load();
  }

  static uint32_t ToLittle(uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(word);
    return word;
  }

  BitStream& stream_;
  uint64_t acc_ = 0;
  uint64_t start_bits_ = 0;
  uint64_t added_ = 0;
  int pending_ = 0;
  bool usable_ = false;
  bool loaded_ = false;
};
