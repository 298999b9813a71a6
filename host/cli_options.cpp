/*
 * Turns the program's arguments into a CommandLine and the encoder choices into a 32-bit option
 * word, and supplies the help texts. ParseCommandLine walks the arguments once: the command word
 * selects an option table, a lookup in it yields an OptionSpec, and ApplyOption checks the value
 * and stores it. What depends on several arguments together waits until the walk is over, when
 * ResolveRaw and then CheckPositionals run. BuildOptionWord merges an EncodeRequest into an option
 * word and DescribeOptionWord puts such a word into words; both use the bitrate rows here.
 * Failures come back as text for the caller, and nothing is printed.
 */
#include "host/cli_options.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include "velm_filter.h"

namespace {

// The standard's bitrate rows for indexes 1..14 (kbit/s).
constexpr int kLayerIBitrates[14] = {32,  64,  96,  128, 160, 192, 224,
                                     256, 288, 320, 352, 384, 416, 448};
constexpr int kLayerIIBitrates[14] = {32,  48,  56,  64,  80,  96,  112,
                                      128, 160, 192, 224, 256, 320, 384};

// Option identifiers of the table below.
enum OptionId {
  kOptHelp,
  kOptQuiet,
  kOptVerbose,
  kOptPluginDir,
  kOptLayer,
  kOptModel,
  kOptBitrate,
  kOptMode,
  kOptCrc,
  kOptEmphasis,
  kOptCopyright,
  kOptNonCopyright,
  kOptOriginal,
  kOptNonOriginal,
  kOptOptionWord,
  kOptDialog,
  kOptDialogScript,
  kOptDownmix,
  kOptVerify,
  kOptRaw,
  kOptRawInput,
  kOptRawRate,
  kOptRawChannels,
  kOptRawBits,
  kOptJobs,
  kOptOutputDir,
  kOptForce,
  kOptTag,
  kOptNoTags,
  kOptRate,
  kOptChannels,
};

// One spelling of an option. Several rows may share an id: -P, --psyc-mode and --model all lead to
// kOptModel, with the letter on one row and 0 on the alias. takes_value decides whether the parser
// consumes a value, so a wrong flag here would shift the meaning of the arguments that follow.
struct OptionSpec {
  char short_name;  // 0 when there is none
  const char* long_name;
  bool takes_value;
  OptionId id;
};

// Accepted before the command word as well as after it. Both lookups search this table first, so a
// letter or name used here would hide the same one in a command's table.
constexpr OptionSpec kCommonOptions[] = {
    {'h', "help", false, kOptHelp},
    {'q', "quiet", false, kOptQuiet},
    {'v', "verbose", false, kOptVerbose},
    {0, "plugin-dir", true, kOptPluginDir},
};
// Where twolame and mpegfilter overlap, the letters are twolame's.
constexpr OptionSpec kEncodeOptions[] = {
    {'l', "layer", true, kOptLayer},
    {'P', "psyc-mode", true, kOptModel},
    {0, "model", true, kOptModel},
    {'b', "bitrate", true, kOptBitrate},
    {'m', "mode", true, kOptMode},
    {'p', "protect", false, kOptCrc},
    {0, "crc", false, kOptCrc},
    {'e', "deemphasis", true, kOptEmphasis},
    {0, "emphasis", true, kOptEmphasis},
    {'c', "copyright", false, kOptCopyright},
    {0, "non-copyright", false, kOptNonCopyright},
    {'o', "non-original", false, kOptNonOriginal},
    {0, "copy", false, kOptNonOriginal},
    {0, "original", false, kOptOriginal},
    {0, "option-word", true, kOptOptionWord},
    {0, "dialog", false, kOptDialog},
    {0, "dialog-script", true, kOptDialogScript},
    {'a', "downmix", false, kOptDownmix},
    {0, "verify", false, kOptVerify},
    {0, "raw", true, kOptRaw},
    {'r', "raw-input", false, kOptRawInput},
    {'s', "samplerate", true, kOptRawRate},
    {'N', "channels", true, kOptRawChannels},
    {0, "samplesize", true, kOptRawBits},
    {'j', "jobs", true, kOptJobs},
    {0, "output-dir", true, kOptOutputDir},
    {'f', "force", false, kOptForce},
    {0, "tag", true, kOptTag},
    {0, "no-tags", false, kOptNoTags},
};
// These rows reuse the ids of the encode table, so ApplyOption treats them the same for both
// commands.
constexpr OptionSpec kDecodeOptions[] = {
    {'j', "jobs", true, kOptJobs},
    {0, "output-dir", true, kOptOutputDir},
    {'f', "force", false, kOptForce},
    {0, "tag", true, kOptTag},
    {0, "no-tags", false, kOptNoTags},
};
// --channels has its own id here because it means the sound's channel count, 1 or 2; in the encode
// table the same name describes raw input and allows up to 64.
constexpr OptionSpec kOptionsOptions[] = {
    {0, "rate", true, kOptRate},
    {0, "channels", true, kOptChannels},
    {0, "option-word", true, kOptOptionWord},
    {0, "dialog-script", true, kOptDialogScript},
};
// -j and -f are absent, so demo refuses them as unknown options.
constexpr OptionSpec kDemoOptions[] = {
    {0, "output-dir", true, kOptOutputDir},
};

// A half-open range over one of the constant arrays above. The arrays live as long as the program,
// so the table can be copied and pointers to its rows kept.
struct OptionTable {
  const OptionSpec* begin;
  const OptionSpec* end;
};

// Arrays of different lengths are returned as one type this way. Each new command with options of
// its own needs a case here.
OptionTable CommandTable(Command command) {
  switch (command) {
    case Command::kEncode:
      return {std::begin(kEncodeOptions), std::end(kEncodeOptions)};
    case Command::kDecode:
      return {std::begin(kDecodeOptions), std::end(kDecodeOptions)};
    case Command::kOptions:
      return {std::begin(kOptionsOptions), std::end(kOptionsOptions)};
    case Command::kDemo:
      return {std::begin(kDemoOptions), std::end(kDemoOptions)};
    default:
      // Info and check come here: with begin equal to end the lookup loops do not run, which
      // leaves the common options.
      return {nullptr, nullptr};
  }
}

// The words must match those in ParseCommandName and the topics UsageText compares with, since the
// result is stored as help_topic.
const char* CommandName(Command command) {
  switch (command) {
    case Command::kEncode:
      return "encode";
    case Command::kDecode:
      return "decode";
    case Command::kInfo:
      return "info";
    case Command::kCheck:
      return "check";
    case Command::kOptions:
      return "options";
    case Command::kDemo:
      return "demo";
    default:
      // Help itself has no name here, so "help help" gives an empty topic and UsageText answers
      // with the general text.
      return "";
  }
}

// Rows without a letter hold 0. An argument is a C string and cannot contain that character, so
// such rows are not matched by accident.
const OptionSpec* FindShort(const OptionTable& table, char name) {
  for (const OptionSpec& spec : kCommonOptions)
    if (spec.short_name == name) return &spec;
  for (const OptionSpec* spec = table.begin; spec != table.end; ++spec)
    if (spec->short_name == name) return spec;
  return nullptr;
}

// The name comes without its dashes and without any "=value". It must match in full; abbreviations
// such as "--bit" are not found.
const OptionSpec* FindLong(const OptionTable& table, const std::string& name) {
  for (const OptionSpec& spec : kCommonOptions)
    if (name == spec.long_name) return &spec;
  for (const OptionSpec* spec = table.begin; spec != table.end; ++spec)
    if (name == spec->long_name) return spec;
  return nullptr;
}

// Whole-text decimal integer.
bool ParseInt(const std::string& text, long long& value) {
  // from_chars takes a leading minus but no plus sign or blanks, and reports overflow through ec.
  // Requiring ptr to reach the end refuses trailing text: "12x" stops at the x and fails, although
  // value already holds 12. Callers must therefore test the result before they use value.
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = first + text.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && ptr == last;
}

// Decimal, or hexadecimal with a 0x prefix; 32 bits.
bool ParseWord(const std::string& text, uint32_t& word) {
  const char* first = text.data();
  const char* last = first + text.size();
  int base = 10;
  // The size test demands at least one digit after the prefix. A bare "0x" stays decimal, stops at
  // the x and is refused below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    first += 2;
    base = 16;
  }
  if (first == last) return false;
  // Parsed in a wider type so that 0x100000000 can be told from a valid word and refused, not cut
  // to 0. An unsigned target also makes from_chars refuse a minus sign.
  unsigned long long value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value, base);
  if (ec != std::errc() || ptr != last || value > 0xFFFFFFFFull) return false;
  word = static_cast<uint32_t>(value);
  return true;
}

