/*
 * Builds a fixed list of decoder test cases and, for each case, writes an encoded stream to disk,
 * decodes it several ways and measures how the PCM differs. A case flows from Build through
 * MakeStream, which generates the signal and hands it to the encoder the case names, and on to
 * CompareDecoders. The stream file is the link between the steps: encoders write it, the frame
 * walk reads its headers back, and the decoders then open the same path. A failed encode ends the
 * chain early with its diagnostics, so a caller must check the ok flag before reading any decode
 * result.
 */
#include "interop/decoder_cases.h"

#include "interop/encoder_matrix.h"

namespace interop {
namespace {

using test_signals::Kind;

std::string RateName(int32_t rate) { return rate == 32000 ? "32k" : rate == 44100 ? "44k" : "48k"; }

std::string ModeName(char mode) {
  switch (mode) {
    case 'm':
      return "mono";
    case 'j':
      return "joint";
    case 'd':
      return "dual";
    default:
      return "stereo";
  }
}

// Must run after the other fields are set, since the name is put together from them. The names
// double as GoogleTest parameter names, so they have to be unique and hold only letters, digits
// and underscores.
void Name(DecodeCase& c) {
  c.name = std::string(SourceName(c.source)) + "_L" + std::to_string(c.layer) + "_" +
           RateName(c.rate_hz) + "_" + ModeName(c.mode) + (c.crc ? "_crc_" : "_nocrc_") +
           std::to_string(c.kbps) + "k_" + test_signals::KindName(c.signal);
  // Only these names carry the model; for twolame cases the bitrate already implies it.
  if (c.source == StreamSource::kOurs) c.name += "_M" + std::to_string(c.model);
}

// Gives 61 cases in a fixed order: 24 twolame, 12 ffmpeg, 12 mp2enc, 10 of our own and 3 spliced.
std::vector<DecodeCase> Build() {
  std::vector<DecodeCase> cases;
  const Kind kinds[] = {Kind::kVaried, Kind::kStereoMix,  Kind::kSweep,
                        Kind::kNoise,  Kind::kTransients, Kind::kSquare};
  size_t turn = 0;
  auto add = [&](DecodeCase c) {
    Name(c);
    cases.push_back(c);
  };
  // twolame: Layer II, every mode (dual channel included), three rates, low
  // and high bitrates, CRC on and off.
  for (int32_t rate : {32000, 44100, 48000})
    for (char mode : {'m', 's', 'j', 'd'})
      for (bool high : {false, true}) {
        DecodeCase c;
        c.source = StreamSource::kTwolame;
        c.rate_hz = rate;
        c.mode = mode;
        c.kbps = mode == 'm' ? (high ? 192 : 32) : (high ? 384 : 64);
        // The thousands of all three rates (32, 44, 48) are even, so only the mode's character
        // code and the bitrate decide. Mono is 109: low gives an odd sum and CRC on, high gives
        // CRC off. Joint is 106, so there it is the other way round.
        c.crc = (rate / 1000 + (high ? 1 : 0) + mode) % 2 == 1;
        c.model = high ? 2 : 1;
        // The counter runs on across the encoder groups. Each rate adds 8 cases, so 44100 Hz
        // starts at turn 8, which is kinds[2], the sweep, and a given mode meets other signals at
        // other rates.
        c.signal = kinds[turn++ % 6];
        add(c);
      }
  // ffmpeg's mp2 encoder: Layer II mono and stereo.
  for (int32_t rate : {32000, 44100, 48000})
    for (char mode : {'m', 's'})
      for (bool high : {false, true}) {
        DecodeCase c;
        c.source = StreamSource::kFfmpeg;
        c.rate_hz = rate;
        c.mode = mode;
        c.kbps = mode == 'm' ? (high ? 192 : 32) : (high ? 384 : 64);
        // The CRC flag stays false here because the ffmpeg call takes no CRC setting, and the test
        // compares the stream's CRC frame count with this flag.
        c.signal = kinds[turn++ % 6];
        add(c);
      }
  // mp2enc: Layer I and Layer II, mono and stereo, with and without CRC.
  for (int layer : {1, 2})
    for (int32_t rate : {32000, 44100, 48000})
      for (char mode : {'m', 's'}) {
        const bool high = rate != 44100;
        DecodeCase c;
        c.source = StreamSource::kMp2enc;
        c.layer = layer;
        c.rate_hz = rate;
        c.mode = mode;
        if (layer == 1)
          c.kbps = mode == 'm' ? (high ? 192 : 64) : (high ? 448 : 128);
        else
          c.kbps = mode == 'm' ? (high ? 192 : 32) : (high ? 384 : 64);
        // On for mono at 48000 Hz and for stereo at the two other rates, off otherwise.
        c.crc = (rate == 48000) != (mode == 's');
        c.signal = kinds[turn++ % 6];
        add(c);
      }
  // Our encoder: both layers, mono, stereo and joint stereo, both models.
  struct Ours {
    int layer;
    int32_t rate;
    char mode;
    bool crc;
    int kbps;
    int model;
  };
  const Ours ours[] = {
      {1, 44100, 'm', false, 192, 1}, {1, 44100, 's', true, 384, 2}, {1, 48000, 'j', false, 256, 2},
      {1, 32000, 's', false, 448, 1}, {2, 44100, 'm', true, 96, 2},  {2, 44100, 's', false, 192, 1},
      {2, 48000, 'j', true, 128, 2},  {2, 32000, 's', true, 384, 2}, {2, 44100, 'j', false, 256, 1},
      {2, 32000, 'm', false, 32, 1},
  };
  for (const Ours& o : ours) {
    DecodeCase c;
    c.source = StreamSource::kOurs;
    c.layer = o.layer;
    c.rate_hz = o.rate;
    c.mode = o.mode;
    c.crc = o.crc;
    c.kbps = o.kbps;
    c.model = o.model;
    c.signal = kinds[turn++ % 6];
    add(c);
  }
  // Streams whose frames alternate between stereo and joint stereo.
  for (int32_t rate : {32000, 44100, 48000}) {
    DecodeCase c;
    c.source = StreamSource::kSpliced;
    c.rate_hz = rate;
    c.mode = 'j';
    c.kbps = rate == 32000 ? 64 : 128;
    c.crc = rate == 48000;
    c.signal = Kind::kStereoMix;
    add(c);
  }
  return cases;
}

// Searches the usable indices 1 to 14; Layer II at 192 kbit/s gives 10. A bitrate the layer lacks
// gives 0, the free-format index.
int IndexOf(int layer, int kbps) {
  for (int i = 1; i <= 14; ++i)
    if (BitrateKbps(layer, i) == kbps) return i;
  return 0;
}

// Encodes the same PCM twice, differing only in mode, then takes even frames from the stereo
// stream and odd ones from the joint stream. This works because Layer II frames carry all their
// own data and can be cut apart at frame boundaries.
MadeStream Splice(const DecodeCase& c, const std::vector<int16_t>& pcm, const std::string& path) {
  MadeStream m;
  const std::string a = path + ".stereo", b = path + ".joint";
  const PeerEncode ea = EncodeWithTwolame(pcm, c.rate_hz, 2, c.kbps, 's', c.model, c.crc, a);
  const PeerEncode eb = EncodeWithTwolame(pcm, c.rate_hz, 2, c.kbps, 'j', c.model, c.crc, b);
  if (!ea.ok || !eb.ok) {
    m.diagnostics = "twolame: " + ea.diagnostics + eb.diagnostics;
    return m;
  }
  const std::vector<unsigned char> sa = test_support::ReadFileBytes(a), sb = test_support::ReadFileBytes(b);
  const StreamWalk wa = WalkFrames(sa), wb = WalkFrames(sb);
  // The loop below indexes both lists with one counter, so the counts must match.
  if (wa.frames.size() != wb.frames.size() || wa.frames.empty()) {
    m.diagnostics = "the two twolame streams differ in frame count";
    return m;
  }
  std::vector<unsigned char> out;
  bool modes[4] = {false, false, false, false};
  for (size_t i = 0; i < wa.frames.size(); ++i) {
    const StreamFrame& f = i % 2 == 0 ? wa.frames[i] : wb.frames[i];
    const std::vector<unsigned char>& s = i % 2 == 0 ? sa : sb;
    if (wa.frames[i].length != wb.frames[i].length) {
      m.diagnostics = "frame lengths differ at frame " + std::to_string(i);
      return m;
    }
    modes[f.header.mode] = true;
    out.insert(out.end(), s.begin() + f.offset, s.begin() + f.offset + f.length);
  }
  // Reached only once every frame pair has passed the length check, so a mismatch leaves no
  // spliced file at the path.
  test_support::WriteFileBytes(path, out);
  m.ok = true;
  m.frames = wa.frames.size();
  for (int i = 0; i < 4; ++i) m.has_mode[i] = modes[i];
  m.switches_mode = modes[0] && modes[1];
  if (!m.switches_mode)
    m.diagnostics = "twolame's joint-stereo stream carried no joint-stereo frame";
  return m;
}

}  // namespace

const char* SourceName(StreamSource source) {
  switch (source) {
    case StreamSource::kTwolame:
      return "twolame";
    case StreamSource::kFfmpeg:
      return "ffmpeg";
    case StreamSource::kMp2enc:
      return "mp2enc";
    case StreamSource::kOurs:
      return "ours";
    case StreamSource::kSpliced:
      return "switching";
  }
  return "unknown";
}

// Built on first use, so the list is ready even when test registration asks for it during static
// initialization.
const std::vector<DecodeCase>& DecoderCases() {
  static const std::vector<DecodeCase> cases = Build();
  return cases;
}

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

MadeStream MakeStream(const DecodeCase& c, const std::string& path) {
  MadeStream m;
  const int32_t periods = static_cast<int32_t>(c.seconds * c.rate_hz);
  const std::vector<int16_t> pcm =
      test_signals::Generate(c.signal, c.rate_hz, c.channels(), periods);
  PeerEncode e;
  switch (c.source) {
    case StreamSource::kTwolame:
      e = EncodeWithTwolame(pcm, c.rate_hz, c.channels(), c.kbps, c.mode, c.model, c.crc, path);
      break;
    case StreamSource::kFfmpeg:
      e = EncodeWithFfmpegMp2(pcm, c.rate_hz, c.channels(), c.kbps, path);
      break;
    case StreamSource::kMp2enc:
      e = EncodeWithMp2enc(pcm, c.rate_hz, c.channels(), c.kbps, c.layer, c.crc, path);
      break;
    case StreamSource::kSpliced:
      // Returns directly because Splice fills in the frame count and modes itself.
      return Splice(c, pcm, path);
    case StreamSource::kOurs: {
      EncodeCase ec;
      ec.layer = c.layer;
      ec.model = c.model;
      ec.rate_hz = c.rate_hz;
      ec.channels = c.channels();
      ec.joint = c.mode == 'j';
      ec.crc = c.crc;
      ec.bitrate_index = IndexOf(c.layer, c.kbps);
      EncodeRequest r;
      r.output_path = path;
      r.rate_hz = c.rate_hz;
      r.bits = 16;
      r.channels = static_cast<int16_t>(c.channels());
      r.option_word = OptionWordOf(ec);
      r.host_bytes = test_signals::ToHostBytes(pcm, 16);
      const EncodeResult enc = EncodeWithPlugin(r);
      // A zero handle means the open was refused, even though the plug-in loaded.
      e.ok = enc.loaded && enc.handle != 0;
      if (!e.ok)
        e.diagnostics = enc.loaded ? "our encoder refused the configuration" : enc.load_error;
      break;
    }
  }
  m.ok = e.ok;
  m.diagnostics = e.diagnostics;
  if (m.ok) {
    const StreamWalk w = WalkFrames(test_support::ReadFileBytes(path));
    bool modes[4] = {false, false, false, false};
    for (const StreamFrame& f : w.frames) modes[f.header.mode] = true;
    // Taken from the headers actually written, so an ordinary joint-stereo case can count as
    // switching too and then skips ffmpeg.
    m.switches_mode = modes[0] && modes[1];
    m.frames = w.frames.size();
    for (int i = 0; i < 4; ++i) m.has_mode[i] = modes[i];
  }
  return m;
}

DecodeComparison CompareDecoders(const DecodeCase& c, const std::string& dir) {
  DecodeComparison r;
  const std::string path = dir + "/STREAM.MP2";
  r.made = MakeStream(c, path);
  if (!r.made.ok) return r;
  r.ours = DecodeWithPlugin(path);
  r.mpg123 = DecodeWithMpg123(path, c.rate_hz, c.channels());
  r.vs_mpg123 = CompareDecodes(r.ours.pcm, r.mpg123.pcm);
  // ffmpeg drops the first frames of a stream that switches between stereo
  // and joint stereo; such streams are compared with mpg123 only.
  if (!r.made.switches_mode) {
    // While this is false, the ffmpeg result and both differences involving it hold only their
    // defaults.
    r.ffmpeg_run = true;
    r.ffmpeg = DecodeWithFfmpeg(path, c.layer, c.rate_hz, c.channels());
    // Our encoder ends its stream with one zero byte after the last frame, and the test expects
    // empty diagnostics.
    if (c.source == StreamSource::kOurs)
      r.ffmpeg.diagnostics = WithoutTrailingByteReport(r.ffmpeg.diagnostics);
    r.vs_ffmpeg = CompareDecodes(r.ours.pcm, r.ffmpeg.pcm);
    // The test widens its ffmpeg limit by this maximum: a distance of 0.15 allows 1 + 0.02 + 0.15
    // = 1.17 LSB.
    r.ffmpeg_vs_mpg123 = CompareDecodes(r.ffmpeg.pcm, r.mpg123.pcm);
  }
  return r;
}

}  // namespace interop
