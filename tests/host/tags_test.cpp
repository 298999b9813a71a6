// Tags both ways: the input's text fields become an ID3v2 tag at the start
// of the stream, the stream's tag goes into the decoded file, and the peer
// decoders still decode a tagged stream whole.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host/host_test_util.h"
#include "support/test_support.h"

namespace {

using host_test::RunHost;
using host_test::RunResult;
using test_support::ReadFileBytes;
using test_support::TempDir;

// Asks the shell's own lookup, command -v, whether the program can be run; exit status 0 means it
// was found. Callers use the answer to skip a test or to leave out an optional check.
bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Standard output of a shell command run in dir.
std::string Output(const std::string& dir, const std::string& command) {
  // The redirection drops the command's error output, so warnings from a peer program don't mix
  // with the text the caller searches.
  return test_support::CommandOutput("cd " + dir + " && " + command + " 2>/dev/null");
}

// A FLAC file of a tone with libsndfile's strings set.
void WriteTaggedFlac(const std::string& path, const std::map<int, std::string>& strings) {
  // The tone is written as a temporary WAV beside the target and then copied into FLAC through
  // libsndfile. The assertions below return without a value when they fail, which is why this
  // helper has to return void.
  host_test::WriteTone(path + ".tmp.wav", 44100, 2, 1.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  SF_INFO info{};
  SNDFILE* in = sf_open((path + ".tmp.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(in, nullptr);
  // Copying the input's description carries over rate and channel count; the container and
  // encoding are then replaced, since sf_open needs all of them to create a file.
  SF_INFO out_info = info;
  out_info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &out_info);
  ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
  // The strings are set before the first sample is written, because FLAC keeps its metadata ahead
  // of the audio.
  for (const auto& [kind, text] : strings) sf_set_string(out, kind, text.c_str());
  // libsndfile counts frames, one sample per channel, while the buffer counts single samples: one
  // second of stereo at 44.1 kHz is 44100 frames and 88200 shorts.
  std::vector<short> samples(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_short(in, samples.data(), info.frames);
  sf_writef_short(out, samples.data(), info.frames);
  // Closing the output finishes the FLAC file, so it has to happen before a test hands the path to
  // the host.
  sf_close(out);
  sf_close(in);
  std::remove((path + ".tmp.wav").c_str());
}

// Reads one libsndfile string from a sound file. A file that can't be opened gives "(unreadable)"
// and a missing string gives "", so a test expecting no tag can't pass on a broken file.
std::string SoundString(const std::string& path, int kind) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return "(unreadable)";
  const char* text = sf_get_string(file, kind);
  // The text belongs to the open file, so it is copied into a std::string before sf_close releases
  // it.
  std::string value = text != nullptr ? text : "";
  sf_close(file);
  return value;
}

// An ID3v2 header takes 10 bytes, so the size check asks for at least one byte beyond it and also
// keeps the three index reads in range.
bool StartsWithId3(const std::string& path) {
  std::vector<unsigned char> bytes = ReadFileBytes(path);
  return bytes.size() > 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3';
}

// Follows two strings from FLAC into the stream and back out, checking them at each stage. The
// title has non-ASCII letters, so a wrong text encoding on either leg would show as a mismatch.
TEST(TagsTest, FlacTagsGoIntoTheStreamAndBackIntoFlac) {
  TempDir dir;
  WriteTaggedFlac(dir.file("in.flac"), {{SF_STR_TITLE, "Süße Nacht"}, {SF_STR_ARTIST, "The Band"}});
  RunResult encoded = RunHost({"encode", "in.flac"}, dir.path());
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_TRUE(StartsWithId3(dir.file("in.mp2")));
  RunResult info = RunHost({"info", "in.mp2"}, dir.path());
  EXPECT_NE(info.out.find("  tags:         title 'Süße Nacht', artist 'The Band'\n"),
            std::string::npos)
      << info.out;
  // The tag is told apart from damage: its size is in its header.
  std::vector<unsigned char> bytes = ReadFileBytes(dir.file("in.mp2"));
  ASSERT_GT(bytes.size(), 10u);
  // The tag size is stored in four bytes of 7 bits each, highest first, and leaves out the 10-byte
  // header. Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the tag would fill 267 bytes of the
  // file.
  const size_t tag = 10 + (bytes[6] << 21 | bytes[7] << 14 | bytes[8] << 7 | bytes[9]);
  EXPECT_NE(info.out.find("  outside:      " + std::to_string(tag) +
                          " bytes of ID3v2 tag, 1 byte of padding (zero bytes after frames), no "
                          "damage\n"),
            std::string::npos)
      << info.out;
  // An outside reader confirms the tag where one is installed; without ffprobe the rest of the
  // test still runs.
  if (Have("ffprobe")) {
    // The flat writer prints one key="value" pair per line, which lets the checks below match key
    // and text together.
    std::string probed =
        Output(dir.path(), "ffprobe -loglevel error -show_entries format_tags -of flat in.mp2");
    EXPECT_NE(probed.find("format.tags.title=\"Süße Nacht\""), std::string::npos) << probed;
    EXPECT_NE(probed.find("format.tags.artist=\"The Band\""), std::string::npos) << probed;
  }
  // The same stream is decoded into two containers, because libsndfile stores strings differently
  // in FLAC and in WAV.
  for (const char* name : {"back.flac", "back.wav"}) {
    RunResult decoded = RunHost({"decode", "in.mp2", name}, dir.path());
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(SoundString(dir.file(name), SF_STR_TITLE), "Süße Nacht") << name;
    EXPECT_EQ(SoundString(dir.file(name), SF_STR_ARTIST), "The Band") << name;
  }
  // --no-tags on decode leaves them out.
  RunResult bare = RunHost({"decode", "--no-tags", "in.mp2", "bare.flac"}, dir.path());
  ASSERT_EQ(bare.status, 0) << bare.err;
  // An empty result also shows that the file opened, since SoundString would otherwise return
  // "(unreadable)".
  EXPECT_EQ(SoundString(dir.file("bare.flac"), SF_STR_TITLE), "");
}

// The options go between the encode command and the file names; tags is the exact list that info
// prints, or "none".
struct TagOptionCase {
  const char* name;
  std::vector<std::string> options;
  const char* tags;  // what info shows
};

class TagOptionTest : public testing::TestWithParam<TagOptionCase> {};

TEST_P(TagOptionTest, OptionsSetTheStreamsTag) {
  const TagOptionCase& c = GetParam();
  TempDir dir;
  // The three strings are the starting tags that the options then keep, replace, extend or remove.
  WriteTaggedFlac(dir.file("in.flac"),
                  {{SF_STR_TITLE, "Song"}, {SF_STR_ARTIST, "Band"}, {SF_STR_DATE, "1999"}});
  std::vector<std::string> args{"encode"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {"in.flac", "out.mp2"});
  RunResult encoded = RunHost(args, dir.path());
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  RunResult info = RunHost({"info", "out.mp2"}, dir.path());
  ASSERT_EQ(info.status, 0) << info.err;
  // The label before the list and the newline after it pin both ends, so an extra or missing tag
  // fails the match.
  EXPECT_NE(info.out.find(std::string("  tags:         ") + c.tags + "\n"), std::string::npos)
      << info.out;
  // No tag at all: the stream starts with its first frame.
  EXPECT_EQ(StartsWithId3(dir.file("out.mp2")), std::string(c.tags) != "none");
}

// The second case gives GENRE in capitals and before track, yet expects lower-case genre after
// track: names ignore case and the shown order is not the order of the options. The last case
// shows that --no-tags drops the input's tags but not those given with --tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, TagOptionTest,
    testing::Values(
        TagOptionCase{"from_the_input", {}, "title 'Song', artist 'Band', date '1999'"},
        TagOptionCase{"tag_replaces_and_adds",
                      {"--tag", "artist=Other", "--tag", "GENRE=Jazz", "--tag", "track=2"},
                      "title 'Song', artist 'Other', date '1999', track '2', genre 'Jazz'"},
        TagOptionCase{"empty_value_removes", {"--tag", "title="}, "artist 'Band', date '1999'"},
        TagOptionCase{"no_tags", {"--no-tags"}, "none"},
        TagOptionCase{"no_tags_but_one", {"--no-tags", "--tag", "comment=x"}, "comment 'x'"}),
    [](const testing::TestParamInfo<TagOptionCase>& param_info) {
      // The name becomes part of the test's name, so it must be unique in the suite and made of
      // letters, digits and underscores.
      return std::string(param_info.param.name);
    });

// With no output name given, encode derives in.mp2 from in.wav, and the checks read that file.
TEST(TagsTest, AnInputWithoutTagsGivesAStreamWithout) {
  TempDir dir;
  host_test::WriteTone(dir.file("in.wav"), 48000, 1, 0.5, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(RunHost({"encode", "in.wav"}, dir.path()).status, 0);
  EXPECT_TRUE(host_test::FirstHeader(dir.file("in.mp2")).valid);
}

// The command is used as a printf format, so it needs exactly one %s and any other percent sign
// would have to be doubled. Its result must land in the file named by output.
struct PeerCase {
  const char* name;
  const char* program;
  const char* command;  // %s: the stream, decoded to out.pcm or out.wav
  const char* output;
};

class TaggedStreamPeerTest : public testing::TestWithParam<PeerCase> {};

// A peer decodes the tagged stream to exactly what it decodes the same
// stream without its tag to.
TEST_P(TaggedStreamPeerTest, DecodesATaggedStreamWhole) {
  const PeerCase& c = GetParam();
  if (!Have(c.program)) GTEST_SKIP() << c.program << " is not installed";
  TempDir dir;
  // The 3000-character comment makes the tag larger than 3000 bytes, so a decoder has to skip a
  // long stretch before it reaches the first frame.
  WriteTaggedFlac(dir.file("in.flac"),
                  {{SF_STR_TITLE, "A title"}, {SF_STR_ARTIST, "An artist"},
                   {SF_STR_COMMENT, std::string(3000, 'c')}});
  ASSERT_EQ(RunHost({"encode", "in.flac", "tagged.mp2"}, dir.path()).status, 0);
  // The same input without tags gives the reference stream, which makes the tag the intended
  // difference between the two decodes.
  ASSERT_EQ(RunHost({"encode", "--no-tags", "in.flac", "plain.mp2"}, dir.path()).status, 0);
  ASSERT_TRUE(StartsWithId3(dir.file("tagged.mp2")));
  std::vector<std::vector<unsigned char>> decoded;
  for (const char* stream : {"tagged.mp2", "plain.mp2"}) {
    char command[512];
    std::snprintf(command, sizeof command, c.command, stream);
    ASSERT_EQ(std::system(("cd " + dir.path() + " && " + command + " >/dev/null 2>&1").c_str()),
              0)
        << command;
    // Both decodes write to the same name. The result is read into memory and the file removed, so
    // the second round can't pick up the first round's output.
    decoded.push_back(ReadFileBytes(dir.file(c.output)));
    std::remove(dir.file(c.output).c_str());
  }
  // One second at 44.1 kHz: 39 frames of 1152 samples of stereo.
  EXPECT_GE(decoded[0].size(), 38u * 1152u * 4u);
  // Equality alone would also hold for two empty outputs; the floor above, 38 * 1152 * 4 = 175104
  // bytes, rules that out.
  EXPECT_EQ(decoded[0], decoded[1]);
}

// The raw outputs hold bare samples, while mpg123 writes a WAV whose header is compared along with
// them.
INSTANTIATE_TEST_SUITE_P(
    Peers, TaggedStreamPeerTest,
    testing::Values(PeerCase{"ffmpeg", "ffmpeg", "ffmpeg -loglevel quiet -i %s -f s16le out.pcm",
                             "out.pcm"},
                    PeerCase{"mpg123", "mpg123", "mpg123 -q -w out.wav %s", "out.wav"},
                    PeerCase{"madplay", "madplay", "madplay -q -o raw:out.pcm %s", "out.pcm"}),
    [](const testing::TestParamInfo<PeerCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
