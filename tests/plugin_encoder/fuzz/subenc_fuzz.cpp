// libFuzzer target: SUBENC driven through its real exports as a host would,
// with everything the host chooses taken from the input: the option word,
// sample rate, sample width, channel count, announced data size (at most
// 2 MB), the PCM and how it is split into blocks. Every run must end without
// a sanitizer report and without " (prog fail)" on the debug output, and
// the stream must walk from header to header by the frames' lengths to its
// one closing zero byte, clean under the strict frame-syntax checker, with
// as many frames as the writes' results took samples.
//
// Input layout: bytes 0-3 the option word (little-endian), 4 the rate,
// 5 width and channels, 6-9 the data size, 10-11 the block pattern, then
// the PCM (repeated as needed; none gives silence).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/frame_syntax.h"
#include "velm_filter.h"

namespace {

constexpr int32_t kMaxDataSize = 2 * 1024 * 1024;
// Bytes actually sent at most, so that one run stays short; an output
// announced larger simply receives less than announced.
constexpr int32_t kMaxSent = 96 * 1024;

std::string debug_text;
void Sink(const char* text) { debug_text += text; }

const std::string& OutputPath() {
  static const std::string path = "/tmp/subenc_fuzz_" + std::to_string(getpid()) + ".mp2";
  return path;
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return bytes;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "subenc_fuzz: %s\n%s", what, debug_text.c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  static bool sink_set = false;
  if (!sink_set) {
    PlatformSetDebugSink(Sink);
    sink_set = true;
  }
  debug_text.clear();

  const uint32_t word = Le32(data);
  const int32_t rates[8] = {32000, 44100, 48000, 44100, 48000, 32000, 22050, 0};
  const int32_t rate = rates[data[4] % 8];
  const int16_t bits = (data[5] & 1) ? 8 : ((data[5] & 2) ? 16 : static_cast<int16_t>(data[5]));
  const int16_t channels =
      (data[5] & 4) ? 1 : ((data[5] & 8) ? 2 : static_cast<int16_t>(data[5] >> 4));
  int32_t data_size = static_cast<int32_t>(Le32(data + 6) % (kMaxDataSize + 1));
  if (data[9] & 0x80) data_size = -static_cast<int32_t>(data[6]);  // a few negative sizes
  const uint16_t pattern = static_cast<uint16_t>(data[10] | data[11] << 8);
  const uint8_t* pcm = data + 12;
  const size_t pcm_size = size - 12;

  std::remove(OutputPath().c_str());
  int32_t buffer_size = 0;
  const uint16_t handle =
      OPENFILTEROUTPUT(OutputPath().c_str(), rate, bits, channels, data_size, &buffer_size, word);
  if (handle == 0) {
    if (ReadFile(OutputPath()).size() != 0) Fail("a refused open left a file");
  } else {
    if (FILTERGETFILESIZE(handle) != data_size) Fail("file size is not the announced size");
    // Blocks of varied sizes: small, odd, the reported size, larger ones
    // (the pump splits them), and empty ones; past the announced size too.
    const int32_t sizes[8] = {buffer_size, 1, 333, 4096, 3 * buffer_size + 7, 0, 2, 8191};
    const int32_t to_send = (data_size < kMaxSent ? (data_size > 0 ? data_size : 0) : kMaxSent) +
                            (pattern & 1 ? 3000 : 0);
    std::vector<uint8_t> block;
    int64_t words = 0;  // sample words the writes report taken
    size_t at = 0;
    for (int32_t sent = 0, i = 0; sent < to_send; ++i) {
      // An odd stride runs through all eight sizes.
      int32_t n = sizes[((pattern >> 1) + i * ((pattern >> 4) | 1)) & 7];
      if (n > to_send - sent) n = to_send - sent;
      block.resize(static_cast<size_t>(n > 0 ? n : 1));
      for (int32_t k = 0; k < n; ++k, ++at)
        block[static_cast<size_t>(k)] = pcm_size ? pcm[at % pcm_size] : 0;
      const int32_t got = WRITEFILTEROUTPUT(handle, block.data(), n);
      if (got < 0) Fail("negative write result");
      words += bits == 8 ? got : got / 2;
      sent += n;
    }
    // A null block and a negative count are refused.
    if (WRITEFILTEROUTPUT(handle, nullptr, 16) != 0) Fail("null block taken");
    if (WRITEFILTEROUTPUT(handle, block.data(), -5) != 0) Fail("negative count taken");
    CLOSEFILTEROUTPUT(handle);

    if (debug_text.find(" (prog fail)") != std::string::npos)
      Fail("frame not a whole number of slots");
    const std::vector<uint8_t> stream = ReadFile(OutputPath());
    if (words == 0) {
      // No frame: the stream is its one closing byte.
      if (stream != std::vector<uint8_t>{0x00})
        Fail("an output without frames is not one zero byte");
    } else {
      const frame_syntax::Report report = frame_syntax::CheckStream(stream);
      if (!report.Clean()) Fail(report.Describe().c_str());
      if (report.trailing_zero_bytes != 1 ||
          report.frame_bytes + 1 != static_cast<int64_t>(stream.size()))
        Fail("the frames do not walk to the closing byte");
      const int layer = (word & VELM_OPT_LAYER1) ? 1 : 2;
      const int frame_words = (layer == 1 ? 384 : 1152) * (channels == 2 ? 2 : 1);
      if (report.frames * frame_words != words) Fail("frames and taken samples disagree");
    }
  }
  std::remove(OutputPath().c_str());
  // The output's blocks are all given back; only the tables kept until
  // unload remain, whose number does not grow from run to run.
  if (PlatformBlocksInUse() > 48) Fail("blocks left after the close");
  return 0;
}
