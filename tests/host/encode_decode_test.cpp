// End-to-end runs of the built mpegfilter on files made in the test, through
// the real plug-ins.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_test_util.h"
#include "support/test_support.h"

namespace {

using host_test::FirstHeader;
using host_test::NumberAfter;
using host_test::ReadSoundInfo;
using host_test::RunHost;
using host_test::RunResult;
using host_test::WriteTone;
using test_support::TempDir;

// Makes tones or hand-built byte streams, passes them to the mpegfilter program through RunHost,
// and judges a run by its exit status, its messages and the files it leaves. Tests that touch
// files work in their own TempDir, so relative names in the arguments and dir.file() names mean
// the same files. Status checks mostly use ASSERT, because reading an output after a failed run
// would only add misleading failures. Two tables of cases, InputCase and ErrorCase, drive the
// parameterized tests, and the single tests cover pipes, work directories, damage reports and
// parallel jobs. The environment is the one state shared between tests, and ScopedTmpDir puts it
// back.
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Samples per channel the decoder gives for a stream of input_frames: whole
// frames, the last one padded.
int64_t FramedLength(int64_t input_frames, int frame_samples) {
  // Integer division rounds down, so adding frame_samples - 1 first rounds up to whole frames. For
  // 22050 samples and frames of 1152, 23201 / 1152 = 20 and the result is 23040. An exact multiple
  // stays as it is, and 0 gives 0. frame_samples must be positive.
  return (input_frames + frame_samples - 1) / frame_samples * frame_samples;
}

// $TMPDIR set for the programs a test runs, restored when it ends.
class ScopedTmpDir {
 public:
  // Saves the old value before setting the new one. The object must live around the RunHost calls
  // it is meant for, because a child process takes its environment at the time it is started.
  explicit ScopedTmpDir(const std::string& value) {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    // The text is copied, not the pointer: setenv below may change or release the storage that
    // getenv returned.
    if (had_) saved_ = old;
    setenv("TMPDIR", value.c_str(), 1);
  }
  // A copy would restore the variable a second time, perhaps after another value had been set, so
  // copying is ruled out.
  ScopedTmpDir(const ScopedTmpDir&) = delete;
  ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;
  // Runs on every way out of the scope, including the early return of a failed ASSERT, so later
  // tests in this process see the old environment.
  ~ScopedTmpDir() {
    if (had_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      // A variable that was not set has to be removed again; setting it to an empty string would
      // leave a different environment from the one found.
      unsetenv("TMPDIR");
    }
  }

