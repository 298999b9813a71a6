// mpegfilter info: what subdec.so reports of a stream, and what reading it
// through shows.
#include <cstdio>

#include "host/codec.h"
#include "host/commands.h"
#include "host/files.h"
#include "host/tags.h"

namespace {

std::string Seconds(int64_t bytes, int32_t rate, int channels) {
  char text[32];
  double seconds =
      rate > 0 && channels > 0 ? static_cast<double>(bytes) / (2.0 * channels * rate) : 0.0;
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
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
         DescribeOptionWord(result.option_word, channels) + ")\n";
  out += "  options text: " + result.options_text + "\n";
  out += "  name check:   " + std::string(accepted != 0 ? "accepted" : "not accepted") +
         " by the decoder's FILTERUNDERSTANDSFORMAT\n";
  out += "  estimated:    " + std::to_string(result.estimate_bytes) + " bytes (" +
         Seconds(result.estimate_bytes, result.rate_hz, channels) + ")\n";
  out += "  decoded:      " + std::to_string(result.decoded_bytes) + " bytes, " +
         std::to_string(result.decoded_bytes / (2 * channels)) + " samples per channel (" +
         Seconds(result.decoded_bytes, result.rate_hz, channels) + ")\n";
  if (result.have_stats) {
    out += "  frames:       " + std::to_string(result.stats.frames_decoded) + "\n";
    out += "  CRC replaced: " + std::to_string(result.stats.frames_replaced) + " frames\n";
    out += "  skipped:      " + std::to_string(result.stats.bytes_skipped) +
           " bytes passed over by the sync search\n";
  } else {
    out += "  frames:       not reported by this decoder\n";
  }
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
