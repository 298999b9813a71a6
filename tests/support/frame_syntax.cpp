/*
 * Walks a byte buffer from front to back, takes tags off both ends, finds frames by header and
 * length, and gathers counts of findings in a Report. CheckStream builds a Walker, whose Run asks
 * LengthAt how far each frame reaches and passes MPEG-1 Layer I/II frames to Frame. Frame hands a
 * FrameBits reader to ParseLayerI or ParseLayerII and then checks the CRC over the range they
 * report. Layer II parsing needs tables that LoadTables has filled beforehand. The count r_.frames
 * doubles as the current frame's number, so it is raised only after that frame's findings are
 * recorded.
 */
#include "support/frame_syntax.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/tsv.h"

namespace frame_syntax {
namespace {

// ---- Headers -------------------------------------------------------------------

// Versions by the two bits after the 11-bit sync: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5.
constexpr int kMpeg1 = 3;

struct Header {
  int version = 0;
  int layer = 0;  // 1..3, 0 for the reserved code
  bool protected_ = false;
  int bitrate_index = 0;
  int frequency_index = 0;
  int padding = 0;
  int mode = 0;
  int mode_extension = 0;
  int emphasis = 0;
};

// Refuses version code 1, the reserved layer code, bitrate index 15 and frequency index 3; bitrate
// index 0 passes, as it marks free format. On false, h may still hold the refused values, so use
// it only after true.
bool ReadHeader(const std::vector<unsigned char>& b, size_t pos, Header* h) {
  if (pos + 4 > b.size()) return false;
  if (b[pos] != 0xFF || (b[pos + 1] & 0xE0) != 0xE0) return false;
  h->version = (b[pos + 1] >> 3) & 3;
  const int layer_code = (b[pos + 1] >> 1) & 3;
  // Layer codes run backwards: 3 is Layer I, 2 Layer II and 1 Layer III, hence 4 - code.
  h->layer = layer_code == 0 ? 0 : 4 - layer_code;
  h->protected_ = (b[pos + 1] & 1) == 0;
  h->bitrate_index = b[pos + 2] >> 4;
  h->frequency_index = (b[pos + 2] >> 2) & 3;
  h->padding = (b[pos + 2] >> 1) & 1;
  h->mode = b[pos + 3] >> 6;
  h->mode_extension = (b[pos + 3] >> 4) & 3;
  h->emphasis = b[pos + 3] & 3;
  return h->version != 1 && h->layer != 0 && h->bitrate_index != 15 && h->frequency_index != 3;
}

// MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: index 0 gives 44100, 22050 or 11025 Hz.
// Index 3 would read past kRates, so the header must have passed ReadHeader.
int RateHz(const Header& h) {
  static const int kRates[3] = {44100, 48000, 32000};
  const int base = kRates[h.frequency_index];
  return h.version == kMpeg1 ? base : h.version == 2 ? base / 2 : base / 4;
}

// The layer and bitrate index are not checked here; ReadHeader has excluded layer 0 and index 15,
// which would fall outside the arrays. In the low-rate versions Layers II and III share a row.
int Kbps(const Header& h) {
  static const int kMpeg1Rates[3][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  static const int kLowRates[2][15] = {
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  if (h.version == kMpeg1) return kMpeg1Rates[h.layer - 1][h.bitrate_index];
  return kLowRates[h.layer == 1 ? 0 : 1][h.bitrate_index];
}

int SlotBytes(const Header& h) { return h.layer == 1 ? 4 : 1; }

// Samples per frame over 8 bits per byte: bytes = factor x bitrate / rate.
int LengthFactor(const Header& h) {
  if (h.layer == 1) return 12;  // in slots of 4 bytes
  if (h.layer == 3 && h.version != kMpeg1) return 72;
  return 144;
}

// Frame length in bytes from the header and a bitrate (kbit/s), padding included.
int64_t FrameBytes(const Header& h, int kbps) {
  const int64_t slots = static_cast<int64_t>(LengthFactor(h)) * kbps * 1000 / RateHz(h);
  return (slots + h.padding) * SlotBytes(h);
}

bool IsCodecFrame(const Header& h) { return h.version == kMpeg1 && (h.layer == 1 || h.layer == 2); }

// ---- Tags ---------------------------------------------------------------------

uint32_t Id3v2Size(const std::vector<unsigned char>& b, size_t pos) {
  // Zero means that no tag starts here and ends the loop in Run; a recognised tag is at least 10
  // bytes long, so that loop moves forward each time.
  if (pos + 10 > b.size() || b[pos] != 'I' || b[pos + 1] != 'D' || b[pos + 2] != '3') return 0;
  if (b[pos + 3] == 0xFF || b[pos + 4] == 0xFF) return 0;
  uint32_t size = 0;
  // The size is held in four bytes of 7 bits each, and a set top bit rules the tag out. Bytes 0,
  // 0, 2, 1 give 2 x 128 + 1 = 257.
  for (int i = 6; i < 10; ++i) {
    if (b[pos + i] & 0x80) return 0;
    size = size << 7 | b[pos + i];
  }
  // The stored size leaves out the 10-byte header and the optional 10-byte footer that flag 0x10
  // announces: 257 becomes 267, or 277 with a footer.
  return 10 + size + ((b[pos + 5] & 0x10) ? 10 : 0);
}

// The caller must make sure that four bytes exist at pos. The top byte is made unsigned before its
// shift, since bit 31 would not fit an int.
uint32_t Le32(const std::vector<unsigned char>& b, size_t pos) {
  return b[pos] | b[pos + 1] << 8 | b[pos + 2] << 16 | static_cast<uint32_t>(b[pos + 3]) << 24;
}

// ---- Bits ---------------------------------------------------------------------

// Reads bits of one frame, most significant first; past the frame's end it
// gives zero bits and remembers that the frame was overrun.
class FrameBits {
 public:
  FrameBits(const std::vector<unsigned char>& b, size_t begin, size_t end)
      : b_(b), begin_(begin), limit_bits_((end - begin) * 8) {}
  uint32_t Read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      uint32_t bit = 0;
      if (pos_ < limit_bits_) {
        bit = (b_[begin_ + pos_ / 8] >> (7 - pos_ % 8)) & 1;
      } else {
        overrun_ = true;
      }
      // The position moves on past the limit too, so position() still tells how many bits the
      // fields asked for.
      ++pos_;
      v = v << 1 | bit;
    }
    return v;
  }
  uint64_t position() const { return pos_; }
  bool overrun() const { return overrun_; }
  // Feeds bits [from, to) of the frame into a CRC-16 register
  // (x^16 + x^15 + x^2 + 1, most significant bit first).
  void Crc(uint64_t from, uint64_t to, uint16_t* reg) const {
    for (uint64_t p = from; p < to && p < limit_bits_; ++p) {
      const int bit = (b_[begin_ + p / 8] >> (7 - p % 8)) & 1;
      const int top = (*reg >> 15) & 1;
      *reg = static_cast<uint16_t>(*reg << 1);
      // The bit leaving the register is compared with the incoming one; where they differ, the
      // polynomial is applied without its x^16 term, which is 0x8005.
      if (top != bit) *reg ^= 0x8005;
    }
  }

 private:
  const std::vector<unsigned char>& b_;
  size_t begin_;
  uint64_t limit_bits_;
  uint64_t pos_ = 0;
  bool overrun_ = false;
};

// ---- One frame's fields ---------------------------------------------------------

// Findings of one frame, kept apart until its CRC is known: a frame whose
// CRC fails is damaged as a whole, and only the CRC is held against it.
struct FrameFindings {
  int64_t scale_factor_63 = 0;
  int64_t allocation = 0;
  int64_t all_ones = 0;
  int64_t grouped = 0;
  bool overrun = false;
  bool crc_bad = false;
};

// First subband that both channels share in joint stereo (mode 1); in other modes none is shared.
// Extension 1 gives 8, and extension 3 gives 16, cut to 8 if the table has only 8 subbands.
int JointBound(const Header& h, int sblimit) {
  if (h.mode != 1) return sblimit;
  const int bound = 4 * (h.mode_extension + 1);
  return bound < sblimit ? bound : sblimit;
}

// The fields of one frame; returns the bits they take (header included).
// protected_end receives the end of the bits that the CRC covers.
uint64_t ParseLayerI(FrameBits& bits, const Header& h, FrameFindings* f, uint64_t* protected_end) {
  const int channels = h.mode == 3 ? 1 : 2;
  const int bound = JointBound(h, 32);
  int alloc[2][32] = {};
  for (int sb = 0; sb < 32; ++sb) {
    for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
      alloc[ch][sb] = static_cast<int>(bits.Read(4));
      if (alloc[ch][sb] == 15) ++f->allocation;
    }
    // From the bound up, one allocation code serves both channels. The copy makes the scale factor
    // loop read a value for each channel, while the sample loop still reads one shared codeword.
    if (sb >= bound) alloc[1][sb] = alloc[0][sb];
  }
  *protected_end = bits.position();
  // The order of the && operands matters: a subband with allocation 0 has no scale factor, and
  // reading one would shift each later field by 6 bits.
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (alloc[ch][sb] != 0 && bits.Read(6) == 63) ++f->scale_factor_63;
  for (int granule = 0; granule < 12; ++granule)
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
        // Code a stands for samples of a + 1 bits: a = 1 reads 2 bits and counts the value 3.
        const int a = alloc[ch][sb];
        // Code 15 has no codeword width; its samples are read as 16 bits
        // so that the rest of the frame keeps a defined layout.
        if (a != 0 && bits.Read(a + 1) == (1u << (a + 1)) - 1) ++f->all_ones;
      }
  return bits.position();
}