// Splits at the first two commas. In "44100,2,16" they are at 5 and 7, which gives "44100", one
// character from 6, and "16". A fourth field stays in the last piece, as in "16,1", and fails in
// ParseInt. raw is written after all checks have passed, so a failure leaves it as it was.
bool ParseRaw(const std::string& text, RawFormat& raw) {
  size_t first = text.find(',');
  // When there is no first comma the second becomes npos too, so one test covers both, and the
  // search does not start from npos + 1, which wraps to 0.
  size_t second = first == std::string::npos ? first : text.find(',', first + 1);
  if (second == std::string::npos) return false;
  long long rate = 0, channels = 0, bits = 0;
  if (!ParseInt(text.substr(0, first), rate) ||
      !ParseInt(text.substr(first + 1, second - first - 1), channels) ||
      !ParseInt(text.substr(second + 1), bits))
    return false;
  // The bounds match those of -s and -N in ApplyOption and keep the narrowing casts below exact.
  if (rate < 1 || rate > 1000000 || channels < 1 || channels > 64) return false;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  raw.rate_hz = static_cast<int>(rate);
  raw.channels = static_cast<int>(channels);
  raw.bits = static_cast<int>(bits);
  return true;
}

ParseResult Fail(const std::string& text) { return ParseResult{false, text}; }

