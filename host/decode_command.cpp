// mpegfilter decode: subdec.so -> WAV (or any libsndfile format by extension).
#include <sndfile.h>
#include <sys/stat.h>

#include "host/codec.h"
#include "host/commands.h"
#include "host/files.h"
#include "host/jobs.h"

namespace {

struct DecodeSetup {
  const CommandLine* line = nullptr;
  Plugin* decoder = nullptr;
};

int DecodeFile(const DecodeSetup& setup, const std::string& input, const std::string& output,
               Reporter& reporter) {
  const std::string shown = input == "-" ? "standard input" : input;
  std::string error;
  int format = output == "-" ? (SF_FORMAT_WAV | SF_FORMAT_PCM_16) : OutputFormatFor(output);
  if (format == 0) {
    ReportError(reporter, output + ": unknown output format; name it with one of the extensions " +
                              OutputExtensions() + " (or '-' for WAV on standard output)");
    return kExitUsage;
  }
  if (!CheckInputOrReport(input, reporter)) return kExitData;
  // The decoder opens the stream by name and measures it.
  ScopedWorkDir work;
  std::string stream;
  if (!PrepareWorkOrReport(input, "in.mp2", work, stream, reporter)) return kExitData;
  const std::string pcm_out = WorkFile(work.dir, "out.snd");
  DecodeResult result;
  if (!DecodeStream(*setup.decoder, stream, FileSize(stream), pcm_out, format, BaseName(shown),
                    reporter, result, error)) {
    ReportError(reporter, shown + ": " + error);
    return kExitData;
  }
  bool delivered =
      output == "-" ? CopyFileToFd(pcm_out, 1, error) : MoveIntoPlace(pcm_out, output, error);
  if (!delivered) {
    ReportError(reporter, error);
    return kExitData;
  }
  return kExitOk;
}

}  // namespace

int RunDecode(const CommandLine& line) {
  Reporter reporter = MakeReporter(line.common.quiet, line.common.verbose);
  SetDebugReporter(&reporter);
  std::string error;
  std::vector<std::string> outputs;
  if (line.output_dir.empty()) {
    outputs.push_back(line.output);
  } else if (!OutputsInDir(line.inputs, line.output_dir, "wav", outputs, error)) {
    ReportError(reporter, error);
    return kExitUsage;
  }
  for (size_t i = 0; i < line.inputs.size(); ++i) {
    if (!CheckPair(line.inputs[i], outputs[i], error)) {
      ReportError(reporter, error);
      return kExitUsage;
    }
  }
  if (!line.output_dir.empty() && !FileExists(line.output_dir) &&
      mkdir(line.output_dir.c_str(), 0777) != 0) {
    ReportError(reporter, line.output_dir + ": cannot make the output directory");
    return kExitData;
  }
  Plugin decoder;
  if (!LoadPluginOrReport(line, PluginKind::kDecoder, reporter, decoder)) return kExitData;
  DecodeSetup setup{&line, &decoder};
  std::vector<double> weights;
  for (const std::string& input : line.inputs)
    weights.push_back(static_cast<double>(FileSize(input)));
  int status = RunJobs(line.inputs.size(), line.jobs, weights, line.inputs, reporter,
                       [&](size_t i, Reporter& job_reporter) {
                         return DecodeFile(setup, line.inputs[i], outputs[i], job_reporter);
                       });
  SetDebugReporter(nullptr);
  UnloadPlugin(decoder);
  return status;
}