// Reads allocation, scfsi, scale factors and samples in stream order. Earlier fields decide the
// presence and width of later ones, so no step can be moved or left out.
uint64_t ParseLayerII(FrameBits& bits, const Header& h, const AllocTable& t, FrameFindings* f,
                      uint64_t* protected_end) {
  const int channels = h.mode == 3 ? 1 : 2;
  const int sblimit = t.sblimit;
  const int bound = JointBound(h, sblimit);
  int alloc[2][32] = {};
  bool readable = true;
  for (int sb = 0; sb < sblimit; ++sb) {
    for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
      const int a = static_cast<int>(bits.Read(t.nbal[sb]));
      // The loop goes on after a bad code, because the remaining allocation and scfsi fields still
      // have known widths and must be passed to find protected_end for the CRC.
      if (a != 0 && t.cell[sb][a].steps == 0) {
        ++f->allocation;
        readable = false;
      }
      alloc[ch][sb] = a;
    }
    if (sb >= bound) alloc[1][sb] = alloc[0][sb];
  }
  int scfsi[2][32] = {};
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (alloc[ch][sb] != 0) scfsi[ch][sb] = static_cast<int>(bits.Read(2));
  *protected_end = bits.position();
  // An allocation code without a quantiser leaves the widths of the rest
  // unknown: the frame is not read further.
  if (!readable) return bits.position();
  // Scale factors sent for a subband by its scfsi code: code 0 sends three, codes 1 and 3 send
  // two, code 2 sends one.
  static const int kScaleFactors[4] = {3, 2, 1, 2};
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (alloc[ch][sb] != 0)
        for (int i = 0; i < kScaleFactors[scfsi[ch][sb]]; ++i)
          if (bits.Read(6) == 63) ++f->scale_factor_63;
  for (int granule = 0; granule < 12; ++granule)
    for (int sb = 0; sb < sblimit; ++sb)
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
        const int a = alloc[ch][sb];
        if (a == 0) continue;
        const AllocCell& c = t.cell[sb][a];
        if (c.grouped) {
          // Three samples of s steps have s^3 combinations: with 3 steps the codewords 0 to 26 are
          // valid, and 27 or more is counted.
          if (bits.Read(c.bits) >= static_cast<uint32_t>(c.steps * c.steps * c.steps)) ++f->grouped;
        } else {
          // Ungrouped samples come as three codewords in a row, so twelve granules give 36 samples
          // per subband.
          for (int i = 0; i < 3; ++i)
            if (bits.Read(c.bits) == (1u << c.bits) - 1) ++f->all_ones;
        }
      }
  return bits.position();
}

