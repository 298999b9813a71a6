// Looking ahead in an input without disturbing its bit stream: a second
// stream on the same file (binary or hexadecimal text alike) that reads the
// stream bytes of a range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Up to count stream bytes starting at stream byte offset; fewer where the
// stream ends, none when the file cannot be read.
std::vector<uint8_t> ReadStreamBytes(const char* file_name, uint64_t offset, size_t count);
// The last tail_size stream bytes (fewer in a shorter stream) and, in
// *stream_size, the number of stream bytes.
std::vector<uint8_t> ReadStreamTail(const char* file_name, bool hex_text, size_t tail_size,
                                    uint64_t* stream_size);