// Raw input as twolame spells it: -r, then -s, -N and --samplesize, which
// mean something only together with it.
struct RawParts {
  bool raw_input = false;
  // Empty means not given, which lets ResolveRaw put in a default for each part separately.
  std::optional<int> rate, channels, bits;
  std::string first_part;  // the first of -s, -N, --samplesize given, for the refusal
};

// Splits at the first equals sign, so a value may contain more of them or be empty. "Year=1999" is
// lowered to "year", renamed to "date" and stored as date with 1999. tag is filled after the name
// is found in kTagNames and is left alone otherwise.
bool ParseTag(const std::string& text, TagSetting& tag) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  std::string name = text.substr(0, eq);
  // The cast to unsigned char is required: tolower is undefined for negative values, which a plain
  // char from UTF-8 text can have.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "year") name = "date";
  if (name == "tracknumber") name = "track";
  for (const char* known : kTagNames) {
    if (name == known) {
      tag.name = name;
      tag.value = text.substr(eq + 1);
      return true;
    }
  }
  return false;
}

// Applies one option with its value (empty for flags).
ParseResult ApplyOption(const OptionSpec& spec, const std::string& shown, const std::string& value,
                        CommandLine& line, RawParts& raw_parts) {
  // Every case that uses number tests ParseInt first in the same condition, so the range check
  // after it reads a parsed value. The ranges are also what keeps the casts to int, int32_t and
  // int16_t from losing digits.
  long long number = 0;
  EncodeRequest& enc = line.encode;
  // A repeated option overwrites what the earlier one stored, so the last one counts; --tag is
  // different and adds an entry each time. On a refusal the line keeps what earlier options have
  // set.
  switch (spec.id) {
    case kOptHelp:
      // The topic must be taken before the command is overwritten on the next line, or "encode
      // --help" would lose the word encode.
      line.help_topic = CommandName(line.command);
      line.command = Command::kHelp;
      break;
    case kOptQuiet:
      line.common.quiet = true;
      break;
    case kOptVerbose:
      line.common.verbose = true;
      break;
    case kOptPluginDir:
      // Reached by "--plugin-dir=" or by an empty argument after the option; the parser itself
      // accepts an empty value.
      if (value.empty()) return Fail("option " + shown + " needs a directory");
      line.common.plugin_dir = value;
      break;
    case kOptLayer:
      if (!ParseInt(value, number) || (number != 1 && number != 2))
        return Fail("layer '" + value + "' is not 1 or 2");
      enc.layer = static_cast<int>(number);
      break;
    case kOptModel:
      if (!ParseInt(value, number) || (number != 1 && number != 2))
        return Fail("psychoacoustic model '" + value + "' is not 1 or 2");
      enc.model = static_cast<int>(number);
      break;
    case kOptBitrate:
      // Just a rough bound. Whether the rate exists depends on the layer, and -l may still follow,
      // so BuildOptionWord checks it against the layer's row.
      if (!ParseInt(value, number) || number <= 0 || number > 100000)
        return Fail("bitrate '" + value + "' is not a number of kbit/s");
      enc.bitrate_kbps = static_cast<int>(number);
      break;
    case kOptMode:
      if (value == "stereo" || value == "s") {
        enc.mode = StereoMode::kStereo;
      } else if (value == "joint" || value == "j") {
        enc.mode = StereoMode::kJoint;
      } else if (value == "mono" || value == "m") {
        enc.mode = StereoMode::kMono;
      } else {
        return Fail("mode '" + value + "' is not one of stereo, joint, mono");
      }
      break;
    case kOptCrc:
      enc.crc = true;
      break;
    case kOptEmphasis:
      if (value == "n" || value == "none") {
        enc.emphasis = Emphasis::kNone;
      } else if (value == "5" || value == "50/15") {
        enc.emphasis = Emphasis::k50_15;
      } else if (value == "c" || value == "ccitt") {
        enc.emphasis = Emphasis::kCcitt;
      } else {
        return Fail("emphasis '" + value + "' is not one of n (none), 5 (50/15), c (ccitt)");
      }
      break;
    case kOptCopyright:
      enc.copyright = true;
      break;
    case kOptNonCopyright:
      // Stores false where no option leaves the field unset. BuildOptionWord tells them apart:
      // false clears the bit, unset keeps the one from the base word.
      enc.copyright = false;
      break;
    case kOptOriginal:
      enc.original = true;
      break;
    case kOptNonOriginal:
      enc.original = false;
      break;
    case kOptOptionWord: {
      uint32_t word = 0;
      if (!ParseWord(value, word))
        return Fail("option word '" + value + "' is not a 32-bit number (decimal or 0x hex)");
      // The one option that two commands share but keep in different places: the options command
      // has its own starting word, separate from the encode request.
      if (line.command == Command::kOptions) {
        line.options.option_word = word;
      } else {
        enc.option_word = word;
      }
      break;
    }
    case kOptDialog:
      enc.dialog = true;
      break;
    case kOptDialogScript:
      // A script turns the dialog on by itself, so --dialog need not be given with it.
      line.dialog_script = value;
      enc.dialog = true;
      break;
    case kOptDownmix:
      enc.downmix = true;
      break;
    case kOptVerify:
      enc.verify = true;
      break;
    case kOptRaw: {
      RawFormat raw;
      if (!ParseRaw(value, raw))
        return Fail("--raw '" + value + "' is not RATE,CHANNELS,BITS (BITS 8, 16, 24 or 32)");
      enc.raw = raw;
      break;
    }
    case kOptRawInput:
      raw_parts.raw_input = true;
      break;
    case kOptRawRate:
      if (!ParseInt(value, number) || number < 1 || number > 1000000)
        return Fail("sample rate '" + value + "' is not a number of Hz");
      raw_parts.rate = static_cast<int>(number);
      // shown holds the option as typed, with quotes, for example "'-s'" or "'--samplesize'". The
      // first one given is kept, so the refusal names the option the user meets first on the line.
      if (raw_parts.first_part.empty()) raw_parts.first_part = shown;
      break;
    case kOptRawChannels:
      if (!ParseInt(value, number) || number < 1 || number > 64)
        return Fail("channels '" + value + "' is not a number from 1 to 64");
      raw_parts.channels = static_cast<int>(number);
      if (raw_parts.first_part.empty()) raw_parts.first_part = shown;
      break;
    case kOptRawBits:
      if (!ParseInt(value, number) || (number != 8 && number != 16 && number != 24 && number != 32))
        return Fail("sample size '" + value + "' is not 8, 16, 24 or 32 bits");
      raw_parts.bits = static_cast<int>(number);
      if (raw_parts.first_part.empty()) raw_parts.first_part = shown;
      break;
    case kOptJobs:
      if (!ParseInt(value, number) || number < 1 || number > 256)
        return Fail("jobs '" + value + "' is not a number from 1 to 256");
      line.jobs = static_cast<int>(number);
      // Records that -j was given, apart from its value: even "-j 1" makes CheckPositionals read
      // two names as two inputs.
      line.jobs_given = true;
      break;
    case kOptForce:
      line.force = true;
      break;
    case kOptTag: {
      TagSetting tag;
      if (!ParseTag(value, tag))
        return Fail("--tag '" + value +
                    "' is not NAME=VALUE with NAME one of title, artist, album, date, track, "
                    "genre, comment");
      // Settings stay in command-line order, and a name given twice yields two entries.
      line.tags.push_back(tag);
      break;
    }
    case kOptNoTags:
      line.no_tags = true;
      break;
    case kOptOutputDir:
      if (value.empty()) return Fail("option " + shown + " needs a directory");
      line.output_dir = value;
      break;
    case kOptRate:
      if (!ParseInt(value, number) || number < 1 || number > 1000000)
        return Fail("rate '" + value + "' is not a sample rate in Hz");
      line.options.rate_hz = static_cast<int32_t>(number);
      break;
    case kOptChannels:
      if (!ParseInt(value, number) || (number != 1 && number != 2))
        return Fail("channels '" + value + "' is not 1 or 2");
      line.options.channels = static_cast<int16_t>(number);
      break;
  }
  return ParseResult{true, {}};
}