// ---- The walk -------------------------------------------------------------------

// Longest free-format frame searched for: Layer II at 384 kbit/s and 32 kHz,
// padded (Layer I at 448 kbit/s is shorter).
constexpr size_t kFreeFormatMaxBytes = 1729;

// Holds only references to the bytes and tables, so both must outlive it. Its state builds up over
// one pass, so each Run needs a fresh object.
class Walker {
 public:
  Walker(const std::vector<unsigned char>& b, const Tables& t) : b_(b), t_(t) {}
  Report Run();

 private:
  bool HeaderAt(size_t pos, Header* h) const { return pos < end_ && ReadHeader(b_, pos, h); }
  // Length of the frame at pos (0 when it cannot be told).
  int64_t LengthAt(size_t pos, const Header& h, int* kbps);
  bool Confirmed(size_t pos, int64_t length) const;
  void Frame(size_t pos, const Header& h, int64_t length, int kbps);
  void Damage(size_t from, size_t to);
  // Zero counts must be dropped here: Tally::Add would otherwise note a first place for a finding
  // that did not occur.
  void Finding(Fault f, int64_t n, int64_t offset) {
    if (n > 0) r_.faults[static_cast<int>(f)].Add(n, r_.frames, offset);
  }
  void Remark(Note n, int64_t offset) { r_.notes[static_cast<int>(n)].Add(1, r_.frames, offset); }

