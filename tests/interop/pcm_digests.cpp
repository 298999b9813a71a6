#include "interop/pcm_digests.h"

#include <cstdint>
#include <functional>
#include <sstream>

#include "interop/decoder_cases.h"
#include "interop/encoder_matrix.h"

namespace interop {
namespace {

using Bytes = std::vector<unsigned char>;

// The undamaged streams the damage is applied to: our encoder's output, which
// the stored stream hashes hold fixed. Layer II with CRC (damage to the
// protected fields replaces frames), Layer I joint stereo with CRC, and
// Layer II mono without CRC (damage decodes as it reads).
struct Base {
  const char* name;
  EncodeCase encode;
};

std::vector<Base> Bases() {
  std::vector<Base> bases(3);
  bases[0].name = "L2_44k_stereo_crc";
  bases[0].encode.layer = 2;
  bases[0].encode.rate_hz = 44100;
  bases[0].encode.channels = 2;
  bases[0].encode.crc = true;
  bases[0].encode.bitrate_index = 10;
  bases[0].encode.signal = test_signals::Kind::kVaried;
  bases[0].encode.seconds = 0.6;
  bases[1].name = "L1_48k_joint_crc";
  bases[1].encode.layer = 1;
  bases[1].encode.model = 1;
  bases[1].encode.rate_hz = 48000;
  bases[1].encode.channels = 2;
  bases[1].encode.joint = true;
  bases[1].encode.crc = true;
  bases[1].encode.bitrate_index = 8;
  bases[1].encode.signal = test_signals::Kind::kStereoMix;
  bases[1].encode.seconds = 0.3;
  bases[2].name = "L2_32k_mono_nocrc";
  bases[2].encode.layer = 2;
  bases[2].encode.rate_hz = 32000;
  bases[2].encode.channels = 1;
  bases[2].encode.bitrate_index = 6;
  bases[2].encode.signal = test_signals::Kind::kTransients;
  bases[2].encode.seconds = 0.6;
  return bases;
}

// A fixed 32-bit generator, so that junk bytes are the same everywhere.
struct Junk {
  uint32_t state;
  unsigned char Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<unsigned char>(state >> 24);
  }
  Bytes Take(size_t n) {
    Bytes b(n);
    for (unsigned char& x : b) x = Next();
    return b;
  }
};

std::string HexText(const Bytes& stream, size_t line_digits) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < stream.size(); ++i) {
    text += digits[stream[i] >> 4];
    text += digits[stream[i] & 15];
    if ((2 * i + 2) % line_digits == 0) text += "\r\n";
  }
  return text + "\r\n";
}

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

void Insert(Bytes& to, size_t at, const Bytes& what) {
  to.insert(to.begin() + static_cast<long>(at), what.begin(), what.end());
}

Bytes Head(const Bytes& s, size_t n) { return Bytes(s.begin(), s.begin() + static_cast<long>(n)); }

