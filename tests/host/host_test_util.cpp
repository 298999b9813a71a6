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
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int in = open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
    if (in < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::string program = program_path;
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        (k == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
  const int64_t frames = static_cast<int64_t>(rate * seconds);
  std::vector<double> block(static_cast<size_t>(channels) * 1024);
  const double pi = 3.14159265358979323846;
  for (int64_t start = 0; start < frames; start += 1024) {
    int64_t count = frames - start < 1024 ? frames - start : 1024;
    for (int64_t n = 0; n < count; ++n) {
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
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  SoundInfo result;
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
  auto open_input = reinterpret_cast<decltype(&OPENFILTERINPUT)>(dlsym(handle, "OPENFILTERINPUT"));
  auto read_input = reinterpret_cast<decltype(&READFILTERINPUT)>(dlsym(handle, "READFILTERINPUT"));
  auto close_input =
      reinterpret_cast<decltype(&CLOSEFILTERINPUT)>(dlsym(handle, "CLOSEFILTERINPUT"));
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
  if (bytes.size() < 4 || bytes[0] != 0xFF || (bytes[1] & 0xF0) != 0xF0) return header;
  header.valid = true;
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
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

}  // namespace host_test
