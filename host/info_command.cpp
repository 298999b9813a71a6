// mpegfilter info: what subdec.so reports of a stream, and what reading it
// through shows.
#include <cstdio>

#include "host/codec.h"
#include "host/commands.h"
#include "host/files.h"
#include "host/stream_probe.h"
#include "host/tags.h"

namespace {

std::string Seconds(int64_t bytes, int32_t rate, int channels) {
  char text[32];
  double seconds =
      rate > 0 && channels > 0 ? static_cast<double>(bytes) / (2.0 * channels * rate) : 0.0;
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// The decoder plug-in's own name test, as the editor would apply it.
std::string NameCheck(const std::string& input, bool accepted) {
  if (input == "-") return "none (standard input)";
  if (accepted) return "accepted by the decoder plug-in (FILTERUNDERSTANDSFORMAT)";
  return "not this name: the decoder plug-in takes .MP2, .MP1 and .MPG in upper case only "
         "(the editor would not offer the file; mpegfilter reads it all the same)";
}

std::string Bytes(int64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// "1158 bytes of ID3v2 tag, 1 byte of padding, no damage".
std::string DescribeLayout(const StreamLayout& layout) {
  if (!layout.walked) return "not measured (no frame of known length found)";
  std::string text;
  if (layout.id3v2_bytes > 0) text += Bytes(layout.id3v2_bytes) + " of ID3v2 tag, ";
  if (layout.id3v1_bytes > 0) text += Bytes(layout.id3v1_bytes) + " of ID3v1 tag, ";
  text += Bytes(layout.padding_bytes) + " of padding (zero bytes after frames), ";
  if (layout.damaged_bytes == 0) return text + "no damage";
  return text + Bytes(layout.damaged_bytes) + " of damage in " +
         std::to_string(layout.damaged_places) +
         (layout.damaged_places == 1 ? " place" : " places");
}

int InfoFile(const std::string& input, Plugin& decoder, Reporter& reporter) {
  const std::string shown = input == "-" ? "standard input" : input;
  std::string error;
  if (!CheckInputOrReport(input, reporter)) return kExitData;
  ScopedWorkDir work;
  std::string stream;
  if (!PrepareWorkOrReport(input, "in.mp2", work, stream, reporter)) return kExitData;
  // The decoder's own judgement of the name the user gave.
  int16_t accepted = decoder.call.understands(input.c_str());
  DecodeResult result;
  // No progress bar: the report itself follows on standard output.
  Reporter no_bar = reporter;
  if (no_bar.mode == ReportMode::kTerminal) no_bar.mode = ReportMode::kPlain;
  if (!DecodeStream(decoder, stream, FileSize(stream), std::string(), 0, BaseName(shown), no_bar,
                    result, error)) {
    ReportError(reporter, shown + ": " + error);
    return kExitData;
  }
  const int channels = result.channels;
  std::string out;
  out += shown + ":\n";
  out += "  format:       MPEG-1 audio " +
         std::string((result.option_word & VELM_OPT_LAYER1) != 0 ? "Layer I" : "Layer II") + ", " +
         std::to_string(result.rate_hz) + " Hz, " + std::to_string(channels) +
         (channels == 1 ? " channel" : " channels") + "\n";
  out += "  option word:  " + HexWord(result.option_word) + " (" +
         DescribeOptionWord(result.option_word, channels, false) + ")\n";
  out += "  options text: " + result.options_text + "\n";
  // The decoder's word and text always name model 2: the header has no field
  // for the model the encoder used.
  out += "  model:        not recorded in a stream (the word and text above say model 2 for any)\n";
  out += "  name check:   " + NameCheck(input, accepted != 0) + "\n";
  out += "  estimated:    " + std::to_string(result.estimate_bytes) + " bytes (" +
         Seconds(result.estimate_bytes, result.rate_hz, channels) + ")\n";
  out += "  decoded:      " + std::to_string(result.decoded_bytes) + " bytes, " +
         std::to_string(result.decoded_bytes / (2 * channels)) + " samples per channel (" +
         Seconds(result.decoded_bytes, result.rate_hz, channels) + ")\n";
  if (result.have_stats) {
    out += "  frames:       " + std::to_string(result.stats.frames_decoded) + "\n";
    out += "  CRC replaced: " + std::to_string(result.stats.frames_replaced) + " frames\n";
    // The decoder's own count, and how much of it it took for damage (bytes
    // that belong to no frame); the walk below says what lies outside frames.
    const int64_t damage = result.stats.findings[VELM_FINDING_DAMAGE_BYTES].count;
    out += "  skipped:      " + std::to_string(result.stats.bytes_skipped) +
           " bytes passed over by the decoder's sync search, " +
           (damage == 0 ? std::string("none of them damage") : Bytes(damage) + " of damage") +
           "\n";
  } else {
    out += "  frames:       not reported by this decoder\n";
  }
  out += "  outside:      " + DescribeLayout(WalkStream(stream)) + "\n";
  std::string tags = DescribeTags(ReadStreamTags(stream));
  out += "  tags:         " + (tags.empty() ? std::string("none") : tags) + "\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

int RunInfo(const CommandLine& line) {
  Reporter reporter = MakeReporter(line.common.quiet, line.common.verbose);
  SetDebugReporter(&reporter);
  Plugin decoder;
  if (!LoadPluginOrReport(line, PluginKind::kDecoder, reporter, decoder)) return kExitData;
  int worst = kExitOk;
  for (const std::string& input : line.inputs) {
    int status = InfoFile(input, decoder, reporter);
    if (status > worst) worst = status;
  }
  SetDebugReporter(nullptr);
  UnloadPlugin(decoder);
  return worst;
}
