// Helpers of the host suite: running the built mpegfilter, making sound
// files with libsndfile, and reading a stream's first frame header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host_test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// build/mpegfilter
std::string ProgramPath();

// Runs mpegfilter with args in dir; standard input from stdin_path ("" =
// /dev/null). Standard output and error are pipes (not terminals).
RunResult RunHost(const std::vector<std::string>& args, const std::string& dir = ".",
                  const std::string& stdin_path = "");
// The same for another copy of the program (an installed one).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& dir = ".", const std::string& stdin_path = "");

// Writes a sound file: frames of a sine per channel (channel c at
// base_hz * (c + 1)), amplitude 0.5 of full scale. format is a libsndfile
// SF_FORMAT_* major | subtype.
void WriteTone(const std::string& path, int rate, int channels, double seconds, int format,
               double base_hz = 440.0);
// Frames, rate and channels of a sound file as libsndfile reads it.
struct SoundInfo {
  int64_t frames = -1;
  int rate = 0;
  int channels = 0;
};
SoundInfo ReadSoundInfo(const std::string& path);

// Decodes a stream through subdec.so directly (dlopen), in requests of the
// reported buffer size until 0, and returns the number of PCM bytes.
int64_t DecodedBytesThroughPlugin(const std::string& stream_path);

// Fields of the first frame header of an MPEG audio stream.
struct Header {
  bool valid = false;
  int layer = 0;  // 1 or 2
  bool crc = false;
  int bitrate_index = 0;
  int sampling_frequency = 0;
  int mode = 0;  // 0 stereo, 1 joint, 3 single channel
  bool copyright = false;
  bool original = false;
  int emphasis = 0;
};
Header FirstHeader(const std::string& stream_path);

// The number after key in text ("SNR 41.2 dB": key "SNR "), or -1.
double NumberAfter(const std::string& text, const std::string& key);

}  // namespace host_test
