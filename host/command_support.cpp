#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "host/commands.h"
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

bool RunOptionsDialog(Plugin& encoder, int32_t rate_hz, int16_t channels,
                      const std::optional<std::string>& script, uint32_t& word, int& status,
                      std::string& error) {
  if (encoder.call.set_dialog_presentation == nullptr || encoder.call.instance == nullptr) {
    error = encoder.path + ": the plug-in has no dialog presentation for this host";
    status = kExitData;
    return false;
  }
  if (script) {
    if (encoder.call.set_dialog_presentation(VELM_DIALOG_SCRIPT, script->c_str()) != 1) {
      error = "the dialog script cannot be read";
      status = kExitUsage;
      return false;
    }
  } else {
    // Without a terminal FILTERGETOPTIONS would quietly hand the word back.
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty < 0) {
      error = "the options dialog needs a terminal (/dev/tty cannot be opened)";
      status = kExitUsage;
      return false;
    }
    close(tty);
    encoder.call.set_dialog_presentation(VELM_DIALOG_TERMINAL, nullptr);
  }
  uint32_t chosen =
      encoder.call.get_options(0, encoder.call.instance(), rate_hz, channels, 0, word);
  encoder.call.set_dialog_presentation(VELM_DIALOG_NONE, nullptr);
  if (chosen == 0) {
    error = "options dialog cancelled";
    status = kExitUsage;
    return false;
  }
  word = chosen;
  status = kExitOk;
  return true;
}

bool OutputsInDir(const std::vector<std::string>& inputs, const std::string& dir,
                  const std::string& extension, std::vector<std::string>& outputs,
                  std::string& error) {
  outputs.clear();
  std::set<std::string> seen;
  for (const std::string& input : inputs) {
    if (input == "-") {
      error = "standard input cannot be one of several inputs";
      return false;
    }
    std::string output = dir + "/" + ReplaceExtension(input, extension);
    if (!seen.insert(output).second) {
      error = "two inputs would both be written to '" + output + "'";
      return false;
    }
    outputs.push_back(output);
  }
  return true;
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
  if (!MakeWorkDir(work.dir, error) || !StageInput(input, work.dir, work_name, staged, error)) {
    ReportError(reporter, error);
    return false;
  }
  return true;
}

bool CheckPair(const std::string& input, const std::string& output, std::string& error) {
  if (input != "-" && output != "-" && SameFile(input, output)) {
    error = "OUTPUT '" + output + "' is the INPUT; refusing to overwrite it";
    return false;
  }
  return true;
}

bool PlanOutputsOrReport(const CommandLine& line, const std::string& extension, Reporter& reporter,
                         std::vector<std::string>& outputs, int& status) {
  std::string error;
  outputs.clear();
  if (line.output_dir.empty()) {
    outputs.push_back(line.output);
  } else if (!OutputsInDir(line.inputs, line.output_dir, extension, outputs, error)) {
    ReportError(reporter, error);
    status = kExitUsage;
    return false;
  }
  for (size_t i = 0; i < line.inputs.size(); ++i) {
    if (!CheckPair(line.inputs[i], outputs[i], error)) {
      ReportError(reporter, error);
      status = kExitUsage;
      return false;
    }
  }
  if (!line.output_dir.empty() && !FileExists(line.output_dir) &&
      mkdir(line.output_dir.c_str(), 0777) != 0) {
    ReportError(reporter, line.output_dir + ": cannot make the output directory");
    status = kExitData;
    return false;
  }
  return true;
}

int RunInputJobs(const CommandLine& line, Reporter& reporter,
                 const std::function<int(size_t, Reporter&)>& work) {
  std::vector<double> weights;
  for (const std::string& input : line.inputs)
    weights.push_back(static_cast<double>(FileSize(input)));
  return RunJobs(line.inputs.size(), line.jobs, weights, line.inputs, reporter, work);
}

std::string HexWord(uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", word);
  return text;
}