// One kind of damage: the damaged file from the base stream and its frames.
struct Damage {
  const char* name;
  std::function<Bytes(const Bytes&, const StreamWalk&)> apply;
};

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> damages = {
      {"cut_in_header", [](const Bytes& s, const StreamWalk& w) { return Head(s, w.frames[3].offset + 2); }},
      {"cut_in_side_info", [](const Bytes& s, const StreamWalk& w) { return Head(s, w.frames[3].offset + 9); }},
      {"cut_in_samples",
       [](const Bytes& s, const StreamWalk& w) { return Head(s, w.frames[3].offset + w.frames[3].length / 2); }},
      {"cut_last_frame_byte", [](const Bytes& s, const StreamWalk& w) { return Head(s, w.end_offset - 1); }},
      {"header_only", [](const Bytes& s, const StreamWalk&) { return Head(s, 4); }},
      {"empty", [](const Bytes&, const StreamWalk&) { return Bytes(); }},
      // Bits flipped just after the header (allocation, under the CRC when
      // there is one) of every third frame.
      {"flipped_allocation",
       [](const Bytes& s, const StreamWalk& w) {
         Bytes d = s;
         for (size_t f = 1; f < w.frames.size(); f += 3) d[w.frames[f].offset + 7 + f % 5] ^= 0x24;
         return d;
       }},
      // Bits flipped in the sample codes, which no CRC covers.
      {"flipped_samples",
       [](const Bytes& s, const StreamWalk& w) {
         Bytes d = s;
         for (size_t f = 0; f < w.frames.size(); f += 2)
           for (size_t k = 1; k < 8; ++k) d[w.frames[f].offset + w.frames[f].length * k / 9 + 40] ^= 0x81;
         return d;
       }},
      {"flipped_crc_word",
       [](const Bytes& s, const StreamWalk& w) {
         Bytes d = s;
         for (size_t f = 2; f < w.frames.size(); f += 4) d[w.frames[f].offset + 4] ^= 0x10;
         return d;
       }},
      {"zeroed_stretch",
       [](const Bytes& s, const StreamWalk& w) {
         Bytes d = s;
         for (size_t i = 0; i < 400; ++i) d[w.frames[4].offset + w.frames[4].length / 3 + i] = 0;
         return d;
       }},
      {"junk_inserted",
       [](const Bytes& s, const StreamWalk& w) {
         Bytes d = s;
         Insert(d, w.frames[3].offset, Junk{7}.Take(3000));
         return d;
       }},
      {"ones_inserted",
       [](const Bytes& s, const StreamWalk& w) {
         Bytes d = s;
         Insert(d, w.frames[2].offset, Bytes(2000, 0xFF));
         return d;
       }},
      // Junk in which twelve one bits start a header that is no Layer I/II
      // header, or a good header followed by bytes that are no frame.
      {"stray_sync",
       [](const Bytes& s, const StreamWalk& w) {
         Bytes d = s;
         Bytes junk;
         Junk j{11};
         for (const Bytes& h : {Bytes{0xFF, 0xF5, 0xB0, 0x00}, Bytes{0xFF, 0xF9, 0xB0, 0x00},
                                Bytes{0xFF, 0xFB, 0xB0, 0x00}, Bytes{0xFF, 0xFD, 0xF0, 0x00},
                                Bytes{0xFF, 0xFD, 0xBC, 0x00}, Bytes{0xFF, 0xFD, 0xB0, 0x00}}) {
           junk.insert(junk.end(), h.begin(), h.end());
           const Bytes filler = j.Take(150);
           junk.insert(junk.end(), filler.begin(), filler.end());
         }
         Insert(d, w.frames[5].offset, junk);
         return d;
       }},
      {"leading_junk",
       [](const Bytes& s, const StreamWalk&) {
         Bytes d = s;
         Insert(d, 0, Junk{3}.Take(1500));
         return d;
       }},
      // A frame shortened by 100 bytes: the next header comes early.
      {"frame_shortened",
       [](const Bytes& s, const StreamWalk& w) {
         Bytes d = s;
         const size_t at = w.frames[3].offset + w.frames[3].length - 100;
         d.erase(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + 100));
         return d;
       }},
      // One frame's sampling frequency, another's layer and a third's
      // bitrate changed in the header.
      {"headers_changed",
       [](const Bytes& s, const StreamWalk& w) {
         Bytes d = s;
         d[w.frames[2].offset + 2] ^= 0x04;
         d[w.frames[4].offset + 1] ^= 0x06;
         d[w.frames[6].offset + 2] ^= 0x10;
         return d;
       }},
      // Stray sync bytes whose false header overlaps a real one: before the
      // first frame, and between frames.
      {"stray_ff_first",
       [](const Bytes& s, const StreamWalk&) {
         Bytes d = s;
         Insert(d, 0, Bytes{0xFF});
         return d;
       }},
      {"stray_ff_between",
       [](const Bytes& s, const StreamWalk& w) {
         Bytes d = s;
         Insert(d, w.frames[4].offset, Bytes{0xFF});
         Insert(d, w.frames[2].offset, Bytes{0xFF, 0xFD});
         return d;
       }},
      // A whole usable header after a stray byte at the start: no frame
      // follows where its length says.
      {"false_header_first",
       [](const Bytes& s, const StreamWalk&) {
         Bytes d = s;
         Insert(d, 0, Bytes{0x00, 0xFF, 0xFD, 0xB0, 0x00, 0x11, 0x22});
         return d;
       }},
      // Free format with the second frame's sync byte broken.
      {"free_format_broken_sync",
       [](const Bytes& s, const StreamWalk& w) {
         Bytes d = s;
         for (const StreamFrame& f : w.frames) d[f.offset + 2] &= 0x0F;
         d[w.frames[1].offset] = 0xFE;
         return d;
       }},
      // Every header rewritten to free format (bitrate index 0).
      {"free_format",
       [](const Bytes& s, const StreamWalk& w) {
         Bytes d = s;
         for (const StreamFrame& f : w.frames) d[f.offset + 2] &= 0x0F;
         return d;
       }},
      {"hex_text", [](const Bytes& s, const StreamWalk&) { return FromText(HexText(s, 64)); }},
      {"hex_text_cut",
       [](const Bytes& s, const StreamWalk& w) {
         const std::string t = HexText(s, 64);
         return FromText(t.substr(0, 2 * w.frames[4].offset + 37));
       }},
      // Hexadecimal text with characters that are no digits amid the lines.
      {"hex_text_stray_characters",
       [](const Bytes& s, const StreamWalk& w) {
         std::string t = HexText(s, 78);
         t.insert(2 * w.frames[3].offset + 11, "xyz");
         t.insert(2 * w.frames[1].offset + 5, " \t");
         return FromText(t);
       }},
  };
  return damages;
}

