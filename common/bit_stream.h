// Bit stream: a file behind a 4096-byte buffer, written or read most
// significant bit first. The buffer runs from its last byte towards index 0.
// The reading side also accepts the stream as text of hexadecimal digits.
#pragma once

#include <cstdint>
#include <cstdio>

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
void WriteBit(BitStream& stream, int16_t bit);
uint32_t ReadBits(BitStream& stream, int16_t count);
uint32_t ReadBit(BitStream& stream);
uint64_t BitsTransferred(const BitStream& stream);
int16_t StreamEnded(const BitStream& stream);
// Aligns to a byte and searches byte by byte for pattern in width bits:
// 1 when found, 0 when the stream ended first.
int16_t FindSyncWord(BitStream& stream, uint32_t pattern, int16_t width);