 private:
  // Kept apart from saved_ because an empty saved_ cannot tell a variable set to "" from one that
  // was not set.
  bool had_ = false;
  std::string saved_;
};

// One input and what must come out of it. The cases fill the fields by position, so a new field in
// the middle shifts the values of every case below. rate and channels describe the file that is
// made, while encoded_rate and encoded_channels describe the stream, and they differ where the
// host resamples or mixes down.
struct InputCase {
  const char* name;
  const char* file;  // made in the test
  int rate;          // of the input
  int channels;      // of the input
  int format;        // libsndfile format of the input
  std::vector<std::string> options;
  int encoded_rate;  // what the encoder gets
  int encoded_channels;
  int frame_samples;   // 1152 Layer II, 384 Layer I
  double min_snr_db;   // the codec's margin on a pure tone at this bitrate
  const char* notice;  // a notice expected on standard error, or ""
};

class RoundTripTest : public testing::TestWithParam<InputCase> {};

// encode --verify, then decode: the WAV holds the stream's real length.
TEST_P(RoundTripTest, EncodesVerifiesAndDecodes) {
  // The SNR of --verify checks the sound, the first header checks the options, and the decoded
  // file checks the length. Each catches errors that the others let pass.
  const InputCase& c = GetParam();
  TempDir dir;
  const double seconds = 1.5;
  WriteTone(dir.file(c.file), c.rate, c.channels, seconds, c.format);
  std::vector<std::string> args{"encode", "--verify"};
  // The options go between the command and the file names, so a case can add any number of them,
  // with their values, without changing the test.
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(c.file);
  args.push_back("out.mp2");
  RunResult encoded = RunHost(args, dir.path());
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  // An empty notice is found at position 0 of any text, so those cases pass here whatever the host
  // prints. The other cases need their text somewhere in standard error.
  EXPECT_NE(encoded.err.find(c.notice), std::string::npos) << encoded.err;
  double snr = NumberAfter(encoded.err, "verified: SNR ");
  EXPECT_GE(snr, c.min_snr_db) << encoded.err;
  // The delay reported by --verify depends on the layer: 545 samples for the 384-sample frames of
  // Layer I, 481 for Layer II. The wrong number here means the comparison was aligned for the
  // other layer.
  EXPECT_NE(encoded.err.find(c.frame_samples == 384 ? "codec delay of 545 samples"
                                                    : "codec delay of 481 samples"),
            std::string::npos);

  host_test::Header header = FirstHeader(dir.file("out.mp2"));
  ASSERT_TRUE(header.valid);
  EXPECT_EQ(header.layer, c.frame_samples == 384 ? 1 : 2);
  // Mode 3 in an MPEG audio header is single channel; modes 0 to 2 all carry two channels, so
  // joint stereo counts as 2 here.
  EXPECT_EQ(header.mode == 3 ? 1 : 2, c.encoded_channels);
  // The header holds a code and not the rate: 0 is 44100 Hz, 1 is 48000 Hz and 2 is 32000 Hz.
  // Anything else in encoded_rate would be taken for 32000, so a new case must use one of these
  // three.
  EXPECT_EQ(header.sampling_frequency, c.encoded_rate == 44100   ? 0
                                       : c.encoded_rate == 48000 ? 1
                                                                 : 2);

  RunResult decoded = RunHost({"decode", "out.mp2", "back.wav"}, dir.path());
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  host_test::SoundInfo info = ReadSoundInfo(dir.file("back.wav"));
  EXPECT_EQ(info.rate, c.encoded_rate);
  EXPECT_EQ(info.channels, c.encoded_channels);
  // The input's length at the encoder's rate, in whole frames.
  int64_t at_rate = static_cast<int64_t>(c.encoded_rate * seconds);
  // For 44100 Hz, 1.5 s is 66150 samples, or 58 frames of 1152 and so 66816. One frame either way
  // is accepted, which leaves room for a resampler whose output is a few samples longer or
  // shorter. The byte count compared next has no such margin: frames times channels times 2 bytes
  // must match the plug-in's output exactly.
  EXPECT_NEAR(static_cast<double>(info.frames),
              static_cast<double>(FramedLength(at_rate, c.frame_samples)), c.frame_samples);
  // The WAV header carries what the decoder delivered, not its estimate.
  EXPECT_EQ(info.frames * c.encoded_channels * 2,
            host_test::DecodedBytesThroughPlugin(dir.file("out.mp2")));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RoundTripTest,
    testing::Values(
        InputCase{"wav_stereo_44k", "in.wav", 44100, 2, kWav16, {}, 44100, 2, 1152, 30.0, ""},
        InputCase{
            "wav_mono_32k", "in.wav", 32000, 1, kWav16, {"-b", "96"}, 32000, 1, 1152, 30.0, ""},
        InputCase{"flac_stereo_48k",
                  "in.flac",
                  48000,
                  2,
                  SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                  {"-m", "joint"},
                  48000,
                  2,
                  1152,
                  30.0,
                  ""},
        InputCase{"wav_24bit",
                  "in.wav",
                  44100,
                  2,
                  SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                  {"-b", "192"},
                  44100,
                  2,
                  1152,
                  30.0,
                  ""},
        InputCase{"flac_24bit_96k",
                  "in.flac",
                  96000,
                  2,
                  SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                  {},
                  48000,
                  2,
                  1152,
                  30.0,
                  "resampling from 96000 Hz to 48000 Hz"},
        InputCase{"float_22k_mono",
                  "in.wav",
                  22050,
                  1,
                  SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                  {},
                  32000,
                  1,
                  1152,
                  30.0,
                  "resampling from 22050 Hz to 32000 Hz"},
        InputCase{"aiff_8bit_layer1",
                  "in.aiff",
                  44100,
                  2,
                  SF_FORMAT_AIFF | SF_FORMAT_PCM_S8,
                  {"-l", "1", "-b", "384", "-p"},
                  44100,
                  2,
                  384,
                  25.0,
                  ""},
        InputCase{"stereo_downmix",
                  "in.wav",
                  44100,
                  2,
                  kWav16,
                  {"--downmix", "-P", "1"},
                  44100,
                  1,
                  1152,
                  30.0,
                  "mixing 2 channels down to mono"},
        InputCase{"six_channels_downmix",
                  "in.wav",
                  48000,
                  6,
                  kWav16,
                  {"--downmix"},
                  48000,
                  1,
                  1152,
                  20.0,
                  "mixing 6 channels down to mono"},
        InputCase{"ogg_vorbis",
                  "in.ogg",
                  44100,
                  2,
                  SF_FORMAT_OGG | SF_FORMAT_VORBIS,
                  {},
                  44100,
                  2,
                  1152,
                  20.0,
                  ""}),
    [](const testing::TestParamInfo<InputCase>& param_info) {
      // GoogleTest makes this the last part of the test's name, so each case name must be unique
      // and hold only letters, digits and underscores.
      return std::string(param_info.param.name);
    });

// Options that go into the frame header are set away from their usual values where possible, then
// read back from the first frame. A failure points at the option whose bits were lost or put in
// the wrong place.
TEST(EncodeTest, HeaderCarriesTheChosenOptions) {
  TempDir dir;
  WriteTone(dir.file("in.wav"), 44100, 2, 0.5, kWav16);
  RunResult run = RunHost({"encode", "-l", "1", "-b", "256", "--crc", "-c", "--copy", "--emphasis",
                           "50/15", "in.wav", "out.mp1"},
                          dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  host_test::Header header = FirstHeader(dir.file("out.mp1"));
  ASSERT_TRUE(header.valid);
  EXPECT_EQ(header.layer, 1);
  EXPECT_EQ(header.bitrate_index, 8);  // 256 kbit/s in Layer I
  EXPECT_TRUE(header.crc);
  EXPECT_TRUE(header.copyright);
  EXPECT_FALSE(header.original);
  EXPECT_EQ(header.emphasis, 1);
  // No -m was given, and mode 0 is plain stereo.
  EXPECT_EQ(header.mode, 0);
}

// Encodes the same samples once through standard input and output and once by name. The two
// streams must be equal byte for byte, so nothing may depend on how the input arrives.
TEST(EncodeTest, RawInputFromStandardInputToStandardOutput) {
  TempDir dir;
  // 0.5 s of 16-bit stereo at 48 kHz: a ramp, as raw little-endian bytes.
  std::vector<unsigned char> raw;
  for (int n = 0; n < 24000; ++n) {
    // The ramp repeats every 200 samples and runs from -10000 to 9900, well inside 16 bits.
    // Negative values matter, since they show whether the samples are read as signed.
    int16_t value = static_cast<int16_t>((n % 200) * 100 - 10000);
    for (int c = 0; c < 2; ++c) {
      // Low byte first, whatever the byte order of the machine running the test: -10000 is 0xD8F0
      // and gives F0, then D8. Both channels get the same value, for 96000 bytes in all.
      raw.push_back(static_cast<unsigned char>(value & 0xFF));
      raw.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    }
  }
  test_support::WriteFileBytes(dir.file("in.raw"), raw);
  RunResult piped =
      RunHost({"encode", "--raw", "48000,2,16", "-", "-"}, dir.path(), dir.file("in.raw"));
  ASSERT_EQ(piped.status, 0) << piped.err;
  // The stream goes to standard output, and a successful run has nothing to say beside it.
  EXPECT_TRUE(piped.err.empty()) << piped.err;
  RunResult named = RunHost({"encode", "--raw", "48000,2,16", "in.raw", "named.mp2"}, dir.path());
  ASSERT_EQ(named.status, 0) << named.err;
  // The named output is the reference for the piped one. Its size is checked too, since two
  // streams cut short in the same way would still be equal: 24000 / 1152 is 20.8, so 21 frames,
  // and 21 * 480 + 1 = 10081 bytes.
  std::vector<unsigned char> expected = test_support::ReadFileBytes(dir.file("named.mp2"));
  EXPECT_EQ(std::vector<unsigned char>(piped.out.begin(), piped.out.end()), expected);
  // 24000 samples per channel make 21 frames of 1152: 480 bytes each at
  // 48 kHz and 160 kbit/s, and the closing zero byte.
  EXPECT_EQ(expected.size(), 21u * 480u + 1u);
}

TEST(EncodeTest, NamedPipeInputGivesTheSameStreamAsTheFile) {
  TempDir dir;
  WriteTone(dir.file("in.wav"), 44100, 2, 1.0, kWav16);
  // A named pipe has a path like a file but cannot be rewound, and its data can be read only once.
  // That is what separates this input from in.wav.
  ASSERT_EQ(mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);
  // A writer process feeds the pipe once; the host must not need a second read.
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // The child reads the whole WAV before it opens the pipe, so the host gets exactly the bytes
    // of in.wav.
    std::vector<unsigned char> bytes = test_support::ReadFileBytes(dir.file("in.wav"));
    FILE* pipe = std::fopen(dir.file("pipe.wav").c_str(), "wb");
    if (pipe != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), pipe);
      // Closing the last writing end is what gives the host its end of data; without it the host
      // would go on waiting for more.
      std::fclose(pipe);
    }
    // The child must not return into GoogleTest, where it would run the remaining tests a second
    // time. _exit also skips exit handlers and does not flush stdio buffers inherited from the
    // parent.
    _exit(0);
  }
  RunResult run = RunHost({"encode", "pipe.wav", "piped.mp2"}, dir.path());
  // The child is collected before the first ASSERT after the run, since a failed ASSERT returns at
  // once and would leave it behind.
  waitpid(writer, nullptr, 0);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(RunHost({"encode", "in.wav", "file.mp2"}, dir.path()).status, 0);
  EXPECT_EQ(test_support::ReadFileBytes(dir.file("piped.mp2")),
            test_support::ReadFileBytes(dir.file("file.mp2")));
}

