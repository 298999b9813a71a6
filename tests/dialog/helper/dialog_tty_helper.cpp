// Runs the encoder's options dialog on the terminal presentation, the way a
// host would: loads subenc.so, chooses the terminal, calls FILTERGETOPTIONS
// with this library's instance and writes the option word it returned.
//
//   dialog_tty_helper PLUGIN_DIR RATE CHANNELS WORD RESULT_FILE
//
// The result file gets "0x%08X\n" of the returned word; the same line goes to
// standard output. Exit status 0 when the plug-in could be used, else 2.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velm_filter.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s PLUGIN_DIR RATE CHANNELS WORD RESULT_FILE\n", argv[0]);
    return 2;
  }
  std::string path = std::string(argv[1]) + "/subenc.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto set_presentation = reinterpret_cast<int32_t (*)(int32_t, const char*)>(
      dlsym(lib, "PlatformSetDialogPresentation"));
  auto instance = reinterpret_cast<uint16_t (*)()>(dlsym(lib, "PlatformInstance"));
  auto get_options =
      reinterpret_cast<uint32_t (*)(uint16_t, uint16_t, int32_t, int16_t, int16_t, uint32_t)>(
          dlsym(lib, "FILTERGETOPTIONS"));
  if (set_presentation == nullptr || instance == nullptr || get_options == nullptr ||
      set_presentation(VELM_DIALOG_TERMINAL, nullptr) != 1) {
    std::fprintf(stderr, "subenc.so lacks the dialog exports\n");
    return 2;
  }
  int32_t rate = static_cast<int32_t>(std::strtol(argv[2], nullptr, 10));
  int16_t channels = static_cast<int16_t>(std::strtol(argv[3], nullptr, 10));
  uint32_t word = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0));
  uint32_t result = get_options(1, instance(), rate, channels, 0, word);
  std::printf("0x%08X\n", result);
  if (FILE* out = std::fopen(argv[5], "w")) {
    std::fprintf(out, "0x%08X\n", result);
    std::fclose(out);
  }
  dlclose(lib);
  return 0;
}
