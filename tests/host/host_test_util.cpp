/*
 * Runs programs as child processes, generates test tones, and reads back what the host or its
 * decoder plug-in produced. RunHost goes through RunProgram, which hands the command to
 * test_support and reshapes the result. The sound file helpers open and close their own libsndfile
 * handle on each call, and no state is shared between the functions here. Failures are reported
 * differently: WriteTone throws if the file cannot be opened, while the reading helpers return a
 * marker such as -1 or an invalid Header for the test to check.
 */
#include "host/host_test_util.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "support/test_support.h"
#include "velm_filter.h"

namespace host_test {

std::string ProgramPath() { return std::string(MPEG_BINARY_DIR) + "/mpegfilter"; }

RunResult RunHost(const std::vector<std::string>& args, const std::string& dir,
                  const std::string& stdin_path) {
  return RunProgram(ProgramPath(), args, dir, stdin_path);
}

RunResult RunProgram(const std::string& program_path, const std::vector<std::string>& args,
                     const std::string& dir, const std::string& stdin_path) {
  // The program path goes first because it is argv[0]; the caller's arguments follow from argv[1].
  std::vector<std::string> argv = {program_path};
  argv.insert(argv.end(), args.begin(), args.end());
  test_support::ProcessOptions options;
  options.stdin_path = stdin_path;
  options.capture_stdout = true;
  options.dir = dir;
  const test_support::ProcessResult run = test_support::RunProcess(argv, options);
  RunResult result;
  result.status = run.started ? run.exit_code : 127;  // as a shell reports a program it cannot run
  result.out = run.stdout_text;
  result.err = run.stderr_text;
  return result;
}

void WriteTone(const std::string& path, int rate, int channels, double seconds, int format,
               double base_hz) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr)
    throw std::runtime_error(std::string("cannot write ") + path + ": " + sf_strerror(nullptr));
  // The fraction is cut off: 44100 Hz for 0.5 s gives 22050 frames, written as 21 blocks of 1024
  // and a last one of 546.
  const int64_t frames = static_cast<int64_t>(rate * seconds);
  std::vector<double> block(static_cast<size_t>(channels) * 1024);
  const double pi = 3.14159265358979323846;
  for (int64_t start = 0; start < frames; start += 1024) {
    int64_t count = frames - start < 1024 ? frames - start : 1024;
    for (int64_t n = 0; n < count; ++n) {
      // Time is counted from the start of the file, not of the block, so the sine runs on without
      // a jump at block borders.
      double t = static_cast<double>(start + n) / rate;
      for (int c = 0; c < channels; ++c)
        block[static_cast<size_t>(n * channels + c)] =
            0.5 * std::sin(2.0 * pi * base_hz * (c + 1) * t);
    }
    sf_writef_double(file, block.data(), count);
  }
  sf_close(file);
}

SoundInfo ReadSoundInfo(const std::string& path) {
  // libsndfile wants format to be 0 when it opens a file for reading, unless the file is raw,
  // hence the zeroed struct.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  SoundInfo result;
  // A file that cannot be opened gives frames -1, which differs from a readable file with 0
  // frames.
  if (file == nullptr) return result;
  result.frames = info.frames;
  result.rate = info.samplerate;
  result.channels = info.channels;
  sf_close(file);
  return result;
}

int64_t DecodedBytesThroughPlugin(const std::string& stream_path) {
  std::string library = test_support::PluginDir() + "/subdec.so";
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return -1;
  // The pointer types are taken from the declarations in velm_filter.h, so a changed signature
  // there also changes these calls.
  auto open_input = reinterpret_cast<decltype(&OPENFILTERINPUT)>(dlsym(handle, "OPENFILTERINPUT"));
  auto read_input = reinterpret_cast<decltype(&READFILTERINPUT)>(dlsym(handle, "READFILTERINPUT"));
  auto close_input =
      reinterpret_cast<decltype(&CLOSEFILTERINPUT)>(dlsym(handle, "CLOSEFILTERINPUT"));
  // Stays -1 if the input is not opened, so that a stream decoding to no bytes, which gives 0, can
  // be told apart.
  int64_t total = -1;
  int32_t rate = 0, buffer_size = 0;
  int16_t bits = 0, channels = 0;
  uint16_t input = open_input(stream_path.c_str(), &rate, &bits, &channels, 0, &buffer_size);
  if (input != 0) {
    std::vector<char> buffer(static_cast<size_t>(buffer_size));
    total = 0;
    for (;;) {
      int32_t got = read_input(input, buffer.data(), buffer_size);
      if (got <= 0) break;
      total += got;
    }
    close_input(input);
  }
  // Not unloaded: the decoder keeps tables for the library's lifetime.
  return total;
}

Header FirstHeader(const std::string& stream_path) {
  std::vector<unsigned char> bytes = test_support::ReadFileBytes(stream_path);
  Header header;
  // The sync pattern is twelve set bits: all of byte 0 and the upper half of byte 1. Anything
  // else, or fewer than 4 bytes, leaves valid false.
  if (bytes.size() < 4 || bytes[0] != 0xFF || (bytes[1] & 0xF0) != 0xF0) return header;
  header.valid = true;
  // The layer code counts downwards: 3 is layer 1 and 2 is layer 2. For the bytes FF FD 90 04,
  // (0xFD >> 1) & 3 is 2, so layer 2; the low bit of 0xFD is set, so no CRC; 0x90 gives bitrate
  // index 9 and sampling frequency 0; 0x04 gives mode 0 with the original bit set.
  header.layer = 4 - ((bytes[1] >> 1) & 3);
  header.crc = (bytes[1] & 1) == 0;  // protection_bit 0 means a CRC follows
  header.bitrate_index = bytes[2] >> 4;
  header.sampling_frequency = (bytes[2] >> 2) & 3;
  header.mode = bytes[3] >> 6;
  header.copyright = (bytes[3] >> 3) & 1;
  header.original = (bytes[3] >> 2) & 1;
  header.emphasis = bytes[3] & 3;
  return header;
}

double NumberAfter(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return -1.0;
  // strtod skips leading blanks and stops at the first character that is not part of the number.
  // If no number follows the key, the result is 0, not -1.
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

}  // namespace host_test
