// mpegfilter: command-line host of the SUBENC / SUBDEC plug-ins.
#include <cstdio>

#include "host/cli_options.h"
#include "host/commands.h"
#include "host/files.h"

// The cleanup handlers are installed before any command runs, so a work directory made by a
// command is covered from the start. A bad command line ends earlier, with its message on standard
// error.
int main(int argc, char** argv) {
  CommandLine line;
  ParseResult parsed = ParseCommandLine(argc, argv, line);
  if (!parsed.ok) {
    std::fprintf(stderr, "mpegfilter: %s\n", parsed.error.c_str());
    return kExitUsage;
  }
  InstallCleanupHandlers();
  switch (line.command) {
    case Command::kHelp:
      std::fputs(UsageText(line.help_topic).c_str(), stdout);
      return kExitOk;
    case Command::kVersion:
      return RunVersion(line);
    case Command::kEncode:
      return RunEncode(line);
    case Command::kDecode:
      return RunDecode(line);
    case Command::kInfo:
      return RunInfo(line);
    case Command::kCheck:
      return RunCheck(line);
    case Command::kOptions:
      return RunOptions(line);
    case Command::kDemo:
      return RunDemo(line);
  }
  // Reached only if command holds none of the values above, as every case returns.
  return kExitUsage;
}