// " for encode (try 'mpegfilter encode --help')" after an unknown option.
std::string UnknownHint(const CommandLine& line, bool have_command) {
  // Without a command there is no table to blame, and CommandName could give an empty word in the
  // hint.
  if (!have_command) return " (try 'mpegfilter --help')";
  std::string name = CommandName(line.command);
  return " for " + name + " (try 'mpegfilter " + name + " --help')";
}

// Compares the whole word, case included, and leaves command untouched when nothing matches. A new
// command must be added here and in CommandName.
bool ParseCommandName(const std::string& word, Command& command) {
  static const struct {
    const char* name;
    Command command;
  } kCommands[] = {{"encode", Command::kEncode}, {"decode", Command::kDecode},
                   {"info", Command::kInfo},     {"check", Command::kCheck},
                   {"options", Command::kOptions},
                   {"demo", Command::kDemo},     {"help", Command::kHelp}};
  for (const auto& entry : kCommands) {
    if (word == entry.name) {
      command = entry.command;
      return true;
    }
  }
  return false;
}

// Settles the names once all options are known, because --output-dir and -j change their meaning
// and may come after them. "encode a.wav b.mp2" gives one input and an output; with -j 2 added, or
// with one or three names, all of them are inputs and output is not set here.
ParseResult CheckPositionals(CommandLine& line, std::vector<std::string>& positional) {
  switch (line.command) {
    case Command::kEncode:
    case Command::kDecode:
      if (positional.empty()) return Fail("no INPUT given");
      // INPUT OUTPUT as in twolame, lame and flac; otherwise every file named
      // is an input with its output beside it (or in --output-dir).
      if (positional.size() == 2 && line.output_dir.empty() && !line.jobs_given) {
        line.inputs = {positional[0]};
        line.output = positional[1];
      } else {
        line.inputs = positional;
      }
      break;
    case Command::kInfo:
    case Command::kCheck:
      if (positional.empty()) return Fail("no FILE given");
      line.inputs = positional;
      break;
    case Command::kOptions:
    case Command::kDemo:
      if (!positional.empty())
        return Fail(std::string(CommandName(line.command)) + " takes no file, got '" +
                    positional[0] + "'");
      break;
    default:
      break;
  }
  return ParseResult{true, {}};
}

