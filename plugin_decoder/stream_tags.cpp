// Tags around the audio of an input: leading ID3v2 tags, passed over by
// their size fields, and trailing ID3v1 and APE tags, whose start ends the
// audio.
#include "plugin_decoder/stream_tags.h"

#include <cstring>
#include <vector>

#include "plugin_decoder/stream_check.h"
#include "plugin_decoder/stream_probe.h"

namespace {

// Bytes at the end of a stream that can hold an APE tag footer followed by
// an ID3v1 tag.
constexpr size_t kTagTailBytes = 128 + 32;
// ID3v2 tags directly one after another at the start of a stream.
constexpr int kMaxLeadingTags = 4;

uint32_t ReadLittle32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void SkipStreamBytes(BitStream& stream, uint64_t count) {
  for (; count >= 2 && StreamEnded(stream) == 0; count -= 2) (void)ReadBits(stream, 16);
  if (count == 1) (void)ReadBits(stream, 8);
}

}  // namespace

uint64_t TrailingTagStart(const uint8_t* tail, size_t tail_size, uint64_t stream_size) {
  if (tail == nullptr || tail_size > stream_size) return stream_size;
  uint64_t end = stream_size;
  size_t tail_end = tail_size;
  if (tail_end >= 128 && std::memcmp(tail + tail_end - 128, "TAG", 3) == 0) {
    end -= 128;
    tail_end -= 128;
  }
  if (tail_end >= 32 && std::memcmp(tail + tail_end - 32, "APETAGEX", 8) == 0) {
    const uint8_t* footer = tail + tail_end - 32;
    // Size counts the items and the footer; bit 31 of the flags marks a
    // 32-byte header in front of them.
    const uint64_t size = ReadLittle32(footer + 12);
    const uint64_t header = (ReadLittle32(footer + 20) & 0x80000000u) != 0 ? 32 : 0;
    if (size >= 32 && size + header <= end) end -= size + header;
  }
  return end;
}

uint32_t Id3v2TagSize(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 10 || std::memcmp(data, "ID3", 3) != 0) return 0;
  if (data[3] == 0xFF || data[4] == 0xFF) return 0;
  uint32_t body = 0;
  for (int i = 6; i < 10; ++i) {
    if ((data[i] & 0x80) != 0) return 0;  // the size is four 7-bit bytes
    body = (body << 7) | data[i];
  }
  const uint32_t footer = (data[5] & 0x10) != 0 ? 10 : 0;
  return 10 + body + footer;
}

void FindTags(DecoderState& s) {
  uint64_t offset = 0;
  for (int t = 0; t < kMaxLeadingTags; ++t) {
    const std::vector<uint8_t> head = ReadStreamBytes(s.file_name, offset, 10);
    const uint32_t size = Id3v2TagSize(head.data(), head.size());
    if (size == 0) break;
    offset += size;
  }
  uint64_t stream_size = 0;
  const std::vector<uint8_t> tail =
      ReadStreamTail(s.file_name, s.stream.hex_text != 0, kTagTailBytes, &stream_size);
  const uint64_t tag_start = TrailingTagStart(tail.data(), tail.size(), stream_size);
  s.audio_end = tag_start >= offset ? tag_start : stream_size;
  if (offset > 0) {
    SkipStreamBytes(s.stream, offset);
    s.stats.bytes_skipped += static_cast<int64_t>(offset);
  }
  CheckTags(s, offset, tag_start, stream_size, tail.data(), tail.size());
}
