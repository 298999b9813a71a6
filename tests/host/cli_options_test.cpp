// Command-line parsing and the mapping of encode options onto the option word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli_options.h"
#include "velm_filter.h"

namespace {

// Puts the program name in front, as a real argv has it. No null pointer closes the array, so the
// parser must stop at argc. The argument strings are gone once the call is over, while the tests
// read line afterwards, so line has to hold copies and not pointers into argv.
ParseResult Parse(std::vector<std::string> args, CommandLine& line) {
  std::vector<const char*> argv{"mpegfilter"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), line);
}

struct WordCase {
  const char* name;
  std::vector<std::string> args;  // after "encode", before "in.wav out.mp2"
  // The complete expected word, so a case also fails when an option disturbs a field it should
  // leave alone.
  uint32_t word;
};

class OptionWordTest : public testing::TestWithParam<WordCase> {};

TEST_P(OptionWordTest, EncodeOptionsGiveTheWord) {
  const WordCase& c = GetParam();
  std::vector<std::string> args{"encode"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back("in.wav");
  args.push_back("out.mp2");
  CommandLine line;
  ParseResult parsed = Parse(args, line);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // Starts with all bits set so that the cases expecting 0 prove that BuildOptionWord writes its
  // result.
  uint32_t word = 0xFFFFFFFFu;
  std::string error;
  ASSERT_TRUE(BuildOptionWord(line.encode, word, error)) << error;
  EXPECT_EQ(word, c.word) << std::hex << word;
  // The files must come through untouched by the options before them; an option that wrongly took
  // a value would swallow one.
  EXPECT_EQ(line.inputs, std::vector<std::string>{"in.wav"});
  EXPECT_EQ(line.output.value_or(""), "out.mp2");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionWordTest,
    testing::Values(
        // No option that touches the word: the plug-in's defaults (word 0).
        WordCase{"defaults", {}, 0u}, WordCase{"verify_only", {"--verify", "-q"}, 0u},
        WordCase{"word_alone", {"--option-word", "0x4091A"}, 0x4091Au},
        WordCase{"layer1", {"-l", "1"}, 0x40919u},
        WordCase{"layer2_model1", {"--layer=2", "-P1"}, 0x40916u},
        WordCase{"psyc_mode_long", {"--psyc-mode", "1"}, 0x40916u},
        WordCase{"model_long", {"--model=1"}, 0x40916u},
        WordCase{"bitrate_128", {"-b", "128"}, 0x4081Au},
        WordCase{"layer1_384", {"-l", "1", "-b", "384"}, 0x40C19u},
        WordCase{"joint", {"-m", "joint"}, 0x4099Au},
        WordCase{"stereo_clears_joint", {"--option-word", "0x4099A", "-m", "stereo"}, 0x4091Au},
        WordCase{"protect_copyright", {"-pc"}, 0x7091Au},
        WordCase{"protect_long", {"--protect"}, 0x5091Au}, WordCase{"crc_long", {"--crc"}, 0x5091Au},
        WordCase{"non_original", {"-o"}, 0x0091Au},
        WordCase{"non_original_long", {"--non-original"}, 0x0091Au},
        WordCase{"copy", {"--copy"}, 0x0091Au},
        WordCase{"original_after_non_original", {"-o", "--original"}, 0x4091Au},
        WordCase{"original_sets_the_flag", {"--option-word", "0x0091A", "--original"}, 0x4091Au},
        WordCase{"non_copyright", {"--option-word", "0x6091A", "--non-copyright"}, 0x4091Au},
        WordCase{"mode_letter_j", {"-m", "j"}, 0x4099Au},
        WordCase{"deemphasis_5", {"-e", "5"}, 0x4092Au},
        WordCase{"deemphasis_c", {"-e", "c"}, 0x4094Au},
        WordCase{"deemphasis_n", {"--option-word", "0x4094A", "--deemphasis=n"}, 0x4091Au},
        WordCase{"emphasis_ccitt", {"--emphasis", "ccitt"}, 0x4094Au},
        WordCase{"emphasis_50_15", {"--emphasis=50/15"}, 0x4092Au},
        WordCase{"emphasis_none", {"--option-word", "0x4094A", "--emphasis", "none"}, 0x4091Au},
        // A word of 0 stands for the defaults, on which the options build.
        WordCase{"zero_word_and_option", {"--option-word", "0", "-b", "192"}, 0x40A1Au},
        WordCase{"decimal_word", {"--option-word", "264474", "-p"}, 0x5091Au},
        WordCase{"everything",
                 {"-l", "1", "-P", "1", "-b", "32", "-m", "j", "-p", "-c", "-o", "-e", "c"},
                 0x301C5u}),
    [](const testing::TestParamInfo<WordCase>& param_info) {
      // GoogleTest builds the test's name from this, so names must be unique within the suite and
      // made of letters, digits and underscores.
      return std::string(param_info.param.name);
    });

TEST(BitrateTest, BitrateOutsideTheLayerIsRefusedWithTheValidValues) {
  CommandLine line;
  // Parsing accepts any number as a bitrate, because the valid ones depend on the layer, which may
  // stand later on the command line. BuildOptionWord makes the check once both are known.
  ASSERT_TRUE(Parse({"encode", "-b", "100", "a.wav", "b.mp2"}, line).ok);
  uint32_t word = 0;
  std::string error;
  EXPECT_FALSE(BuildOptionWord(line.encode, word, error));
  EXPECT_EQ(error,
            "bitrate 100 kbit/s is not valid for Layer II; valid values: 32, 48, 56, 64, 80, 96, "
            "112, 128, 160, 192, 224, 256, 320, 384");
  // 448 kbit/s exists in Layer I only.
  ASSERT_TRUE(Parse({"encode", "-b", "448", "a.wav", "b.mp2"}, line).ok);
  EXPECT_FALSE(BuildOptionWord(line.encode, word, error));
  ASSERT_TRUE(Parse({"encode", "-l", "1", "-b", "448", "a.wav", "b.mp2"}, line).ok);
  EXPECT_TRUE(BuildOptionWord(line.encode, word, error)) << error;
  EXPECT_EQ((word >> 8) & 0xF, 14u);
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  // Compared as a whole, so a change of wording in the parser needs the same change here.
  const char* error;
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, IsRefusedWithItsMessage) {
  CommandLine line;
  ParseResult parsed = Parse(GetParam().args, line);
  // Nothing is checked in line after a refusal; callers have just the error to go by.
  EXPECT_FALSE(parsed.ok);
  EXPECT_EQ(parsed.error, GetParam().error);
}

// Messages repeat the argument as it was typed, '-s' or '--samplesize', so the user can find it.
// Options that describe raw input are refused without -r, and -r together with --raw is refused
// because both set the same format. 0x1FFFFFFFF needs 33 bits and must be refused, not cut down to
// 32. A flag such as --crc takes no "=1", and --bitrate as the last argument has no value left to
// take. "raw" lacks its third field, while "raw_bits" has all three with a wrong size.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    testing::Values(
        RefusalCase{"nothing", {}, "no command given (try 'mpegfilter --help')"},
        RefusalCase{"unknown_command",
                    {"transcode"},
                    "unknown command 'transcode' (try 'mpegfilter --help')"},
        RefusalCase{
            "unknown_option",
            {"encode", "--fast", "a", "b"},
            "unknown option '--fast' for encode (try 'mpegfilter encode --help')"},
        RefusalCase{
            "unknown_short",
            {"decode", "-b", "128", "a", "b"},
            "unknown option '-b' for decode (try 'mpegfilter decode --help')"},
        RefusalCase{"unknown_before_command", {"--fast"}, "unknown option '--fast' (try 'mpegfilter --help')"},
        RefusalCase{"layer3", {"encode", "-l", "3", "a", "b"}, "layer '3' is not 1 or 2"},
        RefusalCase{"model0",
                    {"encode", "--model", "0", "a", "b"},
                    "psychoacoustic model '0' is not 1 or 2"},
        RefusalCase{"bitrate_text",
                    {"encode", "-b", "fast", "a", "b"},
                    "bitrate 'fast' is not a number of kbit/s"},
        RefusalCase{"mode",
                    {"encode", "-m", "dual", "a", "b"},
                    "mode 'dual' is not one of stereo, joint, mono"},
        RefusalCase{"emphasis",
                    {"encode", "--emphasis", "j17", "a", "b"},
                    "emphasis 'j17' is not one of n (none), 5 (50/15), c (ccitt)"},
        RefusalCase{"deemphasis",
                    {"encode", "-e", "x", "a", "b"},
                    "emphasis 'x' is not one of n (none), 5 (50/15), c (ccitt)"},
        RefusalCase{"rate_without_raw",
                    {"encode", "-s", "48000", "a", "b"},
                    "option '-s' describes raw input; give -r (--raw-input) too"},
        RefusalCase{"samplesize_without_raw",
                    {"encode", "--samplesize", "8", "a", "b"},
                    "option '--samplesize' describes raw input; give -r (--raw-input) too"},
        RefusalCase{"raw_twice",
                    {"encode", "-r", "--raw", "8000,1,8", "a", "b"},
                    "give either -r (--raw-input) or --raw, not both"},
        RefusalCase{"samplesize",
                    {"encode", "-r", "--samplesize", "12", "a", "b"},
                    "sample size '12' is not 8, 16, 24 or 32 bits"},
        RefusalCase{"tag",
                    {"encode", "--tag", "mood=calm", "a", "b"},
                    "--tag 'mood=calm' is not NAME=VALUE with NAME one of title, artist, album, "
                    "date, track, genre, comment"},
        RefusalCase{"word",
                    {"encode", "--option-word", "0x1FFFFFFFF", "a", "b"},
                    "option word '0x1FFFFFFFF' is not a 32-bit number (decimal or 0x hex)"},
        RefusalCase{"raw",
                    {"encode", "--raw", "44100,2", "a", "b"},
                    "--raw '44100,2' is not RATE,CHANNELS,BITS (BITS 8, 16, 24 or 32)"},
        RefusalCase{"raw_bits",
                    {"encode", "--raw", "44100,2,12", "a", "b"},
                    "--raw '44100,2,12' is not RATE,CHANNELS,BITS (BITS 8, 16, 24 or 32)"},
        RefusalCase{"jobs",
                    {"encode", "-j", "0", "--output-dir", "d", "a"},
                    "jobs '0' is not a number from 1 to 256"},
        RefusalCase{
            "missing_value", {"encode", "a", "b", "--bitrate"}, "option '--bitrate' needs a value"},
        RefusalCase{"flag_value", {"encode", "--crc=1", "a", "b"}, "option '--crc' takes no value"},
        RefusalCase{"no_files", {"encode"}, "no INPUT given"},
        RefusalCase{"no_files_decode", {"decode", "-f"}, "no INPUT given"},
        RefusalCase{"info_nothing", {"info"}, "no FILE given"},
        RefusalCase{"options_file", {"options", "x"}, "options takes no file, got 'x'"},
        RefusalCase{"channels", {"options", "--channels", "6"}, "channels '6' is not 1 or 2"}),
    [](const testing::TestParamInfo<RefusalCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(CommandLineTest, ReadsFilesJobsAndCommonOptions) {
  CommandLine line;
  // A common option may stand before the command (-q) or after it (-v), and quiet and verbose do
  // not exclude each other in the parser.
  ParseResult parsed = Parse({"-q", "decode", "-j", "4", "--output-dir", "out", "-v", "a.mp2", "--",
                              "-b.mp2", "--plugin-dir=/opt/p"},
                             line);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(line.command, Command::kDecode);
  EXPECT_EQ(line.jobs, 4);
  EXPECT_EQ(line.output_dir, "out");
  EXPECT_TRUE(line.common.quiet);
  EXPECT_TRUE(line.common.verbose);
  // After "--" everything is a file name.
  EXPECT_EQ(line.inputs, (std::vector<std::string>{"a.mp2", "-b.mp2", "--plugin-dir=/opt/p"}));
  // The text --plugin-dir=/opt/p came after "--", so it went to the inputs and must not have set
  // the option as well.
  EXPECT_TRUE(line.common.plugin_dir.empty());
}

struct PositionalCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> inputs;
  const char* output;  // nullptr: omitted, outputs beside the inputs
};

