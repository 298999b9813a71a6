// mpegfilter demo: a generated stereo test signal through both plug-ins.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "host/codec.h"
#include "host/commands.h"
#include "host/files.h"

namespace {

// The rate and length set every size below, and the printed messages take their numbers from these
// constants too.
constexpr int32_t kDemoRate = 44100;  // Hz
constexpr double kDemoSeconds = 3.0;
constexpr double kLeftHz = 440.0;
constexpr double kRightHz = 660.0;
constexpr double kAmplitude = 0.5;     // of full scale (-6 dBFS)
constexpr double kFadeSeconds = 0.05;  // fade in and out, no clicks

// Writes the signal as interleaved left and right 16-bit samples with no header. The fields of pcm
// are filled in only after a full write, because the encode and the verify step rely on them to
// describe the file.
bool WriteDemoSignal(const std::string& path, PcmFile& pcm, std::string& error) {
  // 44100 x 3.0 gives 132300 frames, so the buffer holds 264600 samples, or 529200 bytes.
  const int64_t frames = static_cast<int64_t>(kDemoRate * kDemoSeconds);
  const double pi = 3.14159265358979323846;
  std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
  for (int64_t n = 0; n < frames; ++n) {
    double t = static_cast<double>(n) / kDemoRate;
    // The distance to the nearer end, divided by the fade time and held at 1. At t = 0.025 s it is
    // 0.5, at t = 0 it is 0, and from 0.05 s to 2.95 s it stays at 1.
    double fade = std::fmin(1.0, std::fmin(t, kDemoSeconds - t) / kFadeSeconds);
    double left = kAmplitude * fade * std::sin(2.0 * pi * kLeftHz * t);
    double right = kAmplitude * fade * std::sin(2.0 * pi * kRightHz * t);
    // The peak is 0.5 x 32767 = 16383.5, so the rounded value fits an int16_t.
    samples[static_cast<size_t>(2 * n)] = static_cast<int16_t>(std::lround(left * 32767.0));
    samples[static_cast<size_t>(2 * n + 1)] = static_cast<int16_t>(std::lround(right * 32767.0));
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  // fwrite counts samples of 2 bytes here, not bytes, so a short count means that the disk did not
  // take them all.
  if (out == nullptr || std::fwrite(samples.data(), 2, samples.size(), out) != samples.size()) {
    if (out != nullptr) std::fclose(out);
    error = path + ": cannot write the test signal";
    return false;
  }
  std::fclose(out);
  pcm.path = path;
  pcm.rate_hz = kDemoRate;
  pcm.channels = 2;
  pcm.frames = frames;
  // Two channels of 2 bytes make 4 bytes a frame.
  pcm.bytes = frames * 4;
  return true;
}

}  // namespace

int RunDemo(const CommandLine& line) {
  Reporter reporter = MakeReporter(line.common.quiet, line.common.verbose);
  SetDebugReporter(&reporter);
  const std::string dir = line.output_dir.empty() ? "." : line.output_dir;
  const std::string mp2 = dir + "/demo.mp2";
  const std::string wav = dir + "/demo.wav";
  Plugin encoder, decoder;
  if (!LoadPluginOrReport(line, PluginKind::kEncoder, reporter, encoder)) return kExitData;
  // From here on a loaded encoder must be unloaded on every way out.
  if (!LoadPluginOrReport(line, PluginKind::kDecoder, reporter, decoder)) {
    UnloadPlugin(encoder);
    return kExitData;
  }
  std::string error;
  // Failure is assumed until the last step sets kExitOk, so each break below needs only to leave
  // its text in error.
  int status = kExitData;
  WorkDir work;
  PcmFile pcm;
  EncodeResult encoded;
  VerifyResult verify;
  DecodeResult decoded;
  const uint32_t word = 0;  // the encoder's defaults
  // Runs once. A break skips the remaining steps but still reaches the shared cleanup after the
  // loop.
  do {
    if (!FileExists(dir)) {
      error = dir + ": no such directory";
      break;
    }
    if (!MakeWorkDir(work, error)) break;
    if (!WriteDemoSignal(WorkFile(work, "in.pcm"), pcm, error)) break;
    std::printf(
        "demo: generated %.1f s of stereo test signal at %d Hz (%.0f Hz left, %.0f Hz right)\n",
        kDemoSeconds, kDemoRate, kLeftHz, kRightHz);
    std::fflush(stdout);
    const std::string stream = WorkFile(work, "out.mp2");
    if (!EncodePcm(encoder, pcm, word, stream, "demo.mp2", reporter, encoded, error)) break;
    // The stream is checked while it is still in the work directory, so demo.mp2 appears only once
    // it has passed.
    if (!VerifyStream(decoder, stream, pcm, word, encoded.bytes_taken, verify, error)) break;
    if (!MoveIntoPlace(stream, mp2, error)) break;
    std::printf("demo: encoded with %s (%s) to %s: %lld frames, %lld bytes, %.1fx real time\n",
                BaseName(encoder.path).c_str(), DescribeOptionWord(word, 2).c_str(), mp2.c_str(),
                static_cast<long long>(encoded.frames),
                static_cast<long long>(encoded.stream_bytes),
                encoded.seconds > 0.0 ? kDemoSeconds / encoded.seconds : 0.0);
    std::fflush(stdout);
    const std::string pcm_out = WorkFile(work, "out.snd");
    // Reads demo.mp2 from its final place, because the move above took the stream out of the work
    // directory.
    if (!DecodeStream(decoder, mp2, FileSize(mp2), pcm_out, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                      "demo.wav", reporter, decoded, error))
      break;
    if (!MoveIntoPlace(pcm_out, wav, error)) break;
    // A frame is 4 bytes: 529200 decoded bytes would show as 132300 samples per channel and 3.000
    // s.
    std::printf("demo: decoded with %s to %s: %lld samples per channel (%.3f s)\n",
                BaseName(decoder.path).c_str(), wav.c_str(),
                static_cast<long long>(decoded.decoded_bytes / 4),
                static_cast<double>(decoded.decoded_bytes) / (4.0 * kDemoRate));
    std::printf("demo: %s\n", DescribeVerify(verify, word).c_str());
    std::fflush(stdout);
    status = kExitOk;
  } while (false);
  if (status != kExitOk) ReportError(reporter, "demo: " + error);
  // Does nothing when the loop ended before a work directory was made, since its path is then
  // empty.
  RemoveWorkDir(work);
  SetDebugReporter(nullptr);
  UnloadPlugin(decoder);
  UnloadPlugin(encoder);
  return status;
}

// Each plug-in is tried even when the other fails, so one that is missing does not hide the one
// that loads. A single failure is enough for the exit status to be kExitData.
int RunVersion(const CommandLine& line) {
  std::printf("mpegfilter 0.1\n");
  std::fflush(stdout);
  Reporter reporter = MakeReporter(false, line.common.verbose);
  int status = kExitOk;
  for (PluginKind kind : {PluginKind::kEncoder, PluginKind::kDecoder}) {
    Plugin plugin;
    std::string error;
    if (LoadPlugin(FindPluginDir(line.common.plugin_dir), kind, false, plugin, error)) {
      std::printf("%s: %s, %s\n", plugin.path.c_str(), plugin.module.c_str(),
                  plugin.description.c_str());
      std::fflush(stdout);
      UnloadPlugin(plugin);
    } else {
      ReportError(reporter, error);
      status = kExitData;
    }
  }
  return status;
}
