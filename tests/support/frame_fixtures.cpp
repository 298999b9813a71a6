#include "support/frame_fixtures.h"

#include "support/frame_syntax.h"

namespace frame_fixtures {
namespace {

using frame_syntax::AllocCell;
using frame_syntax::AllocTable;
using frame_syntax::SourceTables;
using frame_syntax::FreeFormatTableNumber;
using frame_syntax::TableNumber;


class BitWriter {
 public:
  // Writes the low n bits of value, highest first, as the bitstream requires; higher bits are
  // dropped. Put(0x7FF, 11) fills one byte with 0xFF and leaves 0xE0 in the next.
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<unsigned char>(0x80 >> (bits_ % 8));
      ++bits_;
    }
  }
  size_t bits() const { return bits_; }
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
  size_t bits_ = 0;
};

// CRC-16 of the given bit range, written here for the fixtures.
uint16_t FixtureCrc(const Bytes& b, size_t from, size_t to, uint16_t reg) {
  // The range excludes bit to, and the register is passed in and returned, so separate ranges can
  // be chained.
  for (size_t p = from; p < to; ++p) {
    const int bit = (b[p / 8] >> (7 - p % 8)) & 1;
    const bool flip = ((reg >> 15) & 1) != bit;
    reg = static_cast<uint16_t>(reg << 1);
    if (flip) reg ^= 0x8005;
  }
  return reg;
}

}  // namespace

int LengthOf(const FrameSpec& s) {
  if (s.length) return s.length;
  static const int kL1[] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
  static const int kL2[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  static const int kRate[] = {44100, 48000, 32000};
  const int rate = kRate[s.frequency];
  if (s.layer == 1) return (12 * kL1[s.bitrate_index] * 1000 / rate + s.padding) * 4;
  return 144 * kL2[s.bitrate_index] * 1000 / rate + s.padding;
}

Bytes MakeFrame(const FrameSpec& s) {
  BitWriter w;
  w.Put(0x7FF, 11);
  w.Put(s.version, 2);
  w.Put(4 - s.layer, 2);
  // The header bit is inverted: 0 announces a CRC.
  w.Put(s.crc ? 0 : 1, 1);
  w.Put(s.bitrate_index, 4);
  w.Put(s.frequency, 2);
  w.Put(s.padding, 1);
  w.Put(0, 1);
  w.Put(s.mode, 2);
  w.Put(s.mode_extension, 2);
  w.Put(0, 2);
  w.Put(s.emphasis, 2);
  if (s.crc) w.Put(0, 16);
  const int channels = s.mode == 3 ? 1 : 2;
  size_t protected_end = 0;
  if (s.layer == 1) {
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < channels; ++ch) w.Put(sb < s.coded ? s.alloc : 0, 4);
    protected_end = w.bits();
    for (int sb = 0; sb < s.coded; ++sb)
      for (int ch = 0; ch < channels; ++ch) w.Put(s.scf, 6);
    for (int g = 0; g < 12; ++g)
      for (int sb = 0; sb < s.coded; ++sb)
        for (int ch = 0; ch < channels; ++ch) w.Put(s.sample, s.alloc + 1);
  } else {
    static const int kL2[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const int kRate[] = {44100, 48000, 32000};
    // The table is chosen by bitrate per channel, so 192 kbit/s stereo looks up 96.
    const int number = s.bitrate_index == 0
                           ? FreeFormatTableNumber(kRate[s.frequency])
                           : TableNumber(kL2[s.bitrate_index] / channels, kRate[s.frequency]);
    const AllocTable& t = SourceTables().layer2[number];
    for (int sb = 0; sb < t.sblimit; ++sb)
      for (int ch = 0; ch < channels; ++ch) w.Put(sb < s.coded ? s.alloc : 0, t.nbal[sb]);
    for (int sb = 0; sb < s.coded; ++sb)
      for (int ch = 0; ch < channels; ++ch) w.Put(2, 2);  // one scale factor for all parts
    protected_end = w.bits();
    for (int sb = 0; sb < s.coded; ++sb)
      for (int ch = 0; ch < channels; ++ch) w.Put(s.scf, 6);
    for (int g = 0; g < 12; ++g)
      for (int sb = 0; sb < s.coded; ++sb)
        for (int ch = 0; ch < channels; ++ch) {
          const AllocCell& c = t.cell[sb][s.alloc];
          // A grouped cell packs three samples into one code; otherwise each is written
          // separately.
          for (int i = 0; i < (c.grouped ? 1 : 3); ++i) w.Put(s.sample, c.bits);
        }
  }
  Bytes b = w.bytes();
  b.resize(static_cast<size_t>(LengthOf(s)), 0);
  if (s.crc) {
    // Covers the last two header bytes, skips the CRC field at bits 32 to 47, then continues to
    // the end of the protected part.
    uint16_t crc = FixtureCrc(b, 16, 32, 0xFFFF);
    crc = FixtureCrc(b, 48, protected_end, crc);
    if (s.wrong_crc) crc ^= 0x0100;
    b[4] = static_cast<unsigned char>(crc >> 8);
    b[5] = static_cast<unsigned char>(crc);
  }
  return b;
}

Bytes Frames(const FrameSpec& s, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    const Bytes f = MakeFrame(s);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

FrameSpec LayerI() { return FrameSpec{}; }
FrameSpec LayerII() {
  FrameSpec s;
  s.layer = 2;
  s.frequency = 1;
  return s;
}
// The spec is taken by value, so the caller's copy stays unchanged.
FrameSpec With(FrameSpec s, void (*change)(FrameSpec&)) {
  change(s);
  return s;
}

}  // namespace frame_fixtures
