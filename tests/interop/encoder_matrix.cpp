#include "interop/encoder_matrix.h"

#include <cmath>
#include <set>

#include "velm_filter.h"

namespace interop {
namespace {

using test_signals::Kind;

std::string RateName(int32_t rate) { return rate == 32000 ? "32k" : rate == 44100 ? "44k" : "48k"; }

std::string ModeName(const EncodeCase& c) {
  return c.channels == 1 ? "mono" : c.joint ? "joint" : "stereo";
}

std::string NameOf(const EncodeCase& c) {
  std::string n = "L" + std::to_string(c.layer) + "_M" + std::to_string(c.model) + "_" +
                  RateName(c.rate_hz) + "_" + ModeName(c) + (c.crc ? "_crc" : "_nocrc") +
                  (c.bits == 8 ? "_8b" : "_16b") + "_" + std::to_string(KbpsOf(c)) + "k_" +
                  test_signals::KindName(c.signal);
  if (c.emphasis) n += "_emph" + std::to_string(c.emphasis);
  if (c.copyright) n += "_copyright";
  if (!c.original) n += "_copy";
  return n;
}

void Add(std::vector<EncodeCase>& cases, std::set<std::string>& names, EncodeCase c) {
  c.name = NameOf(c);
  if (names.insert(c.name).second) cases.push_back(c);
}

std::vector<EncodeCase> Build() {
  std::vector<EncodeCase> cases;
  std::set<std::string> names;
  // Short signals of every kind but the long program material, taken in turn.
  const std::vector<Kind> kinds = {Kind::kSine1k,     Kind::kSweep,     Kind::kNoise,
                                   Kind::kTransients, Kind::kStereoMix, Kind::kSquare,
                                   Kind::kSilence};
  size_t turn = 0;

  // 1. Both layers, both models, the three rates, mono / stereo / joint
  //    stereo, CRC off and on, at a middle bitrate.
  for (int layer : {1, 2})
    for (int model : {1, 2})
      for (int32_t rate : {32000, 44100, 48000})
        for (int mode = 0; mode < 3; ++mode)
          for (bool crc : {false, true}) {
            EncodeCase c;
            c.layer = layer;
            c.model = model;
            c.rate_hz = rate;
            c.channels = mode == 0 ? 1 : 2;
            c.joint = mode == 2;
            c.crc = crc;
            c.bitrate_index = layer == 1 ? (mode == 0 ? 4 : 8) : (mode == 0 ? 8 : 10);
            c.signal = kinds[turn++ % kinds.size()];
            Add(cases, names, c);
          }

  // 2. Every bitrate index of Layer I, every Layer II bitrate the standard
  //    allows for the channel count (32..192 mono; 64, 96..384 stereo), at
  //    44.1 kHz where frames are padded; models and CRC alternate.
  for (int mode = 0; mode < 3; ++mode) {
    for (int index = 1; index <= 14; ++index) {
      EncodeCase c;
      c.layer = 1;
      c.model = index % 2 ? 1 : 2;
      c.channels = mode == 0 ? 1 : 2;
      c.joint = mode == 2;
      c.crc = index % 3 == 0;
      c.bitrate_index = index;
      c.signal = mode == 0 ? Kind::kSweep : Kind::kStereoMix;
      // Stereo (not joint) Layer I at 32 kbit/s does not fit its frame at
      // 44.1 kHz: the open refuses it (RefusedCases); 32 kHz fits.
      if (mode == 1 && index == 1) c.rate_hz = 32000;
      Add(cases, names, c);
    }
  }
  for (int mode = 0; mode < 3; ++mode) {
    for (int index = 1; index <= 14; ++index) {
      const bool allowed = mode == 0 ? index <= 10 : (index == 4 || index >= 6);
      if (!allowed) continue;
      EncodeCase c;
      c.layer = 2;
      c.model = index % 2 ? 2 : 1;
      c.channels = mode == 0 ? 1 : 2;
      c.joint = mode == 2;
      c.crc = index % 3 == 1;
      c.bitrate_index = index;
      c.signal = mode == 0 ? Kind::kSweep : Kind::kStereoMix;
      Add(cases, names, c);
    }
  }

  // 2b. The same sweeps at 32 and 48 kHz, where Layer II picks other
  //     allocation tables (the low-rate table of 32 kHz among them).
  for (int32_t rate : {32000, 48000}) {
    for (int mode = 0; mode < 3; mode += 2) {
      for (int index = 1; index <= 14; ++index) {
        const bool allowed = mode == 0 ? index <= 10 : (index == 4 || index >= 6);
        if (!allowed) continue;
        EncodeCase c;
        c.layer = 2;
        c.rate_hz = rate;
        c.model = index % 2 ? 1 : 2;
        c.channels = mode == 0 ? 1 : 2;
        c.joint = mode == 2;
        c.crc = index % 3 == 2;
        c.bitrate_index = index;
        c.signal = mode == 0 ? Kind::kSweep : Kind::kStereoMix;
        Add(cases, names, c);
      }
    }
    for (int index = 2; index <= 14; ++index) {
      EncodeCase c;
      c.layer = 1;
      c.rate_hz = rate;
      c.model = index % 2 ? 2 : 1;
      c.channels = 2;
      c.crc = index % 3 == 2;
      c.bitrate_index = index;
      c.signal = Kind::kStereoMix;
      Add(cases, names, c);
    }
  }

  // 3. 8-bit input.
  for (int layer : {1, 2})
    for (int channels : {1, 2})
      for (int32_t rate : {32000, 44100, 48000}) {
        if (rate != 44100 && channels == 1) continue;
        EncodeCase c;
        c.layer = layer;
        c.model = rate == 48000 ? 1 : 2;
        c.channels = channels;
        c.bits = 8;
        c.rate_hz = rate;
        c.bitrate_index = layer == 1 ? (channels == 1 ? 6 : 10) : (channels == 1 ? 8 : 11);
        c.signal = channels == 1 ? Kind::kSine1k : Kind::kStereoMix;
        Add(cases, names, c);
      }

  // 4. Emphasis, copyright and original bits.
  {
    EncodeCase c;
    c.emphasis = 1;
    c.copyright = true;
    c.signal = Kind::kSweep;
    Add(cases, names, c);
    c.emphasis = 3;
    c.copyright = false;
    c.original = false;
    c.layer = 1;
    c.bitrate_index = 10;
    c.model = 1;
    Add(cases, names, c);
    c.emphasis = 1;
    c.copyright = true;
    c.original = false;
    c.layer = 2;
    c.channels = 1;
    c.bitrate_index = 8;
    c.crc = true;
    Add(cases, names, c);
    c.emphasis = 3;
    c.layer = 2;
    c.channels = 2;
    c.joint = true;
    c.bitrate_index = 10;
    c.model = 2;
    c.original = true;
    Add(cases, names, c);
  }

  // 5. Every signal at the default settings (Layer II, 160 kbit/s, stereo)
  //    with both models, the program material for one second.
  for (int model : {1, 2})
    for (Kind kind : test_signals::AllKinds()) {
      EncodeCase c;
      c.model = model;
      c.bitrate_index = 9;
      c.signal = kind;
      c.seconds = kind == Kind::kVaried ? 1.0 : 0.5;
      Add(cases, names, c);
    }

  // 6. Layer I joint stereo at 32 kbit/s and 44.1 kHz with CRC, where a
  //    frame coded as plain stereo would not hold its header, CRC word and
  //    allocation fields: silence and transients (bursts between quiet
  //    stretches), both models.
  for (int model : {1, 2})
    for (Kind kind : {Kind::kSilence, Kind::kTransients}) {
      EncodeCase c;
      c.layer = 1;
      c.model = model;
      c.joint = true;
      c.crc = true;
      c.bitrate_index = 1;
      c.signal = kind;
      Add(cases, names, c);
    }
  return cases;
}

}  // namespace

uint32_t OptionWordOf(const EncodeCase& c) {
  uint32_t w = c.layer == 1 ? VELM_OPT_LAYER1 : VELM_OPT_LAYER2;
  w |= c.model == 1 ? VELM_OPT_MODEL1 : VELM_OPT_MODEL2;
  w |= c.emphasis == 1   ? VELM_OPT_EMPHASIS_50_15
       : c.emphasis == 3 ? VELM_OPT_EMPHASIS_CCITT
                         : VELM_OPT_NO_EMPHASIS;
  if (c.joint) w |= VELM_OPT_JOINT_STEREO;
  w |= static_cast<uint32_t>(c.bitrate_index) << VELM_OPT_BITRATE_SHIFT;
  if (c.crc) w |= VELM_OPT_CRC;
  if (c.copyright) w |= VELM_OPT_COPYRIGHT;
  if (c.original) w |= VELM_OPT_ORIGINAL;
  return w;
}

int KbpsOf(const EncodeCase& c) { return BitrateKbps(c.layer, c.bitrate_index); }

int ExpectedMode(const EncodeCase& c) { return c.channels == 1 ? 3 : c.joint ? 1 : 0; }

int32_t PeriodsOf(const EncodeCase& c) {
  return static_cast<int32_t>(std::lround(c.seconds * c.rate_hz));
}

int32_t ExpectedFrames(const EncodeCase& c) {
  const int32_t frame = c.layer == 1 ? 384 : 1152;
  return (PeriodsOf(c) + frame - 1) / frame;
}

double SnrFloorDb(const EncodeCase& c) {
  // Floors well below what the peer encoders reach on the same signals
  // (twolame and mp2enc give 15-40 dB on the tonal signals at these rates):
  // they catch a stream that decodes to the wrong sound, not a weak model.
  // Noise-like signals at low rates per channel legitimately lose most of
  // their band, so they get no floor.
  using test_signals::Kind;
  const int per_channel = KbpsOf(c) / c.channels;
  switch (c.signal) {
    case Kind::kSilence:
      return -1000.0;  // checked by the peak instead
    case Kind::kNoise:
    case Kind::kTransients:
    case Kind::kVaried:
      return per_channel >= 96 ? 3.0 : -1000.0;
    case Kind::kSquare:
      return per_channel >= 64 ? 3.0 : -1000.0;
    default:
      return per_channel >= 64 ? 10.0 : per_channel >= 32 ? 3.0 : -1000.0;
  }
}

const std::vector<EncodeCase>& EncoderMatrix() {
  static const std::vector<EncodeCase> cases = Build();
  return cases;
}

const std::vector<EncodeCase>& RefusedCases() {
  static const std::vector<EncodeCase> cases = [] {
    std::vector<EncodeCase> out;
    for (int32_t rate : {44100, 48000})
      for (bool crc : {false, true}) {
        EncodeCase c;
        c.layer = 1;
        c.rate_hz = rate;
        c.bitrate_index = 1;
        c.crc = crc;
        c.name = "L1_stereo_32k_" + RateName(rate) + (crc ? "_crc" : "_nocrc");
        out.push_back(c);
      }
    EncodeCase free_format;
    free_format.bitrate_index = 0;
    free_format.name = "L2_free_format";
    out.push_back(free_format);
    EncodeCase index15;
    index15.bitrate_index = 15;
    index15.name = "L2_bitrate_index_15";
    out.push_back(index15);
    return out;
  }();
  return cases;
}

CaseInput InputOf(const EncodeCase& c) {
  CaseInput in;
  const std::vector<int16_t> pcm =
      test_signals::Generate(c.signal, c.rate_hz, c.channels, PeriodsOf(c));
  in.bytes = test_signals::ToHostBytes(pcm, c.bits);
  in.source = c.bits == 8 ? test_signals::As8BitInput(pcm) : pcm;
  return in;
}

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

EncodeResult EncodeCaseWithPlugin(const EncodeCase& c, const std::string& path) {
  const CaseInput in = InputOf(c);
  EncodeRequest r;
  r.output_path = path;
  r.rate_hz = c.rate_hz;
  r.bits = static_cast<int16_t>(c.bits);
  r.channels = static_cast<int16_t>(c.channels);
  r.option_word = OptionWordOf(c);
  r.host_bytes = in.bytes;
  return EncodeWithPlugin(r);
}

}  // namespace interop
