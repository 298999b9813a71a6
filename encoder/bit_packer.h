// Writing many short codes to a bit stream through a 64-bit accumulator:
// the pending bits sit at the top of a register, each code goes in below
// them and one eight-byte store puts the whole bytes into the stream's
// buffer, which runs downwards, so a little-endian store of the register
// at the current byte's address less 7 lays its top byte on the current
// one. The stream ends up exactly as WriteBits of the same codes would
// leave it: the same buffer bytes, flushes at the same bits, the same
// current byte and bit count (the bytes below the current one, which the
// stream has not reached, may hold anything, as they may after a flush).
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

  // True when Put's widths 1..16 take the accumulator (the stream can be
  // written); PutBits may then be used.
  bool usable() const { return usable_; }

  // The low count bits of value, most significant first; count 1..16 takes
  // the accumulator, anything else goes through WriteBits as it is.
  void Put(uint32_t value, int count) {
    if (count < 1 || count > 16 || !usable_) {
      Other(value, count);
      return;
    }
    PutBits(value & ((1u << count) - 1u), count);
  }

  // count 1..48 bits already masked to count, on a usable stream: several
  // codes of at most 16 bits joined.
  void PutBits(uint64_t bits, int count) {
    acc_ |= bits << (64 - pending_ - count);
    pending_ += count;
    added_ += static_cast<uint64_t>(count);
    if (at_ >= 7) {
      const uint64_t le = ToLittle(acc_);
      std::memcpy(stream_.buffer + at_ - 7, &le, 8);
      const int whole = pending_ >> 3;
      at_ -= whole;
      acc_ <<= 8 * whole;
      pending_ &= 7;
      return;
    }
    while (pending_ >= 8) {
      EmitByte(static_cast<uint8_t>(acc_ >> 56));
      acc_ <<= 8;
      pending_ -= 8;
    }
  }

  // The accumulator's state as a value, for loops that keep it in
  // registers: only for codes that stay clear of the buffer's edge (Room).
  struct Run {
    uint64_t acc;
    uint8_t* buffer;
    uint64_t added;
    int pending;
    int at;
    // PutBits' fast path: count 1..48 bits already masked to count.
    void PutBits(uint64_t bits, int count) {
      acc |= bits << (64 - pending - count);
      pending += count;
      added += static_cast<uint64_t>(count);
      const uint64_t le = ToLittle(acc);
      std::memcpy(buffer + at - 7, &le, 8);
      const int whole = pending >> 3;
      at -= whole;
      acc <<= 8 * whole;
      pending &= 7;
    }
  };
  // Fields joined into words of up to 48 bits, the first field highest,
  // each word one PutBits of the run: fewer stores than a field at a time.
  struct Words {
    Run& run;
    uint64_t word = 0;
    int width = 0;
    // count 1..48 bits already masked to count.
    void Add(uint64_t bits, int count) {
      if (width + count > 48) Flush();
      word = word << count | bits;
      width += count;
    }
    void Flush() {
      if (width > 0) run.PutBits(word, width);
      word = 0;
      width = 0;
    }
  };
  // True when bits more bits, in codes of at most 48, stay clear of the
  // buffer's edge: every eight-byte store of a Run then lies in the buffer
  // and no flush falls among them.
  bool Room(int bits) const { return usable_ && at_ - (pending_ + bits) / 8 >= 7; }
  Run Begin() const { return Run{acc_, stream_.buffer, 0, pending_, at_}; }
  void End(const Run& run) {
    acc_ = run.acc;
    pending_ = run.pending;
    at_ = run.at;
    added_ += run.added;
  }

  // Writes the pending bits back into the stream's current byte; later
  // Puts take them up again.
  void Finish() {
    if (!loaded_) return;
    loaded_ = false;
    if (!usable_) return;
    stream_.byte_index = static_cast<int16_t>(at_);
    stream_.buffer[at_] = static_cast<uint8_t>(acc_ >> 56);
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
    at_ = 0;
    if (!usable_) return;
    // The written high bits of the current byte; its unused bits are 0.
    at_ = stream_.byte_index;
    pending_ = 8 - stream_.bits_left;
    acc_ = static_cast<uint64_t>(stream_.buffer[at_]) << 56;
  }

  // One whole byte near the buffer's edge; at index 0 through the stream's
  // own writer, which flushes the full buffer.
  void EmitByte(uint8_t byte) {
    if (at_ >= 1) {
      stream_.buffer[at_] = byte;
      --at_;
      return;
    }
    stream_.byte_index = static_cast<int16_t>(at_);
    stream_.buffer[at_] = 0;
    stream_.bits_left = 8;
    WriteBitsStepwise(stream_, byte, 8);
    at_ = stream_.byte_index;
  }

  void Other(uint32_t value, int count) {
    Finish();
    WriteBits(stream_, static_cast<uint16_t>(value), static_cast<int16_t>(count));
    Load();
  }

  static uint64_t ToLittle(uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
    return word;
  }

  BitStream& stream_;
  uint64_t acc_ = 0;  // pending bits from the top, zeros below
  uint64_t start_bits_ = 0;
  uint64_t added_ = 0;
  int pending_ = 0;  // 0..7 between codes
  int at_ = 0;       // the stream's current byte
  bool usable_ = false;
  bool loaded_ = false;
};