std::vector<DigestCase> Build() {
  std::vector<DigestCase> cases;
  const std::vector<EncodeCase>& matrix = EncoderMatrix();
  for (size_t i = 0; i < matrix.size(); ++i)
    cases.push_back({"matrix_" + matrix[i].name, DigestSource::kMatrix, i});
  const std::vector<DecodeCase>& peers = DecoderCases();
  for (size_t i = 0; i < peers.size(); ++i)
    cases.push_back({"peer_" + peers[i].name, DigestSource::kPeer, i});
  const std::vector<Base> bases = Bases();
  for (size_t b = 0; b < bases.size(); ++b)
    for (size_t d = 0; d < Damages().size(); ++d)
      cases.push_back({std::string("damaged_") + bases[b].name + "_" + Damages()[d].name,
                       DigestSource::kDamaged, b * Damages().size() + d});
  return cases;
}

std::string PcmHash(const Pcm& pcm) {
  Bytes bytes;
  bytes.reserve(pcm.samples.size() * 2);
  for (double v : pcm.samples) {
    const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
    bytes.push_back(static_cast<unsigned char>(u & 0xFF));
    bytes.push_back(static_cast<unsigned char>(u >> 8));
  }
  return Sha256Hex(bytes);
}

}  // namespace

const std::vector<DigestCase>& DigestCases() {
  static const std::vector<DigestCase> cases = Build();
  return cases;
}

Digest DigestOf(const DigestCase& c, const std::string& dir) {
  Digest r;
  const std::string path = dir + "/" + c.name + ".MP2";
  switch (c.source) {
    case DigestSource::kMatrix: {
      const EncodeResult e = EncodeCaseWithPlugin(EncoderMatrix()[c.index], path);
      if (!e.loaded || e.handle == 0) r.error = e.loaded ? "the encoder refused the case" : e.load_error;
      break;
    }
    case DigestSource::kPeer: {
      const MadeStream m = MakeStream(DecoderCases()[c.index], path);
      if (!m.ok) r.error = m.diagnostics.empty() ? "the stream could not be made" : m.diagnostics;
      break;
    }
    case DigestSource::kDamaged: {
      const Base base = Bases()[c.index / Damages().size()];
      const Damage& damage = Damages()[c.index % Damages().size()];
      const EncodeResult e = EncodeCaseWithPlugin(base.encode, path);
      if (!e.loaded || e.handle == 0) {
        r.error = e.loaded ? "the encoder refused the base stream" : e.load_error;
        break;
      }
      const StreamWalk w = WalkFrames(e.stream);
      if (w.frames.size() < 8) {
        r.error = "the base stream has fewer than 8 frames";
        break;
      }
      test_support::WriteFileBytes(path, damage.apply(e.stream, w));
      break;
    }
  }
  if (!r.error.empty()) return r;
  r.stream = Sha256Hex(test_support::ReadFileBytes(path));
  const PluginDecode d = DecodeWithPlugin(path);
  if (!d.loaded) {
    r.error = d.load_error;
    return r;
  }
  r.samples = d.pcm.samples.size();
  r.pcm = d.handle == 0 ? "refused" : PcmHash(d.pcm);
  return r;
}

std::map<std::string, Digest> ParseDigestManifest(const std::string& text) {
  std::map<std::string, Digest> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    Digest d;
    if (fields >> name >> d.stream >> d.pcm) out[name] = d;
  }
  return out;
}

}  // namespace interop
