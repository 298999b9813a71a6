// A look at the start of a file the decoder would not open: is it MPEG
// audio of a kind the plug-in does not take (MPEG-2 at half rates, MPEG 2.5,
// Layer III)? Then the refusal can say what the file is.
#pragma once

#include <string>

// "an MPEG-2 Layer II stream at 24000 Hz: not supported (...)", or "" when
// the start of the file (past an ID3v2 tag) is no such stream.
std::string DescribeUnsupportedStream(const std::string& path);