// Folds -r, -s, -N and --samplesize into the raw format (twolame's
// defaults: 44100 Hz, 2 channels, 16 bits).
ParseResult ResolveRaw(const RawParts& parts, EncodeRequest& request) {
  // Has to wait until all arguments are read, since -r may follow the parts it belongs to: "-s
  // 48000 -r" is valid and gives 48000 Hz, 2 channels, 16 bits. Parts without -r are refused, not
  // ignored. For commands without these options parts is empty and the request stays as it is.
  if (!parts.raw_input) {
    if (!parts.first_part.empty())
      return Fail("option " + parts.first_part + " describes raw input; give -r (--raw-input) too");
    return ParseResult{true, {}};
  }
  // request.raw can be set at this point just by --raw, and it would be overwritten below.
  if (request.raw) return Fail("give either -r (--raw-input) or --raw, not both");
  RawFormat raw;
  raw.rate_hz = parts.rate.value_or(44100);
  raw.channels = parts.channels.value_or(2);
  raw.bits = parts.bits.value_or(16);
  request.raw = raw;
  return ParseResult{true, {}};
}

}  // namespace

// Names are lower case because ParseTag lowers its input before comparing. The refusal of --tag
// and the encode help spell out the same list, so a change here must be made there too.
const char* const kTagNames[7] = {"title", "artist", "album", "date",
                                  "track", "genre", "comment"};

// Any layer other than 1 gives the Layer II row. The pointer carries no length; callers rely on 14
// entries.
const int* LayerBitrates(int layer) { return layer == 1 ? kLayerIBitrates : kLayerIIBitrates; }

int BitrateIndex(int layer, int kbps) {
  const int* row = LayerBitrates(layer);
  for (int i = 0; i < 14; ++i)
    if (row[i] == kbps) return i + 1;
  return 0;
}

// Joined with commas for the refusal in BuildOptionWord; SpacedBitrates takes the commas out again
// for the help.
std::string BitrateList(int layer) {
  const int* row = LayerBitrates(layer);
  std::string text;
  for (int i = 0; i < 14; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(row[i]);
  }
  return text;
}

ParseResult ParseCommandLine(int argc, const char* const* argv, CommandLine& line) {
  // Clears what an earlier call may have left. After a failure line can be partly filled, so its
  // fields count when the result is ok.
  line = CommandLine{};
  bool have_command = false;
  bool options_done = false;
  RawParts raw_parts;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!have_command) {
      // Tested while no command has been seen, so after a command word -V is an unknown option.
      // The early return skips the checks for files and raw input.
      if (arg == "--version" || arg == "-V") {
        line.command = Command::kVersion;
        return ParseResult{true, {}};
      }
      // The first argument without a leading dash is the command. An empty argument also counts as
      // one and is refused as unknown; testing it first keeps arg[0] off an empty string.
      if (arg.empty() || arg[0] != '-') {
        if (!ParseCommandName(arg, line.command))
          return Fail("unknown command '" + arg + "' (try 'mpegfilter --help')");
        have_command = true;
        if (line.command == Command::kHelp) {
          // Help takes the next argument as its topic at once and does not look at later ones.
          // Without a topic help_topic stays as it was initialised.
          if (i + 1 < argc) {
            Command topic;
            if (!ParseCommandName(argv[i + 1], topic))
              return Fail(std::string("no help on '") + argv[i + 1] + "'");
            line.help_topic = CommandName(topic);
          }
          return ParseResult{true, {}};
        }
        continue;
      }
    }
    // Until the command is known just the common options can be found, so "-q encode" works while
    // "-b 128 encode" stops at -b.
    OptionTable table = have_command ? CommandTable(line.command) : OptionTable{nullptr, nullptr};
    // A lone "-" stands for standard input or output and is a name, not an option. After "--"
    // every argument is a name, even one such as "-song.wav".
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg.compare(0, 2, "--") == 0) {
      std::string name = arg.substr(2);
      std::string value;
      bool has_value = false;
      // Splits at the first equals sign and leaves the rest to the value: "--tag=title=a=b" gives
      // tag and "title=a=b", from which ParseTag takes title and "a=b".
      size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        has_value = true;
      }
      const OptionSpec* spec = FindLong(table, name);
      if (spec == nullptr) return Fail("unknown option '--" + name + "'" + UnknownHint(line, have_command));
      // has_value is kept apart from the text so that "--name=" counts as an empty value and does
      // not swallow the next argument.
      if (spec->takes_value && !has_value) {
        if (i + 1 >= argc) return Fail("option '--" + name + "' needs a value");
        // Advancing i here keeps the loop from reading the value again as a name or option. The
        // value is taken as it is, even when it starts with a dash.
        value = argv[++i];
      } else if (!spec->takes_value && has_value) {
        return Fail("option '--" + name + "' takes no value");
      }
      ParseResult applied = ApplyOption(*spec, "'--" + name + "'", value, line, raw_parts);
      if (!applied.ok) return applied;
      // Help ends the parse, so "encode --help" is not refused for its missing INPUT and later
      // arguments are not checked. An error in an earlier argument is still reported first.
      if (spec->id == kOptHelp) return ParseResult{true, {}};
      continue;
    }
    // One or more short options: "-ec", "-b128", "-b 128".
    for (size_t k = 1; k < arg.size(); ++k) {
      const OptionSpec* spec = FindShort(table, arg[k]);
      if (spec == nullptr)
        return Fail(std::string("unknown option '-") + arg[k] + "'" + UnknownHint(line, have_command));
      std::string value;
      std::string shown = std::string("'-") + arg[k] + "'";
      // The first letter that takes a value claims the rest of the argument, or the next one if
      // nothing is left. "-pcb128" sets p and c and gives b the value 128, while "-ec" gives e the
      // value c.
      if (spec->takes_value) {
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          return Fail("option " + shown + " needs a value");
        }
        // Ends the loop over the letters, as the rest of the argument was the value.
        k = arg.size();
      }
      ParseResult applied = ApplyOption(*spec, shown, value, line, raw_parts);
      if (!applied.ok) return applied;
      if (spec->id == kOptHelp) return ParseResult{true, {}};
    }
  }
  if (!have_command) {
    return Fail("no command given (try 'mpegfilter --help')");
  }
  // Runs before the names are checked, so of two mistakes the one about raw input is reported.
  ParseResult raw = ResolveRaw(raw_parts, line.encode);
  if (!raw.ok) return raw;
  return CheckPositionals(line, positional);
}