class PositionalTest : public testing::TestWithParam<PositionalCase> {};

// Two files are INPUT OUTPUT, as in twolame, lame and flac; one file or
// more than two, or any of them with -j or --output-dir, are all inputs.
TEST_P(PositionalTest, FilesAreInputsOrInputAndOutput) {
  const PositionalCase& c = GetParam();
  CommandLine line;
  ParseResult parsed = Parse(c.args, line);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(line.inputs, c.inputs);
  if (c.output == nullptr) {
    // GoogleTest evaluates the streamed text just when the check fails, that is when output holds
    // a value, so the dereference never meets an empty optional.
    EXPECT_FALSE(line.output.has_value()) << *line.output;
  } else {
    // An output given as "" is present but empty. The "(none)" fallback keeps it apart from an
    // omitted output, which would otherwise compare equal in the empty_output case.
    EXPECT_EQ(line.output.value_or("(none)"), c.output);
  }
}

// The role of the second file is settled after all arguments are read: in jobs_after_the_files the
// -j1 comes last and still turns a.mp2 and b.mp2 into two inputs. Any -j counts, even one job. An
// empty second name stays an output and is not taken as missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PositionalTest,
    testing::Values(
        PositionalCase{"one_input", {"encode", "song.wav"}, {"song.wav"}, nullptr},
        PositionalCase{"decode_one_input", {"decode", "song.mp2"}, {"song.mp2"}, nullptr},
        PositionalCase{"input_output", {"encode", "a.wav", "b.mp2"}, {"a.wav"}, "b.mp2"},
        PositionalCase{"empty_output", {"encode", "a.wav", ""}, {"a.wav"}, ""},
        PositionalCase{"three_inputs", {"encode", "a.wav", "b.wav", "c.wav"},
                       {"a.wav", "b.wav", "c.wav"}, nullptr},
        PositionalCase{"jobs_two", {"encode", "-j", "2", "a.wav", "b.wav"}, {"a.wav", "b.wav"},
                       nullptr},
        PositionalCase{"jobs_after_the_files", {"decode", "a.mp2", "b.mp2", "-j1"},
                       {"a.mp2", "b.mp2"}, nullptr},
        PositionalCase{"output_dir_two", {"encode", "--output-dir", "d", "a.wav", "b.wav"},
                       {"a.wav", "b.wav"}, nullptr}),
    [](const testing::TestParamInfo<PositionalCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(CommandLineTest, TwolameRawInputFlags) {
  CommandLine line;
  // The separate flags fill the same raw structure that --raw fills from its one value, so both
  // forms can be checked through encode.raw.
  ASSERT_TRUE(Parse({"encode", "-r", "-s", "32000", "-N", "1", "--samplesize", "8", "a", "b"}, line)
                  .ok);
  ASSERT_TRUE(line.encode.raw.has_value());
  EXPECT_EQ(line.encode.raw->rate_hz, 32000);
  EXPECT_EQ(line.encode.raw->channels, 1);
  EXPECT_EQ(line.encode.raw->bits, 8);
  // -r alone: twolame's defaults.
  ASSERT_TRUE(Parse({"encode", "--raw-input", "a", "b"}, line).ok);
  // The same line was just filled with 32000, 1 and 8, so these defaults also show that a new
  // parse keeps nothing from the one before.
  ASSERT_TRUE(line.encode.raw.has_value());
  EXPECT_EQ(line.encode.raw->rate_hz, 44100);
  EXPECT_EQ(line.encode.raw->channels, 2);
  EXPECT_EQ(line.encode.raw->bits, 16);
  ASSERT_TRUE(Parse({"encode", "-a", "-f", "--no-tags", "--tag", "Title=A = B", "--tag",
                     "year=1999", "a", "b"},
                    line)
                  .ok);
  EXPECT_TRUE(line.encode.downmix);
  EXPECT_TRUE(line.force);
  EXPECT_TRUE(line.no_tags);
  ASSERT_EQ(line.tags.size(), 2u);
  // Tag names are folded to lower case, and the text is split at the first '=', so the second one
  // stays in the value "A = B". The name year is accepted as another word for date.
  EXPECT_EQ(line.tags[0].name, "title");
  EXPECT_EQ(line.tags[0].value, "A = B");
  EXPECT_EQ(line.tags[1].name, "date");
  EXPECT_EQ(line.tags[1].value, "1999");
}

TEST(CommandLineTest, DashIsStandardInputAndOutput) {
  CommandLine line;
  // A lone "-" begins like an option but has to pass as a file name, and two of them follow the
  // usual rule for two files: input, then output.
  ASSERT_TRUE(Parse({"encode", "--raw", "32000,1,8", "-", "-"}, line).ok);
  EXPECT_EQ(line.inputs, std::vector<std::string>{"-"});
  EXPECT_EQ(line.output.value_or(""), "-");
  ASSERT_TRUE(line.encode.raw.has_value());
  EXPECT_EQ(line.encode.raw->rate_hz, 32000);
  EXPECT_EQ(line.encode.raw->channels, 1);
  EXPECT_EQ(line.encode.raw->bits, 8);
}

TEST(CommandLineTest, HelpPerCommand) {
  CommandLine line;
  // Encode without files is refused otherwise, so --help has to win before the check for inputs.
  // The command becomes kHelp, and the command asked about moves to help_topic.
  ASSERT_TRUE(Parse({"encode", "--help"}, line).ok);
  EXPECT_EQ(line.command, Command::kHelp);
  EXPECT_EQ(line.help_topic, "encode");
  ASSERT_TRUE(Parse({"help", "info"}, line).ok);
  EXPECT_EQ(line.help_topic, "info");
  // The topic was "info" after the previous parse, so it has to be cleared when help is asked for
  // without a command.
  ASSERT_TRUE(Parse({"-h"}, line).ok);
  EXPECT_EQ(line.help_topic, "");
  EXPECT_NE(UsageText("encode").find(
                "Layer II bitrates: 32 48 56 64 80 96 112 128 160 192 224 256 320 384\n"),
            std::string::npos);
  // Every line fits a terminal of 80 columns.
  for (const char* topic : {"", "encode", "decode", "info", "options", "demo"}) {
    std::string text = UsageText(topic);
    size_t start = 0;
    // start moves past the newline before the next search; in the other order end would lie behind
    // start and the unsigned difference would wrap round to a huge number. Text after the last
    // newline is not measured.
    for (size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start))
      EXPECT_LE(end - start, 80u) << topic << ": " << text.substr(start, end - start);
  }
}

