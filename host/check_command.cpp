// mpegfilter check: reads each stream through subdec.so and reports what
// the decoder counted on the way (PlatformDecoderStats): whether the stream
// is sound, and if not, what is wrong where.
#include <cstdio>
#include <vector>

#include "host/check_report.h"
#include "host/commands.h"
#include "host/files.h"
#include "host/stream_probe.h"

namespace {

// Requests of this size at most: the decoder decodes a few frames per
// request, fewer than the findings it keeps for a per-frame list.
constexpr int32_t kCheckRequestBytes = 4096;

// The per-frame entries the decoder added since the last look.
void TakeRecentFrames(const DecoderStats& stats, int64_t& seen, CheckedStream& s) {
  if (stats.recent_count - seen > VELM_RECENT_FRAMES) {
    s.frames_unlisted += stats.recent_count - VELM_RECENT_FRAMES - seen;
    seen = stats.recent_count - VELM_RECENT_FRAMES;
  }
  for (; seen < stats.recent_count; ++seen) s.frames.push_back(stats.recent[seen % VELM_RECENT_FRAMES]);
}

// Reads the stream through; s.error says why when it cannot be checked.
void CheckStreamFile(Plugin& decoder, const std::string& path, bool list_frames,
                     CheckedStream& s) {
  int32_t rate = 0, buffer_size = 0;
  int16_t bits = 0, channels = 0;
  const uint16_t handle =
      decoder.call.open_input(path.c_str(), &rate, &bits, &channels, 0, &buffer_size);
  if (handle == 0) {
    s.error = DescribeRefusedStream(path, DirPart(decoder.path) + "MPEG.DAT");
    return;
  }
  s.rate_hz = rate;
  s.channels = channels;
  s.option_word = decoder.call.options(handle);
  const int32_t request =
      buffer_size > 0 && buffer_size < kCheckRequestBytes ? buffer_size : kCheckRequestBytes;
  std::vector<unsigned char> buffer(static_cast<size_t>(request));
  // A decoder cannot deliver more than this from a stream of this size.
  const int64_t limit = FileSize(path) * 2048 + (int64_t{1} << 24);
  int64_t seen = 0;
  for (;;) {
    const int32_t got = decoder.call.read_input(handle, buffer.data(), request);
    if (got == 0) break;
    if (got < 0 || got > request || s.decoded_bytes + got > limit) {
      s.error = "the decoder answered " + std::to_string(got) + " to a request of " +
                std::to_string(request) + " bytes";
      break;
    }
    s.decoded_bytes += got;
    if (list_frames && decoder.call.decoder_stats(handle, &s.stats) == 1)
      TakeRecentFrames(s.stats, seen, s);
  }
  if (s.error.empty() && decoder.call.decoder_stats(handle, &s.stats) != 1)
    s.error = "the decoder does not report what it read";
  if (s.error.empty() && list_frames) TakeRecentFrames(s.stats, seen, s);
  decoder.call.close_input(handle);
}

}  // namespace

int RunCheck(const CommandLine& line) {
  // -q and -v choose the report; the plug-in's own debugger output is left out.
  Reporter reporter = MakeReporter(false, false);
  Plugin decoder;
  if (!LoadPluginOrReport(line, PluginKind::kDecoder, reporter, decoder)) return kExitData;
  if (decoder.call.decoder_stats == nullptr) {
    ReportError(reporter, "the decoder plug-in reports no statistics; it cannot check streams");
    UnloadPlugin(decoder);
    return kExitData;
  }
  const bool several = line.inputs.size() > 1;
  const CheckDetail detail = line.common.quiet     ? CheckDetail::kFaultsOnly
                             : line.common.verbose ? CheckDetail::kFrames
                             : several             ? CheckDetail::kOneLine
                                                   : CheckDetail::kFull;
  std::vector<CheckedStream> checked;
  for (const std::string& input : line.inputs) {
    CheckedStream s;
    s.name = input == "-" ? "standard input" : input;
    std::string problem = input == "-" ? std::string() : InputProblem(input);
    ScopedWorkDir work;
    std::string staged;
    std::string error;
    if (!problem.empty()) {
      s.error = problem;
    } else if (!MakeWorkDir(work.dir, error) || !StageInput(input, work.dir, "in.mp2", staged, error)) {
      s.error = error;
    } else {
      CheckStreamFile(decoder, staged, detail == CheckDetail::kFrames, s);
    }
    std::fputs(CheckReport(s, detail).c_str(), stdout);
    std::fflush(stdout);
    checked.push_back(std::move(s));
  }
  if (several && detail != CheckDetail::kFaultsOnly) {
    std::fputs(CheckTotal(checked).c_str(), stdout);
    std::fflush(stdout);
  }
  UnloadPlugin(decoder);
  return CheckExitStatus(checked);
}
