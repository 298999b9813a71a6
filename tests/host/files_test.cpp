// The host's work files: which inputs are staged in the work directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "host/files.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;

class StageInputTest : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, but TearDown still runs, so RemoveWorkDir
  // is also called after a failed MakeWorkDir.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeWorkDir(work_, error)) << error;
  }
  void TearDown() override { RemoveWorkDir(work_); }

  TempDir dir_;
  WorkDir work_;
  // The zero byte sits before the end, so a copy that handled the data as a C string would stop
  // after five of the seven bytes and fail the comparison.
  const std::vector<unsigned char> bytes_{0xFF, 0xFD, 0x90, 0x04, 0x55, 0x00, 0x7E};
};

TEST_F(StageInputTest, RegularFileIsGivenUnderItsOwnName) {
  // The name is 154 characters long and must come back unchanged, neither shortened nor swapped
  // for the work name.
  const std::string input = dir_.file(std::string(150, 'n') + ".mp2");
  test_support::WriteFileBytes(input, bytes_);
  std::string staged, error;
  ASSERT_TRUE(StageInput(input, work_, "in.mp2", staged, error)) << error;
  EXPECT_EQ(staged, input);
  EXPECT_FALSE(FileExists(WorkFile(work_, "in.mp2")));
}

TEST_F(StageInputTest, PipeIsCopiedIntoTheWorkDirectory) {
  const std::string input = dir_.file("pipe.mp2");
  ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
  // Opening a FIFO blocks until its other end is opened too, so the writer needs a process of its
  // own while StageInput reads here.
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    FILE* pipe = std::fopen(input.c_str(), "wb");
    if (pipe != nullptr) {
      std::fwrite(bytes_.data(), 1, bytes_.size(), pipe);
      std::fclose(pipe);
    }
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be flushed twice.
    _exit(0);
  }
  std::string staged, error;
  bool ok = StageInput(input, work_, "in.mp2", staged, error);
  // The child is reaped before the assertion, which may leave the test early.
  waitpid(writer, nullptr, 0);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(staged, WorkFile(work_, "in.mp2"));
  EXPECT_TRUE(IsRegularFile(staged));
  EXPECT_EQ(test_support::ReadFileBytes(staged), bytes_);
}

// A device such as /dev/zero never ends; staging it would fill the work
// directory. It is read only, so the machine's node is safe to name here.
TEST_F(StageInputTest, EndlessDeviceIsRefusedBeforeCopying) {
  std::string staged, error;
  EXPECT_FALSE(StageInput("/dev/zero", work_, "in.mp2", staged, error));
  EXPECT_EQ(error, "/dev/zero: a character device, whose data has no end; give a file or a pipe");
  // The refusal must come before the work file is created, so not even an empty one may exist.
  EXPECT_FALSE(FileExists(WorkFile(work_, "in.mp2")));
}

TEST_F(StageInputTest, MissingFileIsAnError) {
  std::string staged, error;
  EXPECT_FALSE(StageInput(dir_.file("gone.mp2"), work_, "in.mp2", staged, error));
  EXPECT_EQ(error, dir_.file("gone.mp2") + ": No such file or directory");
}

}  // namespace