// Long paths (well over a hundred characters) are opened and written as
// given, neither cut short nor written elsewhere.
TEST(EncodeTest, LongPathsAreKeptWhole) {
  TempDir dir;
  std::string deep = "a_directory_name_of_some_length/another_directory_name_of_some_length";
  // Two levels are missing, and mkdir -p makes both in one step; plain mkdir() would need a call
  // for each.
  ASSERT_EQ(std::system(("mkdir -p " + dir.file(deep)).c_str()), 0);
  std::string input = dir.file(deep + "/an_input_file_with_a_long_name.wav");
  std::string stream = dir.file(deep + "/the_encoded_stream_with_a_long_name.mp2");
  std::string output = dir.file(deep + "/the_decoded_sound_with_a_long_name.wav");
  // Guards the test itself: if the names were shortened, it would pass without trying a long path
  // at all.
  ASSERT_GT(stream.size(), 120u);
  WriteTone(input, 44100, 2, 0.5, kWav16);
  RunResult encoded = RunHost({"encode", "--verify", input, stream});
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  RunResult decoded = RunHost({"decode", stream, output});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  // 0.5 s at 44100 Hz is 22050 samples, which fill 20 frames and give 23040 per channel.
  EXPECT_EQ(ReadSoundInfo(output).frames, FramedLength(22050, 1152));
  RunResult info = RunHost({"info", stream});
  EXPECT_EQ(info.status, 0) << info.err;
  // rfind with position 0 can match only at the start, so this asks whether the report begins with
  // the full path, a colon and a line end.
  EXPECT_EQ(info.out.rfind(stream + ":\n", 0), 0u) << info.out;
}

// Work files on another file system than the output: finished outputs are
// copied into place rather than renamed.
TEST(EncodeTest, WorkFilesOnAnotherFileSystem) {
  TempDir dir;
  struct stat shm {
  }, here{};
  // The device numbers are compared only if both stat calls succeeded. With equal numbers the
  // outputs could simply be renamed and the copy would not be exercised, so the test is skipped
  // and not counted as passed.
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  WriteTone(dir.file("in.wav"), 48000, 1, 0.5, kWav16);
  // The reference stream, made with $TMPDIR as the test found it.
  ASSERT_EQ(RunHost({"encode", "in.wav", "same_fs.mp2"}, dir.path()).status, 0);
  RunResult encoded, decoded;
  {
    // Only the two runs in this block get the new $TMPDIR. Their results are declared outside it
    // so that they can be checked once the old value is back.
    ScopedTmpDir on_shm("/dev/shm");
    encoded = RunHost({"encode", "in.wav", "other_fs.mp2"}, dir.path());
    decoded = RunHost({"decode", "other_fs.mp2", "other_fs.wav"}, dir.path());
  }
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(test_support::ReadFileBytes(dir.file("other_fs.mp2")),
            test_support::ReadFileBytes(dir.file("same_fs.mp2")));
  // 24000 samples fill 21 frames, so a complete copy holds 24192.
  EXPECT_EQ(ReadSoundInfo(dir.file("other_fs.wav")).frames, FramedLength(24000, 1152));
  // A copied output gets the permissions a renamed one has.
  struct stat copied {
  }, renamed{};
  ASSERT_EQ(stat(dir.file("other_fs.mp2").c_str(), &copied), 0);
  ASSERT_EQ(stat(dir.file("same_fs.mp2").c_str(), &renamed), 0);
  // The mask leaves the permission bits and drops the file type. Comparing with the renamed file,
  // and not with a fixed mode, keeps the test independent of the umask it runs under.
  EXPECT_EQ(copied.st_mode & 0777, renamed.st_mode & 0777);
}

// A long $TMPDIR is where the work directory is made (here it cannot be,
// so the error names it).
TEST(EncodeTest, LongTmpDirIsUsed) {
  TempDir dir;
  WriteTone(dir.file("in.wav"), 48000, 1, 0.1, kWav16);
  // One path component of 100 letters: long enough to show a cut, yet under the usual limit of 255
  // for a name. The system's error is then that the directory does not exist, which the message
  // below expects, and not that the name is too long.
  const std::string missing = dir.file(std::string(100, 't'));
  RunResult run;
  {
    ScopedTmpDir long_tmpdir(missing);
    run = RunHost({"encode", "in.wav", "out.mp2"}, dir.path());
  }
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("cannot make a work directory in " + missing + ": No such file"),
            std::string::npos)
      << run.err;
  struct stat info {};
  // stat must fail here: without a work directory no output may appear, not even an empty one.
  EXPECT_NE(stat(dir.file("out.mp2").c_str(), &info), 0);
}

