// mpegfilter decode: subdec.so -> WAV (or any libsndfile format by extension).
#include <sndfile.h>

#include "host/codec.h"
#include "host/commands.h"
#include "host/files.h"
#include "host/tags.h"

namespace {

struct DecodeSetup {
  const CommandLine* line = nullptr;
  Plugin* decoder = nullptr;
};

// The libsndfile format of an output: by its name's extension; WAV for
// standard output and for a device or FIFO named without one.
int FormatOf(const OutputTarget& target) {
  int format = OutputFormatFor(target.name);
  if (format == 0 && target.kind != OutputKind::kStaged) format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  return format;
}

int DecodeFile(const DecodeSetup& setup, const std::string& input, const OutputTarget& output,
               Reporter& reporter) {
  const std::string shown = input == "-" ? "standard input" : input;
  std::string error;
  const int format = FormatOf(output);
  if (!CheckInputOrReport(input, reporter)) return kExitData;
  // The decoder opens the stream by name and measures it.
  ScopedWorkDir work;
  std::string stream;
  if (!PrepareWorkOrReport(input, "in.mp2", work, stream, reporter)) return kExitData;
  const std::string pcm_out = WorkFile(work.dir, "out.snd");
  // The stream's tag goes into the output where its format holds one.
  TagFields tags = setup.line->no_tags ? TagFields{} : ReadStreamTags(stream);
  ApplyTagSettings(tags, setup.line->tags);
  DecodeResult result;
  if (!DecodeStream(*setup.decoder, stream, FileSize(stream), pcm_out, format, BaseName(shown),
                    reporter, result, error, &tags)) {
    ReportError(reporter, shown + ": " + error);
    return kExitData;
  }
  if (!DeliverOutput(pcm_out, output, error)) {
    ReportError(reporter, error);
    return kExitData;
  }
  // The output is whole, but damage met on the way is said, not passed off
  // as a clean decode.
  if (result.have_stats) {
    const int64_t replaced = result.stats.frames_replaced;
    const int64_t damage = result.stats.findings[VELM_FINDING_DAMAGE_BYTES].count;
    std::string said;
    if (replaced > 0)
      said = std::to_string(replaced) + (replaced == 1 ? " frame" : " frames") +
             " replaced by the one before (CRC failed, cut off or unreadable)";
    if (damage > 0)
      said += (said.empty() ? "" : ", ") + std::to_string(damage) +
              (damage == 1 ? " byte" : " bytes") + " of damage passed over";
    if (!said.empty())
      ReportNotice(reporter,
                   shown + ": damaged stream: " + said + " ('mpegfilter check' says where)");
  }
  return kExitOk;
}

}  // namespace

int RunDecode(const CommandLine& line) {
  Reporter reporter = MakeReporter(line.common.quiet, line.common.verbose);
  SetDebugReporter(&reporter);
  std::vector<OutputTarget> outputs;
  int status = kExitOk;
  if (!PlanOutputsOrReport(line, "wav", reporter, outputs, status)) return status;
  for (const OutputTarget& output : outputs) {
    if (FormatOf(output) == 0) {
      ReportError(reporter, output.name +
                                ": unknown output format; name it with one of the extensions " +
                                OutputExtensions() + " (or '-' for WAV on standard output)");
      return kExitUsage;
    }
  }
  Plugin decoder;
  if (!LoadPluginOrReport(line, PluginKind::kDecoder, reporter, decoder)) return kExitData;
  DecodeSetup setup{&line, &decoder};
  status = RunInputJobs(line, reporter, [&](size_t i, Reporter& job_reporter) {
    return DecodeFile(setup, line.inputs[i], outputs[i], job_reporter);
  });
  SetDebugReporter(nullptr);
  UnloadPlugin(decoder);
  return status;
}
