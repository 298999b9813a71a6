// cmake --install: bin/mpegfilter finds its plug-ins in lib/mpegfilter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/host_test_util.h"
#include "support/test_support.h"

namespace {

TEST(InstallTest, InstalledHostRunsWithItsInstalledPlugins) {
  test_support::TempDir prefix;
  // The install goes to a temporary prefix, and its output is dropped, so the exit status alone
  // tells whether it worked.
  std::string command = "cmake --install " + std::string(MPEG_BINARY_DIR) + " --prefix " +
                        prefix.path() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* file : {"bin/mpegfilter", "lib/mpegfilter/subenc.so", "lib/mpegfilter/subdec.so",
                           "lib/mpegfilter/MPEG.DAT", "share/man/man1/mpegfilter.1"}) {
    EXPECT_FALSE(test_support::ReadFileBytes(prefix.file(file)).empty()) << file;
  }
  // The demo runs in a directory of its own, apart from the prefix, so its plug-ins cannot be
  // found through the current directory.
  test_support::TempDir work;
  host_test::RunResult version =
      host_test::RunProgram(prefix.file("bin/mpegfilter"), {"--version"});
  // The path keeps its "bin/.." part as printed. Since it begins with the temporary prefix, it
  // shows that the installed plug-in was used and not the one in the build tree.
  EXPECT_NE(version.out.find(prefix.file("bin/../lib/mpegfilter/subenc.so") + ": VELM*SUBENC"),
            std::string::npos)
      << version.out;
  host_test::RunResult demo =
      host_test::RunProgram(prefix.file("bin/mpegfilter"), {"demo"}, work.path());
  EXPECT_EQ(demo.status, 0) << demo.err;
  EXPECT_TRUE(host_test::FirstHeader(work.file("demo.mp2")).valid);
  EXPECT_EQ(host_test::ReadSoundInfo(work.file("demo.wav")).channels, 2);
}

}  // namespace