  const std::vector<unsigned char>& b_;
  const Tables& t_;
  Report r_;
  // Bounds of the stream without its tags. Run sets them before the walk, and the header search
  // and length checks rely on end_.
  size_t begin_ = 0, end_ = 0;
  bool have_first_ = false;
  // first_ is the yardstick for header changes that count as faults, previous_ for the mode and
  // bitrate notes.
  Header first_{}, previous_{};
  // Free format: the unpadded length learned per layer and frequency.
  int free_layer_ = 0, free_frequency_ = -1;
  int64_t free_length_ = 0;
  double nominal_bytes_ = 0.0;
};

// A free-format header names no bitrate, so the length is measured to the next matching header and
// the bitrate worked out from it: 96 unpadded Layer II bytes at 48 kHz give 96 x 48000 / 144000 =
// 32 kbit/s. Returns 0 for free format outside MPEG-1 Layer I/II.
int64_t Walker::LengthAt(size_t pos, const Header& h, int* kbps) {
  if (h.bitrate_index != 0) {
    *kbps = Kbps(h);
    return FrameBytes(h, *kbps);
  }
  if (!IsCodecFrame(h)) return 0;
  const int64_t pad = h.padding * SlotBytes(h);
  int64_t length = 0;
  // The learned length is tried before any search, so that sample bytes that look like a header do
  // not cut the frame short. It holds only if it leads to another free-format header or to the end
  // of the data.
  if (free_layer_ == h.layer && free_frequency_ == h.frequency_index) {
    Header next;
    const size_t at = pos + free_length_ + pad;
    if (at >= end_ || (HeaderAt(at, &next) && next.bitrate_index == 0)) length = free_length_ + pad;
  }
  if (length == 0) {
    // The distance to the next free-format header of the same layer and frequency.
    for (size_t k = 4 * SlotBytes(h); k <= kFreeFormatMaxBytes && pos + k + 4 <= end_; ++k) {
      Header next;
      if (ReadHeader(b_, pos + k, &next) && next.version == h.version && next.layer == h.layer &&
          next.frequency_index == h.frequency_index && next.bitrate_index == 0) {
        length = static_cast<int64_t>(k);
        break;
      }
    }
    // The measured distance includes this frame's padding, which is taken off before storing so
    // that later frames can add their own: 97 bytes with one of padding are kept as 96.
    if (length > pad) {
      free_layer_ = h.layer;
      free_frequency_ = h.frequency_index;
      free_length_ = length - pad;
    } else if (free_length_ > 0 && free_layer_ == h.layer && free_frequency_ == h.frequency_index) {
      length = free_length_ + pad;  // the last frame
    } else {
      length = static_cast<int64_t>(end_ - pos);  // a lone frame up to the end
    }
  }
  // bitrate = length x rate / (factor x 1000), unpadded.
  const int64_t unpadded = length / SlotBytes(h) - h.padding;
  *kbps = static_cast<int>(unpadded * RateHz(h) / (LengthFactor(h) * 1000));
  return length;
}

