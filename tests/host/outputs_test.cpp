// Where outputs go: a regular file or a new name is written whole or not at
// all, a device, FIFO or standard output is written in place, a symbolic
// link is followed, and nothing that exists is replaced without -f.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/files.h"
#include "host/host_test_util.h"
#include "support/test_support.h"

namespace {

using host_test::FirstHeader;
using host_test::RunHost;
using host_test::RunResult;
using host_test::WriteTone;
using test_support::ReadFileBytes;
using test_support::TempDir;

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

std::vector<unsigned char> Bytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

bool IsLink(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

unsigned ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
}

class OutputsTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteTone(dir_.file("a.wav"), 44100, 2, 0.5, kWav16);
    WriteTone(dir_.file("b.wav"), 48000, 1, 0.4, kWav16, 300.0);
    // The stream a.wav gives, written to a new name: what every other kind
    // of output must receive.
    RunResult run = RunHost({"encode", "a.wav", "reference.mp2"}, dir_.path());
    ASSERT_EQ(run.status, 0) << run.err;
    reference_ = ReadFileBytes(dir_.file("reference.mp2"));
    ASSERT_GT(reference_.size(), 1000u);
  }

  TempDir dir_;
  std::vector<unsigned char> reference_;
};

TEST_F(OutputsTest, AFifoIsWrittenIntoAndStaysAFifo) {
  const std::string fifo = dir_.file("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<unsigned char> received;
  std::thread reader([&] {
    FILE* in = std::fopen(fifo.c_str(), "rb");
    if (in == nullptr) return;
    unsigned char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
      received.insert(received.end(), buffer, buffer + got);
    std::fclose(in);
  });
  RunResult run = RunHost({"encode", "a.wav", "out.fifo"}, dir_.path());
  if (run.status != 0) {
    // Let the reader go if the host never opened the FIFO.
    FILE* unblock = std::fopen(fifo.c_str(), "wb");
    if (unblock != nullptr) std::fclose(unblock);
  }
  reader.join();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(received, reference_);
  struct stat info {};
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Device nodes made in the test's own directory: the null device takes the
// stream and stays a device; the full device's error names the output.
TEST_F(OutputsTest, ACharacterDeviceIsWrittenIntoAndStaysADevice) {
  const std::string null_node = dir_.file("null");
  const std::string full_node = dir_.file("full");
  if (mknod(null_node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod(full_node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "device nodes cannot be made here (not root)";
  RunResult encoded = RunHost({"encode", "a.wav", "null"}, dir_.path());
  EXPECT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_EQ(encoded.err, "");
  RunResult decoded = RunHost({"decode", "reference.mp2", "null"}, dir_.path());
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  struct stat info {};
  ASSERT_EQ(lstat(null_node.c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(info.st_rdev, makedev(1, 3));

  RunResult full = RunHost({"encode", "a.wav", "full"}, dir_.path());
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err, "mpegfilter: full: No space left on device\n");
  ASSERT_EQ(lstat(full_node.c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(OutputsTest, StandardOutputByItsDeviceName) {
  RunResult run = RunHost({"encode", "a.wav", "/dev/stdout"}, dir_.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Bytes(run.out), reference_);
  RunResult dash = RunHost({"encode", "a.wav", "-"}, dir_.path());
  ASSERT_EQ(dash.status, 0) << dash.err;
  EXPECT_EQ(Bytes(dash.out), reference_);
}

TEST_F(OutputsTest, ASymbolicLinkIsFollowedAndKept) {
  // To a new name: the target is made, the link stays a link.
  ASSERT_EQ(symlink("target.mp2", dir_.file("link.mp2").c_str()), 0);
  RunResult made = RunHost({"encode", "a.wav", "link.mp2"}, dir_.path());
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(IsLink(dir_.file("link.mp2")));
  EXPECT_EQ(ReadFileBytes(dir_.file("target.mp2")), reference_);
  // The target now exists: refused without -f, replaced with it, through the link.
  RunResult again = RunHost({"encode", "b.wav", "link.mp2"}, dir_.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "mpegfilter: link.mp2: exists; not replaced without -f (--force)\n");
  EXPECT_EQ(ReadFileBytes(dir_.file("target.mp2")), reference_);
  RunResult forced = RunHost({"encode", "-f", "b.wav", "link.mp2"}, dir_.path());
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(IsLink(dir_.file("link.mp2")));
  EXPECT_EQ(FirstHeader(dir_.file("target.mp2")).mode, 3);  // b.wav is mono
  // A link to a device node writes into the device.
  ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", dir_.file("to_fifo").c_str()), 0);
  std::vector<unsigned char> received;
  std::thread reader([&] {
    FILE* in = std::fopen(dir_.file("fifo").c_str(), "rb");
    if (in == nullptr) return;
    int c = 0;
    while ((c = std::fgetc(in)) != EOF) received.push_back(static_cast<unsigned char>(c));
    std::fclose(in);
  });
  RunResult through = RunHost({"encode", "a.wav", "to_fifo"}, dir_.path());
  if (through.status != 0) {
    FILE* unblock = std::fopen(dir_.file("fifo").c_str(), "wb");
    if (unblock != nullptr) std::fclose(unblock);
  }
  reader.join();
  ASSERT_EQ(through.status, 0) << through.err;
  EXPECT_EQ(received, reference_);
  EXPECT_TRUE(IsLink(dir_.file("to_fifo")));
}

TEST_F(OutputsTest, AnExistingFileIsKeptUnlessForced) {
  test_support::WriteFileText(dir_.file("old.mp2"), "precious\n");
  ASSERT_EQ(chmod(dir_.file("old.mp2").c_str(), 0640), 0);
  // Run by root, the replaced file keeps its owner too.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(dir_.file("old.mp2").c_str(), 1234, 5678), 0);
  }
  RunResult kept = RunHost({"encode", "a.wav", "old.mp2"}, dir_.path());
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, "mpegfilter: old.mp2: exists; not replaced without -f (--force)\n");
  EXPECT_EQ(ReadFileBytes(dir_.file("old.mp2")), Bytes("precious\n"));
  // -f replaces it whole and keeps its permission bits.
  RunResult forced = RunHost({"encode", "--force", "a.wav", "old.mp2"}, dir_.path());
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(ReadFileBytes(dir_.file("old.mp2")), reference_);
  EXPECT_EQ(ModeOf(dir_.file("old.mp2")), 0640u);
  if (root) {
    struct stat info {};
    ASSERT_EQ(stat(dir_.file("old.mp2").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 5678u);
  }
  // Decode the same way.
  test_support::WriteFileText(dir_.file("old.wav"), "precious\n");
  RunResult decode_kept = RunHost({"decode", "reference.mp2", "old.wav"}, dir_.path());
  EXPECT_EQ(decode_kept.status, 1);
  EXPECT_EQ(ReadFileBytes(dir_.file("old.wav")), Bytes("precious\n"));
  RunResult decode_forced = RunHost({"decode", "-f", "reference.mp2", "old.wav"}, dir_.path());
  ASSERT_EQ(decode_forced.status, 0) << decode_forced.err;
  EXPECT_GT(host_test::ReadSoundInfo(dir_.file("old.wav")).frames, 20000);
}

TEST_F(OutputsTest, AReadOnlyFileIsRefusedWithAndWithoutForce) {
  test_support::WriteFileText(dir_.file("locked.mp2"), "precious\n");
  ASSERT_EQ(chmod(dir_.file("locked.mp2").c_str(), 0444), 0);
  RunResult plain = RunHost({"encode", "a.wav", "locked.mp2"}, dir_.path());
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "mpegfilter: locked.mp2: exists; not replaced without -f (--force)\n");
  RunResult forced = RunHost({"encode", "-f", "a.wav", "locked.mp2"}, dir_.path());
  EXPECT_EQ(forced.status, 1);
  EXPECT_EQ(forced.err,
            "mpegfilter: locked.mp2: is write-protected; not replaced, not even with -f\n");
  EXPECT_EQ(ReadFileBytes(dir_.file("locked.mp2")), Bytes("precious\n"));
  EXPECT_EQ(ModeOf(dir_.file("locked.mp2")), 0444u);
}

// "encode *.wav" over two WAV files: the second is not overwritten.
TEST_F(OutputsTest, TwoSoundFilesAreNotInputAndOutput) {
  const std::vector<unsigned char> b_before = ReadFileBytes(dir_.file("b.wav"));
  RunResult run = RunHost({"encode", "a.wav", "b.wav"}, dir_.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "mpegfilter: b.wav: exists; not replaced without -f (--force); to encode both files, "
            "give --output-dir DIR (or -j N)\n");
  EXPECT_EQ(ReadFileBytes(dir_.file("b.wav")), b_before);
  EXPECT_EQ(run.out, "");
  // With -j every file named is an input, its output beside it.
  RunResult jobs = RunHost({"encode", "-j", "2", "a.wav", "b.wav"}, dir_.path());
  ASSERT_EQ(jobs.status, 0) << jobs.err;
  EXPECT_EQ(ReadFileBytes(dir_.file("b.wav")), b_before);
  EXPECT_EQ(ReadFileBytes(dir_.file("a.mp2")), reference_);
  EXPECT_EQ(FirstHeader(dir_.file("b.mp2")).sampling_frequency, 1);  // 48 kHz
  // Two streams to decode: the same word on --output-dir.
  RunResult decode = RunHost({"decode", "a.mp2", "b.mp2"}, dir_.path());
  EXPECT_EQ(decode.status, 1);
  EXPECT_EQ(decode.err,
            "mpegfilter: b.mp2: exists; not replaced without -f (--force); to decode both files, "
            "give --output-dir DIR (or -j N)\n");
}

// A work file that cannot grow (here: the file size limit of ulimit -f)
// is named with the system's reason, and nothing is left behind.
TEST_F(OutputsTest, AWriteErrorNamesTheFileAndTheReason) {
  WriteTone(dir_.file("long.wav"), 44100, 2, 2.0, kWav16);
  ASSERT_EQ(mkdir(dir_.file("tmp").c_str(), 0777), 0);
  const std::string command = "ulimit -f 200; TMPDIR=" + dir_.file("tmp") + " exec " +
                              host_test::ProgramPath() + " encode long.wav out.mp2";
  RunResult run = host_test::RunProgram("/bin/sh", {"-c", command}, dir_.path());
  EXPECT_EQ(run.status, 2);
  const std::string prefix = "mpegfilter: " + dir_.file("tmp") + "/mpegfilter-";
  const std::string suffix = "/in.pcm: File too large\n";
  EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
  ASSERT_GE(run.err.size(), suffix.size());
  EXPECT_EQ(run.err.substr(run.err.size() - suffix.size()), suffix) << run.err;
  struct stat info {};
  EXPECT_NE(stat(dir_.file("out.mp2").c_str(), &info), 0);
  EXPECT_EQ(std::system(("rmdir " + dir_.file("tmp")).c_str()), 0) << "work files left behind";
}

struct OmittedCase {
  const char* name;
  std::vector<std::string> args;     // the command and its options
  std::vector<std::string> inputs;   // made by the test
  std::vector<std::string> outputs;  // expected beside them
};

class OmittedOutputTest : public testing::TestWithParam<OmittedCase> {};

TEST_P(OmittedOutputTest, OutputsLieBesideTheInputs) {
  const OmittedCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0777), 0);
  for (const std::string& input : c.inputs) {
    if (Extension(input) == "wav") {
      WriteTone(dir.file(input), 32000, 1, 0.3, kWav16);
    } else {
      WriteTone(dir.file("tmp.wav"), 32000, 1, 0.3, kWav16);
      ASSERT_EQ(RunHost({"encode", "tmp.wav", input}, dir.path()).status, 0);
    }
  }
  std::vector<std::string> args = c.args;
  args.insert(args.end(), c.inputs.begin(), c.inputs.end());
  RunResult run = RunHost(args, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string& output : c.outputs) {
    if (Extension(output) == "wav") {
      EXPECT_EQ(host_test::ReadSoundInfo(dir.file(output)).rate, 32000) << output;
    } else {
      EXPECT_TRUE(FirstHeader(dir.file(output)).valid) << output;
      EXPECT_EQ(FirstHeader(dir.file(output)).layer, Extension(output) == "mp1" ? 1 : 2);
    }
  }
  // Run again: the outputs now exist and are kept.
  RunResult again = RunHost(args, dir.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err.rfind("mpegfilter: " + c.outputs[0] + ": exists; not replaced", 0), 0u)
      << again.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OmittedOutputTest,
    testing::Values(
        OmittedCase{"encode", {"encode"}, {"song.wav"}, {"song.mp2"}},
        OmittedCase{"encode_layer1", {"encode", "-l", "1"}, {"song.wav"}, {"song.mp1"}},
        OmittedCase{"encode_in_a_directory", {"encode"}, {"sub/song.wav"}, {"sub/song.mp2"}},
        OmittedCase{"decode", {"decode"}, {"song.mp2"}, {"song.wav"}},
        OmittedCase{"encode_three", {"encode"}, {"x.wav", "y.wav", "sub/z.wav"},
                    {"x.mp2", "y.mp2", "sub/z.mp2"}},
        OmittedCase{"decode_two_jobs", {"decode", "-j", "2"}, {"x.mp2", "sub/y.mp2"},
                    {"x.wav", "sub/y.wav"}},
        OmittedCase{"output_dir", {"encode", "--output-dir", "out"}, {"x.wav", "sub/y.wav"},
                    {"out/x.mp2", "out/y.mp2"}},
        // The layer chosen in the dialog names the output.
        OmittedCase{"dialog_layer1_output_dir",
                    {"encode", "--output-dir", "out", "--dialog-script", "click 1003; ok"},
                    {"x.wav", "y.wav"}, {"out/x.mp1", "out/y.mp1"}},
        OmittedCase{"dialog_layer1", {"encode", "--dialog-script", "click 1003; ok"},
                    {"song.wav"}, {"song.mp1"}}),
    [](const testing::TestParamInfo<OmittedCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
