// Prints the decoded-PCM manifest: one line "<case> <stream sha256> <pcm
// sha256>" per stream of DigestCases(), decoded by the subdec.so of this
// build tree. With arguments, only the cases named (to regenerate the lines
// of an intended change). Exit status 1 when any case could not be made.
#include <cstdio>
#include <set>
#include <string>

#include "interop/interop_support.h"
#include "interop/pcm_digests.h"

int main(int argc, char** argv) {
  const std::set<std::string> only(argv + 1, argv + argc);
  test_support::TempDir dir;
  int failures = 0;
  if (only.empty()) {
    std::printf("# SHA-256 of the input stream and of the PCM subdec.so decodes from it, per stream\n");
    std::printf("# (tests/interop/pcm_digests.cpp). Regenerate with build/tests/interop/pcm_hashes\n");
    std::printf("# (all lines, or only the cases named) when a change of the decoded PCM is intended.\n");
  }
  for (const interop::DigestCase& c : interop::DigestCases()) {
    if (!only.empty() && !only.count(c.name)) continue;
    const interop::Digest d = interop::DigestOf(c, dir.path());
    if (!d.error.empty()) {
      std::fprintf(stderr, "%s: %s\n", c.name.c_str(), d.error.c_str());
      ++failures;
      continue;
    }
    std::printf("%s %s %s\n", c.name.c_str(), d.stream.c_str(), d.pcm.c_str());
  }
  return failures == 0 ? 0 : 1;
}