TEST(CommandLineTest, OptionsCommandTakesRateChannelsWordAndScript) {
  CommandLine line;
  // This command takes no files, so a parse without inputs must succeed here where encode would
  // refuse it.
  ASSERT_TRUE(Parse({"options", "--rate", "48000", "--channels", "1", "--option-word", "0x40919",
                     "--dialog-script", "ok"},
                    line)
                  .ok);
  EXPECT_EQ(line.command, Command::kOptions);
  EXPECT_EQ(line.options.rate_hz, 48000);
  EXPECT_EQ(line.options.channels, 1);
  EXPECT_EQ(line.options.option_word, 0x40919u);
  EXPECT_EQ(line.dialog_script.value_or(""), "ok");
}

TEST(DescribeOptionWordTest, NamesEveryField) {
  // Word 0 stands for the plug-in's defaults, so it reads like 0x4091A and not as a word with
  // every field empty.
  EXPECT_EQ(DescribeOptionWord(0, 2),
            "Layer II, 160 kbit/s, stereo, model 2, no emphasis, original");
  // 0x301C5 is the word from the "everything" case above, taken apart again. "copy" appears
  // because the original flag 0x40000 is not set.
  EXPECT_EQ(DescribeOptionWord(0x301C5u, 2),
            "Layer I, 32 kbit/s, joint stereo, model 1, emphasis CCITT J.17, CRC, copyright, copy");
  // With one channel the joint stereo bit 0x80 in this word has no meaning, and the text says
  // single channel.
  EXPECT_EQ(DescribeOptionWord(0x4099Au, 1),
            "Layer II, 160 kbit/s, single channel, model 2, no emphasis, original");
  // Bitrate index 0 names no fixed bitrate, so the text shows the index itself and no kbit/s
  // figure.
  EXPECT_EQ(DescribeOptionWord(0x4001Au, 2),
            "Layer II, bitrate index 0 (not usable), stereo, model 2, no emphasis, original");
}

}  // namespace
