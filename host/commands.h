// The commands of mpegfilter; each returns the exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/cli_options.h"
#include "host/files.h"
#include "host/plugins.h"
#include "host/progress.h"

int RunEncode(const CommandLine& line);
int RunDecode(const CommandLine& line);
int RunInfo(const CommandLine& line);
int RunCheck(const CommandLine& line);
int RunOptions(const CommandLine& line);
int RunDemo(const CommandLine& line);
int RunVersion(const CommandLine& line);

// ---- Shared by the commands ------------------------------------------------

// Loads a plug-in from the directory the command line names, reporting a
// failure. Returns false after the error message.
bool LoadPluginOrReport(const CommandLine& line, PluginKind kind, Reporter& reporter,
                        Plugin& plugin);

// Runs FILTERGETOPTIONS with the terminal presentation (or the script).
// On success word holds the choice; a cancelled dialog gives status 1 with
// a message, as does the lack of a terminal.
bool RunOptionsDialog(Plugin& encoder, int32_t rate_hz, int16_t channels,
                      const std::optional<std::string>& script, uint32_t& word, int& status,
                      std::string& error);

// The output name of input when OUTPUT is not given: beside the input, or
// in dir when it is not empty, with its extension replaced.
std::string DerivedOutputName(const std::string& input, const std::string& dir,
                              const std::string& extension);

// Refuses, with "NAME: cause", a named input the host cannot read; "-"
// (standard input) passes.
bool CheckInputOrReport(const std::string& input, Reporter& reporter);

// Makes the work directory of one file and stages input in it under
// work_name (see StageInput); staged is the name to read it by. A failure
// is reported.
bool PrepareWorkOrReport(const std::string& input, const char* work_name, ScopedWorkDir& work,
                         std::string& staged, Reporter& reporter);

// Usage-level checks of an input/output pair: OUTPUT must not be INPUT.
bool CheckPair(const std::string& input, const std::string& output, std::string& error);

// The outputs of line's inputs, judged before any work: OUTPUT when it was
// given, otherwise DerivedOutputName (the --output-dir made when missing).
// Refuses an OUTPUT that is its INPUT, two inputs with one output, and
// every output ResolveOutput refuses: an existing file without -f is named,
// with a word on --output-dir when it looks like one more input.
// extension is "mp2", "mp1" or "wav". False after the message, with the
// exit status in status.
bool PlanOutputsOrReport(const CommandLine& line, const std::string& extension, Reporter& reporter,
                         std::vector<OutputTarget>& outputs, int& status);
// The same for one derived output name (a name the dialog's layer changed).
bool ResolveOutputOrReport(const CommandLine& line, const std::string& input,
                           const std::string& name, Reporter& reporter, OutputTarget& target,
                           int& status);

// Runs work for every input of line (RunJobs with line.jobs), the progress
// shared out by the inputs' sizes.
int RunInputJobs(const CommandLine& line, Reporter& reporter,
                 const std::function<int(size_t, Reporter&)>& work);

std::string HexWord(uint32_t word);