// A header found after damage is a frame only when its successor stands where
// its length says, or the data ends there.
bool Walker::Confirmed(size_t pos, int64_t length) const {
  const size_t next = pos + static_cast<size_t>(length);
  if (next == end_) return true;
  // Any header that ReadHeader accepts will do as successor, whatever its layer or version.
  Header h;
  return next < end_ && ReadHeader(b_, next, &h);
}

void Walker::Damage(size_t from, size_t to) {
  if (to > from) Finding(Fault::kDamageBytes, static_cast<int64_t>(to - from), from);
}

// Records header findings first, which apply to a cut-off frame as well, then reads the fields and
// the CRC. Both ways out raise r_.frames last, since Finding and Remark use it as this frame's
// number.
void Walker::Frame(size_t pos, const Header& h, int64_t length, int kbps) {
  const int64_t offset = static_cast<int64_t>(pos);
  const bool cut_off = pos + static_cast<size_t>(length) > end_;
  if (!have_first_) {
    have_first_ = true;
    first_ = h;
    r_.layer = h.layer;
    r_.rate_hz = RateHz(h);
    r_.first_kbps = kbps;
  } else {
    // Only a change between one and two channels is a fault; a switch between stereo and joint
    // stereo earns just the mode note.
    const bool channels_differ = (h.mode == 3) != (first_.mode == 3);
    if (h.layer != first_.layer || h.frequency_index != first_.frequency_index || channels_differ)
      Finding(Fault::kHeaderChange, 1, offset);
    if (h.mode != previous_.mode) Remark(Note::kModeChange, offset);
    if (h.bitrate_index != previous_.bitrate_index) Remark(Note::kBitrateChange, offset);
  }
  previous_ = h;
  if (h.protected_) ++r_.crc_frames;
  if (h.padding) ++r_.padded_frames;
  ++r_.mode_frames[h.mode];
  if (h.emphasis == 2) Remark(Note::kReservedEmphasis, offset);
  if (h.bitrate_index == 0) Remark(Note::kFreeFormat, offset);
  if (h.layer == 2 && h.bitrate_index != 0) {
    const bool mono = h.mode == 3;
    if ((!mono && (kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80)) ||
        (mono && kbps >= 224))
      Remark(Note::kBitrateMode, offset);
  }
  // Leaves before the fields are read: FrameBits takes its limit from the length, which here
  // reaches beyond the data.
  if (cut_off) {
    Finding(Fault::kCutOffFrame, 1, offset);
    Damage(pos, end_);
    ++r_.frames;
    return;
  }
  r_.frame_bytes += length;
  // The nominal length keeps its fraction: Layer II at 128 kbit/s and 44.1 kHz comes to about
  // 417.96 bytes, while a real frame has 417, or 418 with padding.
  if (h.bitrate_index != 0)
    nominal_bytes_ += static_cast<double>(LengthFactor(h)) * kbps * 1000 / RateHz(h) * SlotBytes(h);

  FrameBits bits(b_, pos, pos + static_cast<size_t>(length));
  // Skipping the header through the reader keeps its positions counted from the first header bit,
  // which the CRC ranges below depend on.
  bits.Read(32);
  const uint32_t crc_word = h.protected_ ? bits.Read(16) : 0;
  FrameFindings f;
  uint64_t protected_end = 0, used = 0;
  if (h.layer == 1) {
    used = ParseLayerI(bits, h, &f, &protected_end);
  } else {
    // The table depends on the bitrate of one channel: 192 kbit/s in two channels at 44.1 kHz
    // looks up 96 and gets table 1.
    const int channels = h.mode == 3 ? 1 : 2;
    const int number = h.bitrate_index == 0 ? FreeFormatTableNumber(RateHz(h))
                                            : TableNumber(kbps / channels, RateHz(h));
    const AllocTable& t = t_.layer2[number];
    used = ParseLayerII(bits, h, t, &f, &protected_end);
  }
  if (h.protected_) {
    uint16_t reg = 0xFFFF;
    // The CRC covers neither the first 16 header bits nor its own word at bits 32 to 47, hence two
    // ranges fed into one register. Both parsers set protected_end before they can return early.
    bits.Crc(16, 32, &reg);
    bits.Crc(48, protected_end, &reg);
    f.crc_bad = reg != crc_word;
  }
  if (f.crc_bad) {
    Finding(Fault::kCrc, 1, offset);
  } else {
    Finding(Fault::kScaleFactor63, f.scale_factor_63, offset);
    Finding(Fault::kAllocation, f.allocation, offset);
    Finding(Fault::kAllOnesSample, f.all_ones, offset);
    Finding(Fault::kGroupedCode, f.grouped, offset);
    Finding(Fault::kOverrun, bits.overrun() ? 1 : 0, offset);
    if (!bits.overrun()) r_.fill_bytes += length - static_cast<int64_t>((used + 7) / 8);
  }
  ++r_.frames;
}