TEST(DecodeTest, StandardInputToWavOnStandardOutput) {
  TempDir dir;
  WriteTone(dir.file("in.wav"), 32000, 1, 1.0, kWav16);
  ASSERT_EQ(RunHost({"encode", "-q", "in.wav", "song.mp2"}, dir.path()).status, 0);
  // The third argument of RunHost is the file that becomes the program's standard input.
  RunResult piped = RunHost({"decode", "-", "-"}, dir.path(), dir.file("song.mp2"));
  ASSERT_EQ(piped.status, 0) << piped.err;
  test_support::WriteFileText(dir.file("piped.wav"), piped.out);
  host_test::SoundInfo info = ReadSoundInfo(dir.file("piped.wav"));
  EXPECT_EQ(info.rate, 32000);
  EXPECT_EQ(info.channels, 1);
  // Mono 16-bit sound has 2 bytes per sample frame.
  EXPECT_EQ(info.frames * 2, host_test::DecodedBytesThroughPlugin(dir.file("song.mp2")));
  // Same bytes as a decode to a named file.
  ASSERT_EQ(RunHost({"decode", "song.mp2", "named.wav"}, dir.path()).status, 0);
  // The comparison includes the WAV header, so the sizes written to standard output must equal
  // those in a named file, where a program could still go back and correct them.
  EXPECT_EQ(test_support::ReadFileBytes(dir.file("named.wav")),
            std::vector<unsigned char>(piped.out.begin(), piped.out.end()));
}

// A stream of sound frames that the plug-in refuses because its table file
// is damaged is not called "no MPEG audio": the message names the table file.
TEST(DecodeTest, ARefusalByDamagedTablesNamesTheTableFile) {
  TempDir dir;
  WriteTone(dir.file("in.wav"), 44100, 2, 0.5, kWav16);
  ASSERT_EQ(RunHost({"encode", "-q", "in.wav", "song.mp2"}, dir.path()).status, 0);
  // The plug-ins are copied into a directory of the test's own, so that the table can be damaged
  // without touching the one the other tests load.
  ASSERT_EQ(mkdir(dir.file("plugins").c_str(), 0777), 0);
  for (const char* library : {"subenc.so", "subdec.so"})
    test_support::WriteFileBytes(dir.file(std::string("plugins/") + library),
                                 test_support::ReadFileBytes(test_support::PluginDir() + "/" +
                                                             library));
  std::string table = test_support::ReadFileText(test_support::PluginDir() + "/MPEG.DAT");
  const size_t at = table.find("d[8]=");
  // Must come before the replace: std::string::replace throws if its position lies past the end of
  // the text.
  ASSERT_NE(at, std::string::npos);
  // Only the five characters of the key are replaced, so the old number stays on the line after
  // "nan ". The rest of the table is unchanged, and the entry no longer starts with a usable
  // number.
  table.replace(at, 5, "d[8]=nan ");
  const std::string table_file = dir.file("plugins") + "/MPEG.DAT";
  test_support::WriteFileText(table_file, table);
  const std::string expected =
      "song.mp2: the decoder refused it, though it holds MPEG-1 Layer I/II frames (-v shows the "
      "plug-in's messages; check its table file " + table_file + ")";
  RunResult run = RunHost({"decode", "--plugin-dir", dir.file("plugins"), "song.mp2", "out.wav"},
                          dir.path());
  EXPECT_EQ(run.status, 2);
  // Compared whole, so any additional line on standard error fails the test.
  EXPECT_EQ(run.err, "mpegfilter: " + expected + "\n");
  struct stat info {};
  EXPECT_NE(stat(dir.file("out.wav").c_str(), &info), 0);
  run = RunHost({"check", "--plugin-dir", dir.file("plugins"), "song.mp2"}, dir.path());
  EXPECT_EQ(run.status, 2);
  // check reports the refusal on standard output. substr(10) drops "song.mp2: ", which is 10
  // characters long, so the reason must agree with decode's while the layout around the name may
  // differ.
  EXPECT_NE(run.out.find(expected.substr(10)), std::string::npos) << run.out;
}

