// mpegfilter options: the encoder's options dialog on its own.
#include <cstdio>

#include "host/commands.h"

// The dialog starts from the option word of the command line, and the word it leaves is printed.
// On failure nothing goes to standard output, and the exit status is the one the dialog call set.
int RunOptions(const CommandLine& line) {
  Reporter reporter = MakeReporter(line.common.quiet, line.common.verbose);
  SetDebugReporter(&reporter);
  Plugin encoder;
  if (!LoadPluginOrReport(line, PluginKind::kEncoder, reporter, encoder)) return kExitData;
  uint32_t word = line.options.option_word;
  int status = kExitOk;
  std::string error;
  if (!RunOptionsDialog(encoder, line.options.rate_hz, line.options.channels, line.dialog_script,
                        word, status, error)) {
    ReportError(reporter, error);
  } else {
    std::printf("%s\n", HexWord(word).c_str());
    // With quiet, the hexadecimal word is the only output.
    if (!line.common.quiet)
      std::printf("%s\n", DescribeOptionWord(word, line.options.channels).c_str());
    std::fflush(stdout);
  }
  SetDebugReporter(nullptr);
  UnloadPlugin(encoder);
  return status;
}