// Narrows the range by the tags first, then walks it, so that tag bytes are not counted as damage.
Report Walker::Run() {
  end_ = b_.size();
  // Tags: ID3v2 before the stream; ID3v1 and an APE tag before it at the end.
  while (const uint32_t size = Id3v2Size(b_, begin_)) {
    // A tag that claims more than the data holds is not skipped; its bytes go through the walk
    // like any others.
    if (begin_ + size > end_) break;
    begin_ += size;
    r_.id3v2 = true;
  }
  // ID3v1 takes the very last 128 bytes, so it must go first for the APE footer to stand at the
  // new end_.
  if (end_ - begin_ >= 128 && b_[end_ - 128] == 'T' && b_[end_ - 127] == 'A' &&
      b_[end_ - 126] == 'G') {
    end_ -= 128;
    r_.id3v1 = true;
  }
  if (end_ - begin_ >= 32 && std::string(b_.begin() + (end_ - 32), b_.begin() + (end_ - 24)) ==
                                 "APETAGEX") {
    // In the 32-byte footer the size stands at byte 12 and the flags at byte 20. The size counts
    // the footer but not the optional header, which flag bit 31 announces: 100 becomes 132.
    const uint32_t size = Le32(b_, end_ - 20);
    const uint32_t flags = Le32(b_, end_ - 12);
    const uint64_t whole = static_cast<uint64_t>(size) + ((flags & 0x80000000u) ? 32 : 0);
    // These limits keep a false size from moving end_ in front of begin_.
    if (whole >= 32 && whole <= end_ - begin_) {
      end_ -= whole;
      r_.ape = true;
    }
  }
  r_.tag_bytes = static_cast<int64_t>(begin_ + (b_.size() - end_));

  size_t pos = begin_;
  // First byte not yet accounted for; it stays put while pos searches ahead, so one Damage call
  // covers the whole gap.
  size_t damage_from = pos;
  bool contiguous = true;
  while (pos < end_) {
    Header h;
    int kbps = 0;
    int64_t length = 0;
    if (HeaderAt(pos, &h)) length = LengthAt(pos, h, &kbps);
    const bool whole = length > 0 && pos + static_cast<size_t>(length) <= end_;
    // In step with the stream a header is enough, and a Layer I/II frame may even be cut off.
    // After damage a sync pattern may be chance, so the frame must be whole and have a successor
    // or end the data.
    if (length > 0 && (contiguous ? (whole || IsCodecFrame(h)) : whole && Confirmed(pos, length))) {
      Damage(damage_from, pos);
      if (IsCodecFrame(h)) {
        Frame(pos, h, length, kbps);
      } else {
        // Passed over by a Layer I/II decoder: its bytes are damage too.
        Finding(Fault::kForeignFrame, 1, static_cast<int64_t>(pos));
        // r_.frames is not raised for a foreign frame, so both findings carry the number of the
        // next Layer I/II frame.
        Damage(pos, whole ? pos + static_cast<size_t>(length) : end_);
      }
      pos = whole ? pos + static_cast<size_t>(length) : end_;
      damage_from = pos;
      contiguous = true;
      continue;
    }
    // Needs an earlier frame and no damage since: a buffer of nothing but zeros is damage, not
    // fill.
    if (contiguous && have_first_) {
      // Zero bytes that run to the end after the last frame are its fill.
      size_t z = pos;
      while (z < end_ && b_[z] == 0) ++z;
      if (z == end_) {
        r_.trailing_zero_bytes = static_cast<int64_t>(end_ - pos);
        // Moving damage_from along with pos keeps the last Damage call from counting the fill
        // again.
        damage_from = pos = end_;
        break;
      }
    }
    // From here until the next accepted frame, the search goes byte by byte and asks for
    // confirmation.
    contiguous = false;
    ++pos;
  }
  Damage(damage_from, end_);
  r_.padding_drift_bytes = static_cast<double>(r_.frame_bytes) - nominal_bytes_;
  return r_;
}