// Applies the request on top of the base word, group by group: the bits of a choice are cleared
// before the new one is set, so two layers or two models cannot end up set together by a request.
// Fields that were not given leave their bits alone. Returns false with error set, and word
// unchanged, when the layer lacks the bitrate.
bool BuildOptionWord(const EncodeRequest& request, uint32_t& word, std::string& error) {
  bool touches = request.layer || request.model || request.bitrate_kbps || request.mode ||
                 request.emphasis || request.crc || request.copyright || request.original;
  uint32_t base = request.option_word.value_or(0);
  // A word nobody asked to change passes through exactly, 0 included.
  if (!touches) {
    word = base;
    return true;
  }
  // 0 stands for the defaults. They must be written out before single bits are changed, or setting
  // just the CRC bit would give a word without layer, model or bitrate.
  uint32_t w = base == 0 ? VELM_OPT_DEFAULT : base;
  // A change of layer alone keeps the bitrate index, and the rate it means follows the new row:
  // index 9 is 160 kbit/s in Layer II and 288 in Layer I.
  if (request.layer) {
    w &= ~(VELM_OPT_LAYER1 | VELM_OPT_LAYER2);
    w |= *request.layer == 1 ? VELM_OPT_LAYER1 : VELM_OPT_LAYER2;
  }
  if (request.model) {
    w &= ~(VELM_OPT_MODEL1 | VELM_OPT_MODEL2);
    w |= *request.model == 1 ? VELM_OPT_MODEL1 : VELM_OPT_MODEL2;
  }
  if (request.bitrate_kbps) {
    int layer = (w & VELM_OPT_LAYER1) != 0 ? 1 : 2;
    int index = BitrateIndex(layer, *request.bitrate_kbps);
    if (index == 0) {
      error = "bitrate " + std::to_string(*request.bitrate_kbps) +
              " kbit/s is not valid for Layer " + (layer == 1 ? "I" : "II") +
              "; valid values: " + BitrateList(layer);
      return false;
    }
    w = (w & ~VELM_OPT_BITRATE_MASK) | (static_cast<uint32_t>(index) << VELM_OPT_BITRATE_SHIFT);
  }
  if (request.mode) {
    // Mono is a matter of the channel count handed to the encoder; the word
    // only carries the joint-stereo choice.
    if (*request.mode == StereoMode::kJoint) {
      w |= VELM_OPT_JOINT_STEREO;
    } else {
      w &= ~VELM_OPT_JOINT_STEREO;
    }
  }
  if (request.emphasis) {
    w &= ~(VELM_OPT_NO_EMPHASIS | VELM_OPT_EMPHASIS_50_15 | VELM_OPT_EMPHASIS_CCITT);
    switch (*request.emphasis) {
      case Emphasis::kNone:
        w |= VELM_OPT_NO_EMPHASIS;
        break;
      case Emphasis::k50_15:
        w |= VELM_OPT_EMPHASIS_50_15;
        break;
      case Emphasis::kCcitt:
        w |= VELM_OPT_EMPHASIS_CCITT;
        break;
    }
  }
  // A plain flag: it can add the bit, while a CRC bit already in the base word stays without it.
  if (request.crc) w |= VELM_OPT_CRC;
  if (request.copyright) {
    w = *request.copyright ? (w | VELM_OPT_COPYRIGHT) : (w & ~VELM_OPT_COPYRIGHT);
  }
  if (request.original) {
    w = *request.original ? (w | VELM_OPT_ORIGINAL) : (w & ~VELM_OPT_ORIGINAL);
  }
  word = w;
  return true;
}

