// Writes the interoperability figures as Markdown on stdout: the codec delay
// measured with each peer decoder, the 1 kHz SNR, the 60-second comparison
// with twolame, the SNR of every encoder matrix case per decoder, and the
// decoder's differences from mpg123 and ffmpeg per stream.
// tests/interop/make_results.sh runs it into tests/interop/RESULTS.md.
#include <algorithm>
#include <cstdio>
#include <string>

#include "interop/decoder_cases.h"
#include "interop/encoder_matrix.h"
#include "interop/interop_support.h"
#include "interop/program_comparison.h"

namespace interop {
namespace {

using test_signals::Kind;

std::string FirstLine(const std::vector<std::string>& argv) {
  test_support::TempDir dir;
  const std::string out = dir.file("version.txt");
  const test_support::ProcessResult r = test_support::RunProcess(argv, "", out);
  std::string text = test_support::ReadFileText(out);
  if (text.empty()) text = r.stderr_text;
  // mpg123 and madplay print a banner first; take the first line that names a version.
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.find("ersion") != std::string::npos || line.find(" 0.") != std::string::npos ||
        line.find(" 1.") != std::string::npos)
      return line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return text.substr(0, text.find('\n'));
}

std::string Fmt(double v, int decimals = 2) {
  if (v <= -999.0) return "n/a";
  if (v >= 999.0) return "exact";
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

std::vector<PeerDecode> AllPeers(const std::string& path, int layer, int32_t rate, int channels,
                                 bool ffmpeg_crc) {
  PeerDecode ff = DecodeWithFfmpeg(path, layer, rate, channels, ffmpeg_crc);
  ff.diagnostics = WithoutTrailingByteReport(ff.diagnostics);
  return {ff, DecodeWithMpg123(path, rate, channels), DecodeWithMadplay(path, rate, channels)};
}

EncodeCase Stereo44(int layer, int model, int index, Kind signal, double seconds) {
  EncodeCase c;
  c.layer = layer;
  c.model = model;
  c.bitrate_index = index;
  c.signal = signal;
  c.seconds = seconds;
  return c;
}

void DelaySection() {
  std::printf("## Codec delay (encoder plus decoder)\n\n");
  std::printf(
      "Measured by normalised cross-correlation of 1 s of white noise (44.1 kHz stereo) with each "
      "decoder's output; the best lag in 0..2000 samples.\n\n");
  std::printf("| encoder | stream | ffmpeg | mpg123 | madplay |\n|---|---|---|---|---|\n");
  test_support::TempDir dir;
  for (int layer : {2, 1})
    for (int model : {1, 2}) {
      const EncodeCase c = Stereo44(layer, model, layer == 1 ? 12 : 10, Kind::kNoise, 1.0);
      const std::string path = dir.file("delay.mp2");
      const EncodeResult e = EncodeCaseWithPlugin(c, path);
      std::printf("| ours, model %d | Layer %s %d kbit/s |", model, layer == 1 ? "I" : "II",
                  KbpsOf(c));
      if (e.handle == 0) {
        std::printf(" not encoded | | |\n");
        continue;
      }
      const Pcm source = PcmFromInt16(InputOf(c).source, c.rate_hz, 2);
      for (const PeerDecode& d : AllPeers(path, layer, c.rate_hz, 2, true))
        std::printf(" %d |", BestDelay(source, d.pcm, 2000, 16384));
      std::printf("\n");
    }
  // The peers' own encoders, for reference.
  const EncodeCase c = Stereo44(2, 2, 10, Kind::kNoise, 1.0);
  const std::vector<int16_t> pcm = InputOf(c).source;
  const Pcm source = PcmFromInt16(pcm, 44100, 2);
  struct Peer {
    const char* name;
    int layer;
    PeerEncode (*make)(const std::vector<int16_t>&, const std::string&);
  };
  const Peer peers[] = {
      {"twolame -P 2", 2,
       [](const std::vector<int16_t>& p, const std::string& o) {
         return EncodeWithTwolame(p, 44100, 2, 192, 's', 2, false, o);
       }},
      {"ffmpeg -c:a mp2", 2,
       [](const std::vector<int16_t>& p, const std::string& o) {
         return EncodeWithFfmpegMp2(p, 44100, 2, 192, o);
       }},
      {"mp2enc -l 2", 2,
       [](const std::vector<int16_t>& p, const std::string& o) {
         return EncodeWithMp2enc(p, 44100, 2, 192, 2, false, o);
       }},
      {"mp2enc -l 1", 1,
       [](const std::vector<int16_t>& p, const std::string& o) {
         return EncodeWithMp2enc(p, 44100, 2, 384, 1, false, o);
       }},
  };
  for (const Peer& p : peers) {
    const std::string path = dir.file("peer.mp2");
    const PeerEncode e = p.make(pcm, path);
    std::printf("| %s | Layer %s |", p.name, p.layer == 1 ? "I" : "II");
    if (!e.ok) {
      std::printf(" not encoded | | |\n");
      continue;
    }
    for (const PeerDecode& d : AllPeers(path, p.layer, 44100, 2, true))
      std::printf(" %d |", BestDelay(source, d.pcm, 2000, 16384));
    std::printf("\n");
  }
  std::printf("\n");
}

void SineSection() {
  std::printf("## 1 kHz sine at -6 dBFS, 44.1 kHz stereo (requirement: at least 40 dB)\n\n");
  std::printf(
      "SNR in dB against the input at the codec delay, over 1 s less one frame at each end.\n\n");
  std::printf("| configuration | model | ffmpeg | mpg123 | madplay |\n|---|---|---|---|---|\n");
  test_support::TempDir dir;
  for (int layer : {2, 1})
    for (int model : {1, 2}) {
      const EncodeCase c = Stereo44(layer, model, layer == 1 ? 12 : 10, Kind::kSine1k, 1.0);
      const std::string path = dir.file("sine.mp2");
      const EncodeResult e = EncodeCaseWithPlugin(c, path);
      std::printf("| Layer %s %d kbit/s | %d |", layer == 1 ? "I" : "II", KbpsOf(c), model);
      if (e.handle == 0) {
        std::printf(" not encoded | | |\n");
        continue;
      }
      const Pcm source = PcmFromInt16(InputOf(c).source, c.rate_hz, 2);
      for (const PeerDecode& d : AllPeers(path, layer, c.rate_hz, 2, true))
        std::printf(
            " %s |",
            Fmt(SnrDb(source, d.pcm, layer == 1 ? kLayer1Delay : kLayer2Delay, 1152)).c_str());
      std::printf("\n");
    }
  std::printf("\n");
}

void ProgramSection() {
  std::printf("## 60 seconds of program material against twolame (decoded by mpg123)\n\n");
  std::printf(
      "Varied test signal (tools/signals: piano-like notes, pad with vibrato, castanets, sweep, "
      "speech-like formants, mix with fade), 44.1 kHz stereo Layer II, stereo mode. SNR over the "
      "whole signal; segmental SNR as the mean of per-frame (1152-sample) SNRs, each clamped to "
      "[-10, 80] dB, frames below -60 dBFS left out. Sanity figures, not a perceptual "
      "ranking.\n\n");
  std::printf(
      "| kbit/s | model | ours SNR | twolame SNR | ours seg. SNR | twolame seg. SNR | delays (ours "
      "/ "
      "twolame) |\n|---|---|---|---|---|---|---|\n");
  for (int kbps : {192, 128})
    for (int model : {1, 2}) {
      test_support::TempDir dir;
      const ProgramFigures f = CompareProgramMaterial(kbps, model, dir.path());
      if (!f.error.empty()) {
        std::printf("| %d | %d | failed: %s | | | | |\n", kbps, model, f.error.c_str());
        continue;
      }
      std::printf("| %d | %d (-P %d) | %s | %s | %s | %s | %d / %d |\n", kbps, model, model,
                  Fmt(f.ours_snr_db).c_str(), Fmt(f.twolame_snr_db).c_str(),
                  Fmt(f.ours_segsnr_db).c_str(), Fmt(f.twolame_segsnr_db).c_str(), f.ours_delay,
                  f.twolame_delay);
    }
  std::printf("\n");
}

void MatrixSection() {
  std::printf("## Encoder matrix\n\n");
  std::printf(
      "Each case: 0.5 s (program material 1 s) encoded by subenc.so, decoded by ffmpeg "
      "(`-err_detect crccheck`), mpg123 and madplay. SNR in dB at the codec delay (481 samples for "
      "Layer II, 545 for Layer I); silence shows the peak decoded value instead. \"clean\" means: "
      "whole frames with the configured headers, the trailing 0x00 byte, the expected sample count "
      "from every decoder and no decoder message.\n\n");
  std::printf(
      "The column \"subdec\" is the largest difference in LSB between our decoder and mpg123 on "
      "the same stream.\n\n");
  std::printf(
      "| case | frames | ffmpeg | mpg123 | madplay | subdec | result "
      "|\n|---|---|---|---|---|---|---|\n");
  double worst_decode = 0.0;
  test_support::TempDir dir;
  int clean = 0, total = 0;
  for (const EncodeCase& c : EncoderMatrix()) {
    ++total;
    const std::string path = dir.file("m.mp2");
    const EncodeResult e = EncodeCaseWithPlugin(c, path);
    if (e.handle == 0) {
      std::printf("| %s | | | | | | not encoded |\n", c.name.c_str());
      continue;
    }
    const StreamWalk w = WalkFrames(e.stream);
    std::string problems;
    if (w.frames.size() != static_cast<size_t>(ExpectedFrames(c))) problems += "frame count; ";
    if (e.stream.size() != w.end_offset + 1) problems += "stream end; ";
    if (!e.debug_text.empty()) problems += "encoder message; ";
    bool modes[4] = {false, false, false, false};
    for (const StreamFrame& f : w.frames) modes[f.header.mode] = true;
    const bool switches = modes[0] && modes[1];
    const Pcm source = PcmFromInt16(InputOf(c).source, c.rate_hz, c.channels);
    const size_t expected = w.frames.size() * (c.layer == 1 ? 384 : 1152) * c.channels;
    std::string cells;
    const std::vector<PeerDecode> peers =
        AllPeers(path, c.layer, c.rate_hz, c.channels, !HasProtectedLayerIJointFrames(w));
    for (const PeerDecode& d : peers) {
      if (switches && d.decoder == "ffmpeg") {
        cells += " (mode switches) |";
        continue;
      }
      if (!d.diagnostics.empty()) problems += d.decoder + " message; ";
      if (d.pcm.samples.size() != expected) problems += d.decoder + " sample count; ";
      if (c.signal == Kind::kSilence)
        cells += " peak " + Fmt(PeakAbs(d.pcm), 0) + " |";
      else
        cells +=
            " " + Fmt(SnrDb(source, d.pcm, c.layer == 1 ? kLayer1Delay : kLayer2Delay, 0)) + " |";
    }
    const PluginDecode ours = DecodeWithPlugin(path);
    const Difference diff = CompareDecodes(ours.pcm, peers[1].pcm);
    if (ours.pcm.samples.size() != peers[1].pcm.samples.size()) problems += "subdec sample count; ";
    worst_decode = std::max(worst_decode, diff.max_abs);
    if (problems.empty()) ++clean;
    std::printf("| %s | %zu |%s %s | %s |\n", c.name.c_str(), w.frames.size(), cells.c_str(),
                Fmt(diff.max_abs, 4).c_str(), problems.empty() ? "clean" : problems.c_str());
  }
  std::printf(
      "\n%d of %d cases clean; our decoder's largest difference from mpg123 over them: %s LSB.\n\n",
      clean, total, Fmt(worst_decode, 4).c_str());
}

void DecoderSection() {
  std::printf("## Decoder against mpg123 and ffmpeg (float decoders, f32 output)\n\n");
  std::printf(
      "Differences in 16-bit LSB between subdec.so and each float decoder over the whole stream "
      "(the float values clamped to the 16-bit range). Our decoder truncates towards zero, so "
      "about "
      "0.58 LSB RMS and a maximum just under 1 LSB are expected; the last column is ffmpeg's own "
      "distance from mpg123 (its single-precision synthesis). Mode-switching streams are compared "
      "with mpg123 only.\n\n");
  std::printf(
      "| stream | samples | mpg123 max | mpg123 RMS | ffmpeg max | ffmpeg RMS | ffmpeg vs mpg123 "
      "max | "
      "counts |\n|---|---|---|---|---|---|---|---|\n");
  for (const DecodeCase& c : DecoderCases()) {
    test_support::TempDir dir;
    const DecodeComparison r = CompareDecoders(c, dir.path());
    if (!r.made.ok || r.ours.handle == 0) {
      std::printf("| %s | | | | | | | %s |\n", c.name.c_str(),
                  r.made.ok ? "our decoder refused the stream" : r.made.diagnostics.c_str());
      continue;
    }
    const bool counts =
        r.ours.pcm.samples.size() == r.mpg123.pcm.samples.size() &&
        (!r.ffmpeg_run || r.ffmpeg.pcm.samples.size() == r.mpg123.pcm.samples.size());
    std::printf("| %s | %zu | %s | %s | %s | %s | %s | %s |\n", c.name.c_str(),
                r.ours.pcm.samples.size(), Fmt(r.vs_mpg123.max_abs, 4).c_str(),
                Fmt(r.vs_mpg123.rms, 4).c_str(),
                r.ffmpeg_run ? Fmt(r.vs_ffmpeg.max_abs, 4).c_str() : "-",
                r.ffmpeg_run ? Fmt(r.vs_ffmpeg.rms, 4).c_str() : "-",
                r.ffmpeg_run ? Fmt(r.ffmpeg_vs_mpg123.max_abs, 4).c_str() : "-",
                counts ? "equal" : "DIFFER");
  }
  std::printf("\n");
}

}  // namespace
}  // namespace interop

int main() {
  using interop::FirstLine;
  std::printf("# Interoperability results\n\n");
  std::printf(
      "Generated by tests/interop/make_results.sh (interop_report); do not edit by hand.\n\n");
  std::printf("Peers: %s; %s; %s; %s; mp2enc (mjpegtools).\n\n",
              FirstLine({"ffmpeg", "-version"}).c_str(), FirstLine({"mpg123", "--version"}).c_str(),
              FirstLine({"madplay", "--version"}).c_str(),
              FirstLine({"twolame", "--help"}).c_str());
  std::printf(
      "Allowances for the peers (details in tests/interop/README.md): ffmpeg's demuxer note "
      "\"Estimating duration from bitrate\"; ffmpeg's one report of our streams' trailing 0x00 "
      "byte; "
      "ffmpeg's CRC check off for Layer I joint-stereo frames (it counts the allocation fields of "
      "full "
      "stereo; the tests check those words themselves and madplay checks them); streams that "
      "switch "
      "between stereo and joint stereo held against mpg123 and madplay only.\n\n");
  interop::DelaySection();
  interop::SineSection();
  interop::ProgramSection();
  interop::DecoderSection();
  interop::MatrixSection();
  return 0;
}