// ---- Table files ------------------------------------------------------------------


}  // namespace

// The first place is taken only while the count is 0, so n should be above 0; later calls add to
// the count alone.
void Tally::Add(int64_t n, int64_t frame, int64_t offset) {
  if (count == 0) {
    first_frame = frame;
    first_offset = offset;
  }
  count += n;
}

// The order of the tests matters, as later ones rely on earlier ones having returned. 64 kbit/s
// gives table 0 at any rate, 96 gives 1 at 44.1 kHz but 0 at 48 kHz, and 32 gives 2 at 44.1 or 48
// kHz but 3 at 32 kHz.
int TableNumber(int kbps_per_channel, int rate_hz) {
  const int b = kbps_per_channel;
  if ((rate_hz == 48000 && b >= 56) || (b >= 56 && b <= 80)) return 0;
  if (rate_hz != 48000 && b >= 96) return 1;
  if (rate_hz != 32000 && b <= 48) return 2;
  return 3;
}

int FreeFormatTableNumber(int rate_hz) { return rate_hz == 48000 ? 0 : 1; }

// Loads the classes first, because allocation rows refer to them by number. Rows that fail the
// checks end the load with error set and the tables partly filled, so look at error before use; a
// number that does not parse makes std::stoi throw instead.
Tables LoadTables(const std::string& alloc_tsv, const std::string& classes_tsv) {
  Tables t;
  struct Class {
    int bits = 0;
    bool grouped = false;
  };
  std::vector<Class> classes;
  for (const auto& row : test_support::ReadTsvRows(classes_tsv)) {
    // Short rows are passed over here, whereas a short row in the allocation file is an error.
    if (row.size() < 7) continue;
    const size_t index = std::stoul(row[0]);
    if (classes.size() <= index) classes.resize(index + 1);
    classes[index].grouped = row[4] == "yes";
    classes[index].bits = std::stoi(row[6]);
  }
  const auto rows = test_support::ReadTsvRows(alloc_tsv);
  for (const auto& row : rows) {
    if (row.size() < 7 || row[0].size() != 4 || row[0].compare(0, 3, "B.2") != 0) {
      t.error = alloc_tsv + ": bad line";
      return t;
    }
    // The last letter picks the table: B.2a gives 0 and B.2d gives 3.
    const int number = row[0][3] - 'a';
    const int sb = std::stoi(row[2]), code = std::stoi(row[4]);
    if (number < 0 || number > 3 || sb < 0 || sb > 31 || code < 0 || code > 15) {
      t.error = alloc_tsv + ": bad cell";
      return t;
    }
    AllocTable& table = t.layer2[number];
    table.sblimit = std::stoi(row[1]);
    table.nbal[sb] = std::stoi(row[3]);
    // Code 0 means no samples, so its cell keeps steps 0; the row still supplies sblimit and the
    // field width.
    if (code == 0) continue;
    const int quant_class = std::stoi(row[6]);
    if (quant_class < 0 || static_cast<size_t>(quant_class) >= classes.size()) {
      t.error = classes_tsv + ": class missing";
      return t;
    }
    table.cell[sb][code] = {std::stoi(row[5]), classes[quant_class].bits,
                            classes[quant_class].grouped};
  }
  // A table that no row filled still has sblimit 0.
  for (const AllocTable& table : t.layer2)
    if (table.sblimit == 0) t.error = alloc_tsv + ": a table is missing";
  return t;
}

