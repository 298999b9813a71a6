// Command lines of mpegfilter: one record per command, filled by the parser,
// and the mapping of the encoder options onto the plug-in's option word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Exit statuses, as the usual command-line audio tools use them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;  // bad command line, refused request
inline constexpr int kExitData = 2;   // input, output or codec failure

enum class Command { kHelp, kVersion, kEncode, kDecode, kInfo, kCheck, kOptions, kDemo };

// Options every command takes.
struct CommonOptions {
  bool quiet = false;      // -q: nothing on standard error but errors
  bool verbose = false;    // -v: the plug-ins' debugger output on standard error
  std::string plugin_dir;  // --plugin-dir: where subenc.so / subdec.so lie
};

enum class StereoMode { kStereo, kJoint, kMono };
enum class Emphasis { kNone, k50_15, kCcitt };

// Headerless input: little-endian, 8-bit unsigned or 16/24/32-bit signed.
struct RawFormat {
  int rate_hz = 0;
  int channels = 0;
  int bits = 0;
};

// A text field of a tag, as --tag NAME=VALUE names it.
struct TagSetting {
  std::string name;  // title, artist, album, date, track, genre, comment
  std::string value;
};

struct EncodeRequest {
  std::optional<int> layer;         // 1 or 2
  std::optional<int> model;         // psychoacoustic model 1 or 2
  std::optional<int> bitrate_kbps;  // one of the layer's 14 bitrates
  std::optional<StereoMode> mode;
  std::optional<Emphasis> emphasis;
  std::optional<uint32_t> option_word;  // --option-word, the starting point
  bool downmix = false;
  bool crc = false;
  std::optional<bool> copyright;  // -c / --non-copyright
  std::optional<bool> original;   // --original / -o (--non-original)
  bool dialog = false;
  bool verify = false;
  std::optional<RawFormat> raw;
};

struct OptionsRequest {
  int32_t rate_hz = 44100;
  int16_t channels = 2;
  uint32_t option_word = 0;
};

struct CommandLine {
  Command command = Command::kHelp;
  std::string help_topic;  // command whose --help was asked for ("" = general)
  CommonOptions common;
  EncodeRequest encode;
  OptionsRequest options;
  int jobs = 1;             // -j: worker processes for several inputs
  bool jobs_given = false;  // -j on the command line: every file named is an input
  std::string output_dir;   // --output-dir: several inputs, outputs named after them
  bool force = false;       // -f: an existing regular OUTPUT may be replaced
  std::vector<TagSetting> tags;  // --tag, over the input's own
  bool no_tags = false;          // --no-tags
  std::optional<std::string> dialog_script;  // --dialog-script: actions instead of the terminal
  std::vector<std::string> inputs;
  // The one input's OUTPUT ("-" = standard output); none when it was
  // omitted, and then every input's output lies beside it (or in
  // --output-dir).
  std::optional<std::string> output;
};

struct ParseResult {
  bool ok = false;
  std::string error;  // one line, without "mpegfilter: " and without "\n"
};

// Names --tag takes, in the order tags are listed.
extern const char* const kTagNames[7];

// argv[0] is the program name; arguments follow. Never prints.
ParseResult ParseCommandLine(int argc, const char* const* argv, CommandLine& line);

// Bitrates of the standard in kbit/s for bitrate indexes 1..14 of a layer (1 or 2).
const int* LayerBitrates(int layer);
// Bitrate index 1..14 of kbps in the layer's row, or 0 when it is not one of them.
int BitrateIndex(int layer, int kbps);
// "32, 48, 56, ..." for the refusal message.
std::string BitrateList(int layer);

// The option word the encode options ask for. Without any option that
// touches the word the result is --option-word's value, or 0 (the plug-in's
// defaults). Returns false with a one-line error for a bitrate the layer lacks.
bool BuildOptionWord(const EncodeRequest& request, uint32_t& word, std::string& error);

// Bitrate index 1..14 the encoder will read from a word (0 stands for the default).
int OptionWordBitrateIndex(uint32_t word);
// "Layer II, 160 kbit/s, joint stereo, model 2, no emphasis, CRC, original" and so on.
// Without with_model the psychoacoustic model is left out (a stream does not
// record it); brief stops after layer, bitrate, mode and model.
std::string DescribeOptionWord(uint32_t word, int channels, bool with_model = true,
                               bool brief = false);

// Usage texts, ending in "\n".
std::string UsageText(const std::string& topic);
