// libFuzzer target: any bytes as an input file of SUBDEC, driven through the
// real exports (open, reads of varied sizes, close). The first byte chooses
// the request sizes; the file is the whole input, so seeds are plain streams.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "velm_filter.h"

namespace {

const std::string& InputPath() {
  static const std::string path = "/tmp/subdec_fuzz_" + std::to_string(getpid()) + ".MP2";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(InputPath().c_str(), "wb");
  if (file == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);

  const int32_t sizes[] = {4096, 1, 3, 777, 4096 * 5, 100000, 0, -1};
  const uint8_t choice = size > 0 ? data[0] : 0;
  int32_t rate = 0, buffer = 0;
  int16_t bits = 0, channels = 0;
  const uint16_t handle = OPENFILTERINPUT(InputPath().c_str(), &rate, &bits, &channels, 0, &buffer);
  if (handle != 0) {
    char text[256];
    FILTEROPTIONSSTRING(handle, text);
    (void)FILTERGETFILESIZE(handle);
    std::vector<uint8_t> out(100000);
    // Bounded: every stream byte yields at most a few samples, and a read
    // that gives 0 twice ends the input.
    int zeros = 0;
    for (int i = 0; i < 100000 && zeros < 2; ++i) {
      const int32_t n = sizes[(choice + i * (choice | 1)) % 8];
      const int32_t got = READFILTERINPUT(handle, out.data(), n);
      if (got < 0 || got > (n > 0 ? n : 0)) __builtin_trap();
      zeros = got == 0 && n > 0 ? zeros + 1 : 0;
    }
    CLOSEFILTERINPUT(handle);
  }
  // Everything of the input is released; only the synthesis blocks stay.
  if (PlatformBlocksInUse() > 3) __builtin_trap();
  return 0;
}