// Replaces 0 by the default word first, so the index is the one the defaults stand for. The result
// may be outside 1 to 14 for a word given by the user; callers must check before they index a row.
int OptionWordBitrateIndex(uint32_t word) {
  if (word == 0) word = VELM_OPT_DEFAULT;
  // The encoder reads bits 8-11 only.
  return VelmOptionBitrateIndex(word);
}

// Builds the text in a fixed order: layer, bitrate, mode, model on request, then emphasis and
// flags unless brief. Where bits of a group contradict each other the first one tested wins, so
// both layer bits read as Layer I; with neither set the text says Layer II.
std::string DescribeOptionWord(uint32_t word, int channels, bool with_model, bool brief) {
  if (word == 0) word = VELM_OPT_DEFAULT;
  int layer = (word & VELM_OPT_LAYER1) != 0 ? 1 : 2;
  int index = OptionWordBitrateIndex(word);
  std::string text = layer == 1 ? "Layer I" : "Layer II";
  // Guards the row access: index 0 would read before the row and 15 past its end.
  if (index >= 1 && index <= 14) {
    text += ", " + std::to_string(LayerBitrates(layer)[index - 1]) + " kbit/s";
  } else {
    text += ", bitrate index " + std::to_string(index) + " (not usable)";
  }
  // The word has no bit for mono, so the channel count decides and the joint stereo bit is
  // disregarded for one channel.
  if (channels == 1) {
    text += ", single channel";
  } else {
    text += (word & VELM_OPT_JOINT_STEREO) != 0 ? ", joint stereo" : ", stereo";
  }
  if (with_model) text += (word & VELM_OPT_MODEL1) != 0 ? ", model 1" : ", model 2";
  // The short form ends here, after the mode and the optional model.
  if (brief) return text;
  if ((word & VELM_OPT_EMPHASIS_50_15) != 0) {
    text += ", emphasis 50/15 us";
  } else if ((word & VELM_OPT_EMPHASIS_CCITT) != 0) {
    text += ", emphasis CCITT J.17";
  } else {
    text += ", no emphasis";
  }
  if ((word & VELM_OPT_CRC) != 0) text += ", CRC";
  if ((word & VELM_OPT_COPYRIGHT) != 0) text += ", copyright";
  text += (word & VELM_OPT_ORIGINAL) != 0 ? ", original" : ", copy";
  return text;
}

namespace {
// Drops the commas and keeps the blanks, so "32, 48, 56" becomes "32 48 56".
std::string SpacedBitrates(int layer) {
  std::string text = BitrateList(layer);
  std::string spaced;
  for (char c : text)
    if (c != ',') spaced += c;
  return spaced;
}
}  // namespace

