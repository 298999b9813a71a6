/*
 * Carries the steps the commands share before and around their real work: loading a plug-in,
 * running the options dialog, staging inputs, settling the outputs and sharing files out to jobs.
 * Functions named OrReport print their own message and return false, so a caller must not report
 * again, while RunOptionsDialog and CheckPair hand the text back. Statuses separate a refused
 * request (kExitUsage) from a failed operation (kExitData). Outputs are planned for all inputs in
 * one pass, so a clash of names is found before the first file is processed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "host/commands.h"
#include "host/dialog_terminal_guard.h"
#include "host/files.h"
#include "host/jobs.h"

bool LoadPluginOrReport(const CommandLine& line, PluginKind kind, Reporter& reporter,
                        Plugin& plugin) {
  std::string error;
  if (!LoadPlugin(FindPluginDir(line.common.plugin_dir), kind, line.common.verbose, plugin,
                  error)) {
    ReportError(reporter, error);
    return false;
  }
  return true;
}

// word goes in as the dialog's starting point and is changed only on success. The presentation is
// set just for this one call and taken back afterwards, whatever the user chose.
bool RunOptionsDialog(Plugin& encoder, int32_t rate_hz, int16_t channels,
                      const std::optional<std::string>& script, uint32_t& word, int& status,
                      std::string& error) {
  // Either entry may be null in the loaded plug-in, and both are called below.
  if (encoder.call.set_dialog_presentation == nullptr || encoder.call.instance == nullptr) {
    error = encoder.path + ": the plug-in has no dialog presentation for this host";
    status = kExitData;
    return false;
  }
  // A script takes the place of the terminal altogether, so the terminal guard is not consulted
  // and the dialog can run without one.
  if (script) {
    if (encoder.call.set_dialog_presentation(VELM_DIALOG_SCRIPT, script->c_str()) != 1) {
      error = "the dialog script cannot be read";
      status = kExitUsage;
      return false;
    }
  } else {
    // Without a terminal FILTERGETOPTIONS would quietly hand the word back.
    if (!GuardDialogTerminal(error)) {
      status = kExitUsage;
      return false;
    }
    encoder.call.set_dialog_presentation(VELM_DIALOG_TERMINAL, nullptr);
  }
  uint32_t chosen =
      encoder.call.get_options(0, encoder.call.instance(), rate_hz, channels, 0, word);
  // Undone before the answer is judged, so a cancelled dialog leaves nothing set either.
  encoder.call.set_dialog_presentation(VELM_DIALOG_NONE, nullptr);
  ReleaseDialogTerminal();
  // 0 is the answer for a cancelled dialog, so a successful choice is never 0.
  if (chosen == 0) {
    error = "options dialog cancelled";
    status = kExitUsage;
    return false;
  }
  word = chosen;
  status = kExitOk;
  return true;
}

// With extension "mp2", "music/a.wav" becomes "music/a.mp2", or "out/a.mp2" when dir is "out". The
// input's own directory is dropped in the second case, so inputs from different directories can
// end up with the same name.
std::string DerivedOutputName(const std::string& input, const std::string& dir,
                              const std::string& extension) {
  std::string name = ReplaceExtension(input, extension);
  return dir.empty() ? DirPart(input) + name : dir + "/" + name;
}

bool CheckInputOrReport(const std::string& input, Reporter& reporter) {
  if (input == "-") return true;
  std::string problem = InputProblem(input);
  if (problem.empty()) return true;
  ReportError(reporter, input + ": " + problem);
  return false;
}

bool PrepareWorkOrReport(const std::string& input, const char* work_name, ScopedWorkDir& work,
                         std::string& staged, Reporter& reporter) {
  std::string error;
  // The order matters: staging needs the directory that MakeWorkDir has just put into work.dir,
  // and || skips it when that failed.
  if (!MakeWorkDir(work.dir, error) || !StageInput(input, work.dir, work_name, staged, error)) {
    ReportError(reporter, error);
    return false;
  }
  return true;
}

bool CheckPair(const std::string& input, const std::string& output, std::string& error) {
  // "-" stands for a standard stream, not for a file of that name, so it is never compared.
  if (input != "-" && output != "-" && SameFile(input, output)) {
    error = "OUTPUT '" + output + "' is the INPUT; refusing to overwrite it";
    return false;
  }
  return true;
}

namespace {

// Would the command take path as one more input? A sound file libsndfile
// reads (other than MPEG audio) for encode, an MPEG audio name for decode.
bool LooksLikeInput(Command command, const std::string& path) {
  // Decoding goes by the extension alone and does not open the file; encoding asks libsndfile
  // below.
  if (command == Command::kDecode) {
    std::string ext = Extension(path);
    return ext == "mp2" || ext == "mp1" || ext == "mpg" || ext == "mpa" || ext == "mp3";
  }
  // libsndfile reads MPEG audio too; an existing stream is an output.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return false;
  sf_close(file);
  return (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
}

}  // namespace

// An OUTPUT that is the INPUT is refused first, so -f cannot override that.
bool ResolveOutputOrReport(const CommandLine& line, const std::string& input,
                           const std::string& name, Reporter& reporter, OutputTarget& target,
                           int& status) {
  std::string error;
  if (!CheckPair(input, name, error)) {
    ReportError(reporter, error);
    status = kExitUsage;
    return false;
  }
  bool refused = false;
  if (ResolveOutput(name, line.force, target, error, refused)) return true;
  // With two names and no -j or --output-dir, the second is taken as OUTPUT. If it exists and
  // looks like an input, the user may have meant to process both, so the message says how.
  if (target.existing && line.output && LooksLikeInput(line.command, target.path)) {
    error += std::string("; to ") + (line.command == Command::kDecode ? "decode" : "encode") +
             " both files, give --output-dir DIR (or -j N)";
  }
  ReportError(reporter, error);
  status = refused ? kExitUsage : kExitData;
  return false;
}

// outputs[i] belongs to inputs[i]. When line.output is set there must be just one input, because
// names then has a single entry. On failure outputs may hold the targets settled so far.
bool PlanOutputsOrReport(const CommandLine& line, const std::string& extension, Reporter& reporter,
                         std::vector<OutputTarget>& outputs, int& status) {
  outputs.clear();
  std::vector<std::string> names;
  if (line.output) {
    names.push_back(*line.output);
  } else {
    std::set<std::string> seen;
    for (const std::string& input : line.inputs) {
      if (input == "-") {
        ReportError(reporter, line.inputs.size() == 1
                                  ? "standard input needs an OUTPUT ('-' for standard output)"
                                  : "standard input cannot be one of several inputs");
        status = kExitUsage;
        return false;
      }
      std::string name = DerivedOutputName(input, line.output_dir, extension);
      // For example, "a/x.wav" and "b/x.wav" with --output-dir out both give "out/x.mp2", and one
      // would replace the other.
      if (!seen.insert(name).second) {
        ReportError(reporter, "two inputs would both be written to '" + name + "'");
        status = kExitUsage;
        return false;
      }
      names.push_back(name);
    }
  }
  // Made only after the names have passed, so a clash leaves no new directory, and before the
  // outputs in it are resolved. mkdir makes one level: a missing parent is an error.
  if (!line.output_dir.empty() && !FileExists(line.output_dir) &&
      mkdir(line.output_dir.c_str(), 0777) != 0) {
    ReportError(reporter, line.output_dir + ": cannot make the output directory: " +
                              std::strerror(errno));
    status = kExitData;
    return false;
  }
  for (size_t i = 0; i < line.inputs.size(); ++i) {
    OutputTarget target;
    if (!ResolveOutputOrReport(line, line.inputs[i], names[i], reporter, target, status))
      return false;
    outputs.push_back(target);
  }
  return true;
}

// weights runs parallel to line.inputs, so that each file moves the shared progress in proportion
// to its bytes.
int RunInputJobs(const CommandLine& line, Reporter& reporter,
                 const std::function<int(size_t, Reporter&)>& work) {
  std::vector<double> weights;
  for (const std::string& input : line.inputs)
    weights.push_back(static_cast<double>(FileSize(input)));
  return RunJobs(line.inputs.size(), line.jobs, weights, line.inputs, reporter, work);
}

// Pads to eight digits, so 0x1A prints as 0x0000001A.
std::string HexWord(uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", word);
  return text;
}
