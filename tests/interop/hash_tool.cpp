// Prints the determinism manifest: one line "<case> <sha256>" per encoder
// matrix configuration, encoded by the subenc.so of this build tree (or of
// the folder named by MPEG_INTEROP_PLUGIN_DIR). Exit status 1 when any case
// could not be encoded.
#include <cstdio>

#include "interop/encoder_matrix.h"
#include "interop/manifest.h"

int main() {
  test_support::TempDir dir;
  int failures = 0;
  std::printf(
      "# SHA-256 of the encoded stream per configuration (tests/interop/encoder_matrix.cpp).\n");
  std::printf("# Regenerate with build/tests/interop/interop_hashes > tests/interop/hashes.txt\n");
  std::printf("# only when a change of the encoder's output is intended.\n");
  for (const interop::EncodeCase& c : interop::EncoderMatrix()) {
    std::string error;
    const std::string hash = interop::StreamHashOf(c, dir.path(), &error);
    if (hash.empty()) {
      std::fprintf(stderr, "%s: %s\n", c.name.c_str(), error.c_str());
      ++failures;
      continue;
    }
    std::printf("%s %s\n", c.name.c_str(), hash.c_str());
  }
  return failures == 0 ? 0 : 1;
}