// The topic is a name from CommandName. Anything else, the empty string included, falls through to
// the general text at the end.
std::string UsageText(const std::string& topic) {
  // The bitrate lines are built from the rows above and follow any change to them. The defaults
  // and limits in the text are typed by hand and must be kept in step with the code.
  if (topic == "encode") {
    return "Usage: mpegfilter encode [options] INPUT [OUTPUT]\n"
           "       mpegfilter encode [options] [--output-dir DIR] [-j N] INPUT...\n"
           "Encodes any file libsndfile reads (WAV, AIFF, FLAC, Ogg, ...; '-' for standard\n"
           "input) to an MPEG-1 audio Layer I or II stream (OUTPUT '-' for standard output).\n"
           "Without OUTPUT, or with several inputs, song.wav is written to song.mp2 (.mp1\n"
           "for Layer I) beside it. An existing file is not replaced without -f.\n"
           "  -l, --layer 1|2          Layer I or Layer II\n"
           "  -P, --psyc-mode 1|2      psychoacoustic model\n"
           "  -b, --bitrate KBPS       one of the layer's bitrates (below)\n"
           "  -m, --mode s|j|m         stereo, joint (stereo) or mono (mixes down)\n"
           "  -a, --downmix            mix stereo (or more channels) down to mono\n"
           "  -p, --protect            CRC protection of every frame\n"
           "  -e, --deemphasis n|5|c   emphasis: none, 50/15 us, CCITT J.17\n"
           "  -c, --copyright          set the copyright flag\n"
           "  -o, --non-original       clear the original flag (--original sets it)\n"
           "  -r, --raw-input          headerless little-endian input, described by\n"
           "  -s RATE  -N CHANNELS  --samplesize BITS   (44100, 2, 16; 8-bit unsigned)\n"
           "      --raw RATE,CH,BITS   the same in one option\n"
           "      --option-word WORD   start from this option word (0x hex or decimal)\n"
           "      --dialog             choose the options in the encoder's dialog\n"
           "      --dialog-script TEXT answer the dialog with actions (\"click 1003; ok\")\n"
           "      --verify             decode the result, report SNR and largest difference\n"
           "      --tag NAME=VALUE     tag title, artist, album, date, track, genre, comment\n"
           "      --no-tags            leave the input's tags out (--tag still sets fields)\n"
           "  -f, --force              replace an existing OUTPUT\n"
           "  -j, --jobs N             N worker processes; every file named is an input\n"
           "      --output-dir DIR     outputs in DIR, named INPUT.mp2 (.mp1)\n"
           "  -q, --quiet   -v, --verbose   --plugin-dir DIR   -h, --help\n"
           "Without options the encoder's defaults apply: Layer II, 160 kbit/s, model 2.\n"
           "Layer I bitrates:  " +
           SpacedBitrates(1) +
           "\n"
           "Layer II bitrates: " +
           SpacedBitrates(2) + "\n";
  }
  if (topic == "decode") {
    return "Usage: mpegfilter decode [options] INPUT [OUTPUT]\n"
           "       mpegfilter decode [options] [--output-dir DIR] [-j N] INPUT...\n"
           "Decodes an MPEG-1 audio Layer I or II stream to 16-bit PCM. The format of OUTPUT\n"
           "follows its extension (.wav, .aiff, .flac, .ogg, .au, .caf, .w64, .raw);\n"
           "'-' writes WAV to standard output, '-' as INPUT reads standard input. Without\n"
           "OUTPUT, or with several inputs, song.mp2 is written to song.wav beside it.\n"
           "  -f, --force              replace an existing OUTPUT\n"
           "      --tag NAME=VALUE     tag the output (title, artist, album, date, ...)\n"
           "      --no-tags            leave the stream's ID3 tags out of the output\n"
           "  -j, --jobs N             N worker processes; every file named is an input\n"
           "      --output-dir DIR     outputs in DIR, named INPUT.wav\n"
           "  -q, --quiet   -v, --verbose   --plugin-dir DIR   -h, --help\n";
  }
  if (topic == "info") {
    return "Usage: mpegfilter info [options] FILE...\n"
           "Shows the format, option word and options text of MPEG audio files, and reads\n"
           "them through for the decoded length, frame count, CRC-replaced frames and\n"
           "skipped bytes.\n"
           "  -q, --quiet   -v, --verbose   --plugin-dir DIR   -h, --help\n";
  }
  // The exit statuses quoted match CheckExitStatus: 2 when a stream has a fault, 0 otherwise, so
  // notes alone do not change it.
  if (topic == "check") {
    return "Usage: mpegfilter check [-q | -v] FILE...\n"
           "Reads MPEG audio Layer I/II files through and says whether they are sound: one\n"
           "summary line per file (layer, rate, modes, bitrate, frames, duration, CRC,\n"
           "tags), then each fault and note with its count and first frame and byte.\n"
           "Faults (exit status 2): failed CRCs, damage (junk, a cut-off frame), scale\n"
           "factor index 63, disallowed allocation or sample codes, fields past the frame\n"
           "end, headers that contradict the stream. Notes (exit status 0): Layer II\n"
           "bitrates the mode does not allow, reserved emphasis, padding drift at 44.1 kHz,\n"
           "mode or bitrate changes, free format. Several files: one line each, a total.\n"
           "  -q, --quiet              print only the faults\n"
           "  -v, --verbose            add the list of frames with findings\n"
           "      --plugin-dir DIR     -h, --help\n";
  }
  // The command's own options must match the rows of kOptionsOptions, which have no short letters.
  if (topic == "options") {
    return "Usage: mpegfilter options [--rate R] [--channels C] [--option-word W]\n"
           "                          [--dialog-script TEXT]\n"
           "Runs the encoder's options dialog on the terminal for sound of R Hz (44100)\n"
           "and C channels (2), starting from option word W (0, the defaults), and\n"
           "prints the chosen option word. --dialog-script plays actions (click ID,\n"
           "choose N, ok, cancel, close) against the dialog instead of the terminal.\n"
           "  -q, --quiet   -v, --verbose   --plugin-dir DIR   -h, --help\n";
  }
  if (topic == "demo") {
    return "Usage: mpegfilter demo [--output-dir DIR]\n"
           "Encodes a built-in stereo test signal to demo.mp2, decodes it back to\n"
           "demo.wav and reports what it did.\n"
           "  -q, --quiet   -v, --verbose   --plugin-dir DIR   -h, --help\n";
  }
  // Also the answer to --help before any command, where no topic is known yet.
  return "Usage: mpegfilter COMMAND [options] ...\n"
         "MPEG-1 audio Layer I/II encoding and decoding through the subenc.so and\n"
         "subdec.so plug-ins.\n"
         "Commands:\n"
         "  demo                      encode and decode a built-in test signal\n"
         "  encode INPUT [OUTPUT]     encode a sound file to .mp2 / .mp1\n"
         "  decode INPUT [OUTPUT]     decode a stream to .wav (or other formats)\n"
         "  info FILE...              describe MPEG audio files\n"
         "  check FILE...             check MPEG audio files for faults (exit status 2)\n"
         "  options                   run the encoder's options dialog\n"
         "  help COMMAND              options of a command (also COMMAND --help)\n"
         "Options of every command: -q (quiet), -v (plug-ins' debugger output),\n"
         "--plugin-dir DIR (default: plugins/ beside the program, ../lib/mpegfilter,\n"
         "or $MPEGFILTER_PLUGIN_DIR). --version shows the version.\n"
         "Exit status: 0 success, 1 usage error, 2 input, output or codec failure.\n";
}