// A damaged stream decodes whole, and the host says what was damaged (not
// with -q); a clean stream decodes without a word.
TEST(DecodeTest, DamageMetOnTheWayIsSaid) {
  TempDir dir;
  WriteTone(dir.file("in.wav"), 44100, 2, 0.5, kWav16);
  ASSERT_EQ(RunHost({"encode", "-q", "in.wav", "song.mp2"}, dir.path()).status, 0);
  std::vector<unsigned char> bytes = test_support::ReadFileBytes(dir.file("song.mp2"));
  // The size is unsigned, so taking 300 from a shorter stream would wrap round to a huge number in
  // the resize below.
  ASSERT_GT(bytes.size(), 400u);
  // At 44100 Hz and 160 kbit/s a frame has 522 or 523 bytes, and one zero byte follows the last.
  // Removing 300 bytes takes that byte and 299 of the last frame, which keeps its header but lacks
  // more than half of its body.
  bytes.resize(bytes.size() - 300);  // the end of the data falls inside the last frame
  test_support::WriteFileBytes(dir.file("cut.mp2"), bytes);
  RunResult clean = RunHost({"decode", "song.mp2", "song.wav"}, dir.path());
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
  RunResult cut = RunHost({"decode", "cut.mp2", "cut.wav"}, dir.path());
  ASSERT_EQ(cut.status, 0) << cut.err;
  // Position 0 makes this a test of how the message starts. The number of bytes that follows is
  // left open, and only the text after it is checked next.
  EXPECT_EQ(cut.err.rfind("cut.mp2: damaged stream: 1 frame replaced by the one before "
                          "(CRC failed, cut off or unreadable), ",
                          0),
            0u)
      << cut.err;
  EXPECT_NE(cut.err.find(" bytes of damage passed over ('mpegfilter check' says where)\n"),
            std::string::npos)
      << cut.err;
  // The cut frame is replaced and not dropped, so the damaged stream plays exactly as long as the
  // whole one.
  EXPECT_EQ(ReadSoundInfo(dir.file("cut.wav")).frames, ReadSoundInfo(dir.file("song.wav")).frames);
  // cut.wav is already there from the run before, and an existing output is replaced only with -f.
  // Without it this would test the refusal and not -q.
  RunResult quiet = RunHost({"decode", "-q", "-f", "cut.mp2", "cut.wav"}, dir.path());
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

// Decodes one stream to three formats chosen by the output's extension alone. Each must hold the
// full length: two channels of 16 bits make 4 bytes per sample frame.
TEST(DecodeTest, OtherFormatsByExtension) {
  TempDir dir;
  WriteTone(dir.file("in.wav"), 44100, 2, 1.0, kWav16);
  ASSERT_EQ(RunHost({"encode", "in.wav", "SONG.MP2"}, dir.path()).status, 0);
  for (const char* name : {"back.flac", "back.aiff", "back.au"}) {
    RunResult run = RunHost({"decode", "SONG.MP2", name}, dir.path());
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    host_test::SoundInfo info = ReadSoundInfo(dir.file(name));
    EXPECT_EQ(info.channels, 2) << name;
    EXPECT_EQ(info.frames * 4, host_test::DecodedBytesThroughPlugin(dir.file("SONG.MP2"))) << name;
  }
}

TEST(InfoTest, ReportsFormatWordTextAndCounts) {
  TempDir dir;
  WriteTone(dir.file("in.wav"), 44100, 2, 2.0, kWav16);
  // The two streams differ in bitrate and in the case of their extension. info reads both in one
  // run, which shows that each report stays with its own file.
  ASSERT_EQ(RunHost({"encode", "-b", "192", "-p", "in.wav", "SONG.MP2"}, dir.path()).status, 0);
  ASSERT_EQ(RunHost({"encode", "-q", "in.wav", "lower.mp2"}, dir.path()).status, 0);
  RunResult run = RunHost({"info", "SONG.MP2", "lower.mp2"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& out = run.out;
  EXPECT_NE(out.find("SONG.MP2:\n  format:       MPEG-1 audio Layer II, 44100 Hz, 2 channels\n"),
            std::string::npos)
      << out;
  // 192 kbit/s (index 10), CRC, original; the model is not in the stream.
  EXPECT_NE(out.find("option word:  0x00050A1A (Layer II, 192 kbit/s, stereo, no emphasis, CRC, "
                     "original)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  model:        not recorded in a stream"), std::string::npos) << out;
  EXPECT_NE(out.find("options text: MPEG Encoded Layer II Model 2 4.45 bits/sample (192 bps)"),
            std::string::npos)
      << out;
  // The decoder's name test takes upper-case extensions only.
  EXPECT_NE(out.find("SONG.MP2:\n  format"), std::string::npos);
  // Marks where the second report starts. The search for the refused name begins here, so a match
  // in the report on SONG.MP2 cannot satisfy it.
  size_t lower = out.find("lower.mp2:");
  ASSERT_NE(lower, std::string::npos);
  EXPECT_NE(out.find("name check:   accepted by the decoder plug-in"), std::string::npos);
  EXPECT_NE(out.find("name check:   not this name: the decoder plug-in takes .MP2, .MP1 and .MPG "
                     "in upper case only",
                     lower),
            std::string::npos);
  EXPECT_NE(out.find(" bytes passed over by the decoder's sync search, none of them damage\n"),
            std::string::npos)
      << out;
  // A clean stream: one closing zero byte after the frames, no damage.
  EXPECT_NE(out.find("  outside:      1 byte of padding (zero bytes after frames), no damage\n"),
            std::string::npos)
      << out;
  // 88200 samples per channel in 77 frames of 1152.
  EXPECT_NE(out.find("decoded:      354816 bytes, 88704 samples per channel"), std::string::npos)
      << out;
  // 88200 / 1152 is 76.6, so 77 frames, and 77 * 1152 = 88704 samples per channel. At 4 bytes each
  // that is the 354816 bytes expected above.
  EXPECT_NE(out.find("frames:       77\n"), std::string::npos) << out;
  EXPECT_NE(out.find("CRC replaced: 0 frames"), std::string::npos) << out;
  // The estimate comes from the file size alone: size / (192 * 128) is a playing time, then come a
  // factor of 1.03 and the bytes per second of 16-bit stereo. About 48275 bytes give about 356900,
  // a little over the 354816 really decoded. The cast to int32_t drops the fraction, so the
  // expected value must be truncated in the same way to be equal.
  EXPECT_EQ(NumberAfter(out, "estimated:    "),
            static_cast<double>(static_cast<int32_t>(
                static_cast<double>(test_support::ReadFileBytes(dir.file("SONG.MP2")).size()) /
                (192 * 128) * 1.03 * 44100 * 2 * 2.0)));
}

TEST(InfoTest, CountsReplacedFramesAndSkippedBytesOfADamagedStream) {
  TempDir dir;
  WriteTone(dir.file("in.wav"), 48000, 2, 1.0, kWav16);
  ASSERT_EQ(RunHost({"encode", "-p", "in.wav", "ok.mp2"}, dir.path()).status, 0);
  std::vector<unsigned char> bytes = test_support::ReadFileBytes(dir.file("ok.mp2"));
  // 160 kbit/s at 48 kHz: frames of 480 bytes. Flip a protected allocation
  // bit of frame 3 (its CRC then fails), and put junk before frame 10.
  ASSERT_GT(bytes.size(), 480u * 12);
  // Frames count from 0. Each starts with 4 header bytes and, because of -p, 2 CRC bytes, so byte
  // 6 is the first one of the allocation. The header stays intact: the frame is still found, and
  // only its CRC fails.
  bytes[480 * 3 + 6] ^= 0x80;
  // Inserted exactly at a frame boundary, so no frame is split. The bytes are 0x55, which cannot
  // be mistaken for the 0xFF that begins a sync word.
  bytes.insert(bytes.begin() + 480 * 10, 37, 0x55);
  test_support::WriteFileBytes(dir.file("bad.mp2"), bytes);
  RunResult run = RunHost({"info", "bad.mp2"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // The counts from the decoder are checked as lower limits, since its search may lose or pass
  // over more than was damaged. The 37 bytes of damage named in the text below must be exact.
  EXPECT_GE(NumberAfter(run.out, "CRC replaced: "), 1.0) << run.out;
  EXPECT_GE(NumberAfter(run.out, "skipped:      "), 37.0) << run.out;
  EXPECT_NE(run.out.find(" bytes passed over by the decoder's sync search, 37 bytes of damage\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  outside:      1 byte of padding (zero bytes after frames), 37 bytes of "
                         "damage in 1 place\n"),
            std::string::npos)
      << run.out;
}

// A command line that must fail. message is the text without the leading "mpegfilter: " and
// without the line end, both of which the test adds. stdin_path has a default, so only the cases
// that read standard input need to give it.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* message;  // expected on standard error
  const char* stdin_path = "";  // standard input ("": /dev/null)
};

class ErrorTest : public testing::TestWithParam<ErrorCase> {};

// Prepares the same directory for every case, whether or not the case uses all of it, so a new
// case can name any of these files. The run must give one exact message, nothing on standard
// output and no out file, and must leave in.wav unchanged.
TEST_P(ErrorTest, FailsWithStatusAndMessageAndLeavesNoOutput) {
  TempDir dir;
  WriteTone(dir.file("in.wav"), 44100, 2, 0.3, kWav16);
  WriteTone(dir.file("six.wav"), 44100, 6, 0.3, kWav16);
  // Zero seconds makes a sound file that opens correctly but has no samples, a different failure
  // from text.wav, which cannot be opened as sound.
  WriteTone(dir.file("empty.wav"), 44100, 2, 0.0, kWav16);
  test_support::WriteFileText(dir.file("text.wav"), "this is not a sound file\n");
  test_support::WriteFileText(dir.file("text.mp2"), "no MPEG audio in here at all\n");
  ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0777), 0);
  // Frames of kinds the decoder does not take, headers and zero bodies:
  // MPEG-1 Layer III at 128 kbit/s, 44.1 kHz (417 bytes), after an ID3v2
  // tag; MPEG-2 Layer II at 96 kbit/s, 24 kHz (576 bytes).
  std::vector<unsigned char> mp3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0};
  // The ID3v2 tag above is a 10-byte header whose size field says 5, then 5 zero bytes, so the
  // first Layer III frame starts at byte 15. The MPEG-2 stream has no tag and starts with a frame.
  std::vector<unsigned char> half;
  // Several frames in a row, each exactly as long as its header says, so a reader that looks for
  // the next header at the computed place finds it.
  for (int frame = 0; frame < 6; ++frame) {
    std::vector<unsigned char> a(417, 0), b(576, 0);
    // The lengths follow from the headers: 144 * 128000 / 44100 is 417.96, cut to 417 without
    // padding, and 144 * 96000 / 24000 is exactly 576.
    a[0] = 0xFF, a[1] = 0xFB, a[2] = 0x90, a[3] = 0x00;
    b[0] = 0xFF, b[1] = 0xF5, b[2] = 0xA4, b[3] = 0x04;
    mp3.insert(mp3.end(), a.begin(), a.end());
    half.insert(half.end(), b.begin(), b.end());
  }
  test_support::WriteFileBytes(dir.file("song.mp3"), mp3);
  test_support::WriteFileBytes(dir.file("half.mp2"), half);
  // 300 million 8-bit samples at 8 kHz, a file with a hole: more than one
  // output takes once resampled to 32 kHz.
  FILE* huge = std::fopen(dir.file("huge.raw").c_str(), "wb");
  ASSERT_NE(huge, nullptr);
  std::fclose(huge);
  // truncate extends the file without writing data. At 8000 Hz the 300000000 samples last 37500 s,
  // or 10 h 25 min. Resampled to 32000 Hz they become 1.2e9 samples and 2.4e9 bytes, over the
  // limit of 2^31, which at 64000 bytes per second is 9 h 19 min 14 s.
  ASSERT_EQ(truncate(dir.file("huge.raw").c_str(), 300000000), 0);
  // Taken before the run for the cases that name in.wav as both INPUT and OUTPUT: a refusal that
  // came after the file was opened for writing would show as a difference.
  std::vector<unsigned char> before = test_support::ReadFileBytes(dir.file("in.wav"));
  RunResult run = RunHost(GetParam().args, dir.path(), GetParam().stdin_path);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  EXPECT_EQ(run.err, std::string("mpegfilter: ") + GetParam().message + "\n");
  EXPECT_TRUE(run.out.empty());
  // An absent file and an empty one both count as no output here.
  EXPECT_FALSE(test_support::ReadFileBytes(dir.file("out.mp2")).size() > 0);
  EXPECT_FALSE(test_support::ReadFileBytes(dir.file("out.wav")).size() > 0);
  EXPECT_EQ(test_support::ReadFileBytes(dir.file("in.wav")), before);
}

// Status 1 goes with commands that cannot be carried out as given, status 2 with inputs,
// directories or plug-ins that fail. Some cases also fix the order of checks: decode_empty_output
// names a missing input, yet the output is what gets reported. For layer1_stereo_frame_too_small,
// 12 * 32000 / 44100 gives 8 slots of 4 bytes, or 256 bits, while the header and the stereo
// allocation alone take 32 + 256 = 288.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorTest,
    testing::Values(
        ErrorCase{"missing_file",
                  {"encode", "gone.wav", "out.mp2"},
                  2,
                  "gone.wav: No such file or directory"},
        ErrorCase{"unreadable_format",
                  {"encode", "text.wav", "out.mp2"},
                  2,
                  "text.wav: unreadable format: Format not recognised."},
        ErrorCase{
            "bad_bitrate",
            {"encode", "-b", "100", "in.wav", "out.mp2"},
            1,
            "bitrate 100 kbit/s is not valid for Layer II; valid values: 32, 48, 56, 64, 80, 96, "
            "112, 128, 160, 192, 224, 256, 320, 384"},
        ErrorCase{
            "six_channels",
            {"encode", "six.wav", "out.mp2"},
            2,
            "six.wav: 6 channels; the encoder takes mono or stereo (--downmix mixes them to mono)"},
        ErrorCase{"output_is_input",
                  {"encode", "in.wav", "./in.wav"},
                  1,
                  "OUTPUT './in.wav' is the INPUT; refusing to overwrite it"},
        ErrorCase{"decode_output_is_input",
                  {"decode", "in.wav", "in.wav"},
                  1,
                  "OUTPUT 'in.wav' is the INPUT; refusing to overwrite it"},
        ErrorCase{"not_a_stream",
                  {"decode", "text.mp2", "out.wav"},
                  2,
                  "text.mp2: not an MPEG audio Layer I or II stream (the decoder cannot open it)"},
        ErrorCase{"decode_missing",
                  {"decode", "gone.mp2", "out.wav"},
                  2,
                  "gone.mp2: No such file or directory"},
        ErrorCase{
            "decode_unknown_extension",
            {"decode", "text.mp2", "out.xyz"},
            1,
            "out.xyz: unknown output format; name it with one of the extensions wav, aiff, aif, "
            "flac, ogg, oga, au, snd, caf, w64, raw, pcm (or '-' for WAV on standard output)"},
        ErrorCase{"output_dir_missing",
                  {"encode", "in.wav", "no/such/out.mp2"},
                  2,
                  "no/such/out.mp2: the directory no/such does not exist"},
        ErrorCase{"info_missing", {"info", "gone.mp2"}, 2, "gone.mp2: No such file or directory"},
        ErrorCase{"word_bitrate_zero",
                  {"encode", "--option-word", "0x4001A", "in.wav", "out.mp2"},
                  1,
                  "option word 0x0004001A: bitrate index 0 is not one of 1..14"},
        ErrorCase{
            "plugin_dir",
            {"encode", "--plugin-dir", "/nonexistent", "in.wav", "out.mp2"},
            2,
            "/nonexistent/subenc.so: cannot load the plug-in: /nonexistent/subenc.so: cannot open "
            "shared object file: No such file or directory (use --plugin-dir DIR or "
            "MPEGFILTER_PLUGIN_DIR)"},
        ErrorCase{"empty_input",
                  {"encode", "empty.wav", "out.mp2"},
                  2,
                  "empty.wav: no samples to encode"},
        ErrorCase{"usage", {"encode", "-"}, 1,
                  "standard input needs an OUTPUT ('-' for standard output)"},
        // The output is judged before any work, for decode as for encode.
        ErrorCase{"decode_output_dir_missing",
                  {"decode", "text.mp2", "no/such/out.wav"},
                  2,
                  "no/such/out.wav: the directory no/such does not exist"},
        ErrorCase{"output_is_a_directory",
                  {"encode", "in.wav", "adir"},
                  1,
                  "adir: is a directory; name a file in it, or give --output-dir adir"},
        ErrorCase{"decode_output_is_a_directory",
                  {"decode", "text.mp2", "adir"},
                  1,
                  "adir: is a directory; name a file in it, or give --output-dir adir"},
        ErrorCase{"empty_output", {"encode", "in.wav", ""}, 1, "OUTPUT is an empty name"},
        ErrorCase{"decode_empty_output", {"decode", "gone.mp2", ""}, 1, "OUTPUT is an empty name"},
        ErrorCase{"existing_sound_file",
                  {"encode", "in.wav", "six.wav"},
                  1,
                  "six.wav: exists; not replaced without -f (--force); to encode both files, give "
                  "--output-dir DIR (or -j N)"},
        ErrorCase{"existing_other_file",
                  {"encode", "in.wav", "text.mp2"},
                  1,
                  "text.mp2: exists; not replaced without -f (--force)"},
        ErrorCase{"layer3",
                  {"decode", "song.mp3", "out.wav"},
                  2,
                  "song.mp3: an MPEG-1 Layer III (MP3) stream at 44100 Hz: not supported; the "
                  "decoder takes MPEG-1 Layer I and II (32, 44.1 and 48 kHz)"},
        ErrorCase{"half_rate",
                  {"info", "half.mp2"},
                  2,
                  "half.mp2: an MPEG-2 Layer II stream at 24000 Hz: not supported; the decoder "
                  "takes MPEG-1 Layer I and II (32, 44.1 and 48 kHz)"},
        ErrorCase{"too_long",
                  {"encode", "-q", "-r", "-s", "8000", "-N", "1", "--samplesize", "8", "huge.raw",
                   "out.mp2"},
                  2,
                  "huge.raw: too long for one output: 10 h 25 min 0 s at 32000 Hz mono; the "
                  "encoder takes at most 9 h 19 min 14 s (2^31 bytes of 16-bit PCM)"},
        // A device without end of data is refused, not copied into the
        // work directory until the disk is full (it is only read).
        ErrorCase{"endless_device_input",
                  {"encode", "-r", "/dev/zero", "out.mp2"},
                  2,
                  "/dev/zero: a character device, whose data has no end; give a file or a pipe"},
        ErrorCase{"endless_device_stdin",
                  {"encode", "-r", "-", "out.mp2"},
                  2,
                  "standard input: a character device, whose data has no end; give a file or a "
                  "pipe",
                  "/dev/zero"},
        ErrorCase{"decode_endless_device",
                  {"decode", "/dev/zero", "out.wav"},
                  2,
                  "/dev/zero: a character device, whose data has no end; give a file or a pipe"},
        ErrorCase{"decode_endless_stdin",
                  {"decode", "-", "out.wav"},
                  2,
                  "standard input: a character device, whose data has no end; give a file or a "
                  "pipe",
                  "/dev/zero"},
        ErrorCase{"info_endless_device",
                  {"info", "/dev/zero"},
                  2,
                  "/dev/zero: a character device, whose data has no end; give a file or a pipe"},
        ErrorCase{"layer1_stereo_frame_too_small",
                  {"encode", "-l", "1", "-b", "32", "in.wav", "out.mp2"},
                  1,
                  "in.wav: Layer I at 32 kbit/s has no room for a stereo frame at 44100 Hz; choose "
                  "joint stereo (-m j) or a higher bitrate"},
        ErrorCase{"unknown_option",
                  {"encode", "--fast", "in.wav"},
                  1,
                  "unknown option '--fast' for encode (try 'mpegfilter encode --help')"}),
    [](const testing::TestParamInfo<ErrorCase>& param_info) {
      return std::string(param_info.param.name);
    });

