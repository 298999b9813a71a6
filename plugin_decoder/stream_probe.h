// Looking ahead in an input without disturbing its bit stream: a second
// stream on the same file (binary or hexadecimal text alike) that reads the
// stream bytes of a range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bit_stream.h"

// Up to count stream bytes starting at stream byte offset; fewer where the
// stream ends, none when the file cannot be read.
std::vector<uint8_t> ReadStreamBytes(const char* file_name, uint64_t offset, size_t count);
// The last tail_size stream bytes (fewer in a shorter stream) and, in
// *stream_size, the number of stream bytes.
std::vector<uint8_t> ReadStreamTail(const char* file_name, bool hex_text, size_t tail_size,
                                    uint64_t* stream_size);

// A look-ahead reader of an input that moves forward: a second stream on the
// file that keeps the bytes it has read in a window, so that looks at
// nearby places read the file once. A look far behind the last one (more
// than a few kilobytes) opens the file again.
struct StreamProbe {
  BitStream stream{};
  bool open = false;
  uint64_t base = 0;             // stream offset of window[0]
  std::vector<uint8_t> window;   // stream bytes base .. base + size - 1, read so far
};
// Makes up to count stream bytes from offset visible at *data, none at or
// after limit (the end of the data); returns how many. *data stays valid
// until the next call.
size_t ProbeBytes(StreamProbe& probe, const char* file_name, uint64_t offset, size_t count,
                  uint64_t limit, const uint8_t** data);
void CloseProbe(StreamProbe& probe);
