// A look at the start of a file the decoder would not open: is it MPEG
// audio of a kind the plug-in does not take (MPEG-2 at half rates, MPEG 2.5,
// Layer III)? Then the refusal can say what the file is.
#pragma once

#include <cstdint>
#include <string>

// "an MPEG-2 Layer II stream at 24000 Hz: not supported (...)", or "" when
// the start of the file (past an ID3v2 tag) is no such stream.
std::string DescribeUnsupportedStream(const std::string& path);

// Why the decoder would not open path: the unsupported kind above; or, when
// the file holds MPEG-1 Layer I/II frames all the same, that the plug-in
// refused them (then its table_file is the likely cause); else that the file
// is no such stream.
std::string DescribeRefusedStream(const std::string& path, const std::string& table_file);

// What lies between and around the frames of an MPEG-1 Layer I/II stream,
// by a walk from header to header: a tag at the start or end, zero bytes
// (padding), and the rest, which is damage.
struct StreamLayout {
  bool walked = false;       // false: no frame found, or free format
  int64_t frames = 0;        // frames whose header the walk found
  int64_t id3v2_bytes = 0;   // an ID3v2 tag at the start
  int64_t id3v1_bytes = 0;   // an ID3v1 tag at the end
  int64_t padding_bytes = 0; // zero bytes between or after frames
  int64_t damaged_bytes = 0; // anything else outside frames
  int64_t damaged_places = 0;
};
StreamLayout WalkStream(const std::string& path);