// -f matters here: without it the existing keep.mp2 would be refused with status 1 and the encoder
// would not be reached. With it the run fails on the input with status 2, and the old content must
// still be there.
TEST(OutputTest, FailedOutputLeavesAnExistingFileUntouched) {
  TempDir dir;
  test_support::WriteFileText(dir.file("text.wav"), "not sound\n");
  test_support::WriteFileText(dir.file("keep.mp2"), "precious\n");
  // Even with -f, a failed encode leaves the file as it was.
  RunResult run = RunHost({"encode", "-f", "text.wav", "keep.mp2"}, dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(test_support::ReadFileBytes(dir.file("keep.mp2")),
            std::vector<unsigned char>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'}));
}

TEST(JobsTest, FourWorkersGiveTheSameBytesAsOneAtATime) {
  TempDir dir;
  std::vector<std::string> encode_parallel{"encode", "-q", "-j", "4", "--output-dir", "par"};
  std::vector<std::string> encode_serial{"encode", "-q", "--output-dir", "ser"};
  // Even numbers give mono at 44100 Hz and odd ones stereo at 48000 Hz, with lengths from 0.5 to
  // 2.25 s and tones from 200 to 900 Hz. As every input differs, a result stored under another
  // job's name shows up as a difference.
  for (int i = 0; i < 8; ++i) {
    std::string name = "in" + std::to_string(i) + ".wav";
    // Mixed formats, so that the jobs differ in length and rate.
    WriteTone(dir.file(name), i % 2 == 0 ? 44100 : 48000, 1 + i % 2, 0.5 + 0.25 * i, kWav16,
              200.0 + 100.0 * i);
    encode_parallel.push_back(name);
    encode_serial.push_back(name);
  }
  RunResult parallel = RunHost(encode_parallel, dir.path());
  ASSERT_EQ(parallel.status, 0) << parallel.err;
  RunResult serial = RunHost(encode_serial, dir.path());
  ASSERT_EQ(serial.status, 0) << serial.err;
  std::vector<std::string> decode_parallel{"decode", "-j", "4", "--output-dir", "wav_par"};
  for (int i = 0; i < 8; ++i) {
    std::string name = "in" + std::to_string(i) + ".mp2";
    std::vector<unsigned char> a = test_support::ReadFileBytes(dir.file("par/" + name));
    // Needed before the comparison: if neither run had written the file, two empty results would
    // compare equal.
    ASSERT_GT(a.size(), 100u) << name;
    EXPECT_EQ(a, test_support::ReadFileBytes(dir.file("ser/" + name))) << name;
    decode_parallel.push_back("par/" + name);
  }
  RunResult decoded = RunHost(decode_parallel, dir.path());
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  for (int i = 0; i < 8; ++i) {
    std::string stem = "in" + std::to_string(i);
    // The reference for the parallel decode takes the same streams from par, one program run for
    // each, so only the way of running differs.
    RunResult one = RunHost({"decode", "par/" + stem + ".mp2", "one_" + stem + ".wav"}, dir.path());
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(test_support::ReadFileBytes(dir.file("wav_par/" + stem + ".wav")),
              test_support::ReadFileBytes(dir.file("one_" + stem + ".wav")))
        << stem;
  }
}

// The bad input stands between two good ones, so the run must neither stop at the first error nor
// lose the job after it. The status still tells the caller that something failed.
TEST(JobsTest, AFailingInputFailsTheRunAndTheOthersAreWritten) {
  TempDir dir;
  WriteTone(dir.file("a.wav"), 44100, 2, 0.5, kWav16);
  WriteTone(dir.file("c.wav"), 44100, 2, 0.5, kWav16);
  test_support::WriteFileText(dir.file("b.wav"), "junk\n");
  RunResult run =
      RunHost({"encode", "-j", "2", "--output-dir", "out", "a.wav", "b.wav", "c.wav"}, dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("mpegfilter: b.wav: unreadable format"), std::string::npos) << run.err;
  EXPECT_GT(test_support::ReadFileBytes(dir.file("out/a.mp2")).size(), 0u);
  EXPECT_GT(test_support::ReadFileBytes(dir.file("out/c.mp2")).size(), 0u);
  // No output may stand under the name of the failed input, where it could be taken for a result.
  EXPECT_TRUE(test_support::ReadFileBytes(dir.file("out/b.mp2")).empty());
}

// Outputs take the input's name without its directory, so x/a.mp2 and y/a.mp2 both become o/a.wav.
// Neither input exists in this test, so the clash has to be found from the names alone, before an
// input is opened.
TEST(JobsTest, InputsThatShareAnOutputNameAreRefused) {
  TempDir dir;
  RunResult run = RunHost({"decode", "--output-dir", "o", "x/a.mp2", "y/a.mp2"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "mpegfilter: two inputs would both be written to 'o/a.wav'\n");
}

TEST(DemoTest, WritesDemoFilesAndSaysWhatItDid) {
  TempDir dir;
  RunResult run = RunHost({"demo"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("demo: generated 3.0 s of stereo test signal at 44100 Hz"),
            std::string::npos);
  EXPECT_NE(run.out.find("to ./demo.mp2"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("to ./demo.wav"), std::string::npos) << run.out;
  EXPECT_GT(NumberAfter(run.out, "demo: SNR "), 30.0) << run.out;
  host_test::SoundInfo info = ReadSoundInfo(dir.file("demo.wav"));
  EXPECT_EQ(info.rate, 44100);
  EXPECT_EQ(info.channels, 2);
  // 3.0 s at 44100 Hz is 132300 samples, which fill 115 frames of 1152 and give 132480.
  EXPECT_EQ(info.frames, FramedLength(132300, 1152));
  EXPECT_TRUE(FirstHeader(dir.file("demo.mp2")).valid);
}

TEST(HelpTest, EveryCommandHasHelp) {
  for (const char* command : {"encode", "decode", "info", "options", "demo"}) {
    RunResult run = RunHost({command, "--help"});
    EXPECT_EQ(run.status, 0) << command;
    // The usage line must come first and name the command itself, which shows that the help
    // belongs to this command and is not the general text.
    EXPECT_EQ(run.out.rfind(std::string("Usage: mpegfilter ") + command, 0), 0u) << run.out;
  }
  RunResult general = RunHost({"--help"});
  EXPECT_EQ(general.status, 0);
  EXPECT_NE(general.out.find("Exit status: 0 success, 1 usage error, 2 input"), std::string::npos);
  // Asking for help succeeds and writes to standard output. Giving no command at all is a usage
  // error, with status 1 and a message on standard error.
  RunResult none = RunHost({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "mpegfilter: no command given (try 'mpegfilter --help')\n");
}

}  // namespace