// The local static is loaded on the first call, and C++ makes that initialisation run once even
// with several threads. A failed load stays in error for later callers as well.
const Tables& SourceTables() {
  static const Tables tables = LoadTables(std::string(MPEG_SOURCE_DIR) + "/data/tables/alloc_tables.tsv",
                                          std::string(MPEG_SOURCE_DIR) + "/data/tables/quant_classes.tsv");
  return tables;
}

// The names must follow the order of the Fault enumerators, which serve as the index.
const char* FaultName(Fault f) {
  static const char* const kNames[kFaultKinds] = {
      "CRC mismatch",       "damage bytes",        "cut-off frame", "scale factor 63",
      "allocation code",    "all-ones sample code", "grouped code",  "overrun",
      "header change",      "foreign frame"};
  return kNames[static_cast<int>(f)];
}

const char* NoteName(Note n) {
  static const char* const kNames[kNoteKinds] = {"bitrate not allowed for the mode",
                                                 "reserved emphasis", "mode change",
                                                 "bitrate change", "free format"};
  return kNames[static_cast<int>(n)];
}

// Only faults count; a stream with notes, such as a mode change, still passes.
bool Report::Clean() const {
  for (const Tally& t : faults)
    if (t.count != 0) return false;
  return true;
}

std::string Report::Describe() const {
  std::string text;
  char line[160];
  // Findings with count 0 give no line, which is what leaves the text empty for a stream without
  // any.
  auto add = [&](const char* name, const Tally& t) {
    if (t.count == 0) return;
    std::snprintf(line, sizeof line, "%s: %lld, first frame %lld at byte %lld\n", name,
                  static_cast<long long>(t.count), static_cast<long long>(t.first_frame),
                  static_cast<long long>(t.first_offset));
    text += line;
  };
  for (int i = 0; i < kFaultKinds; ++i) add(FaultName(static_cast<Fault>(i)), faults[i]);
  for (int i = 0; i < kNoteKinds; ++i) add(NoteName(static_cast<Note>(i)), notes[i]);
  return text;
}

// Each call gets its own Walker, so no learned free-format length or count carries over between
// streams.
Report CheckStream(const std::vector<unsigned char>& bytes, const Tables& tables) {
  Walker w(bytes, tables);
  return w.Run();
}

}  // namespace frame_syntax
