// CRC-16 of ISO/IEC 11172-3 over the protected bits of a Layer I/II frame.
#include "common/crc.h"

#include <array>

namespace {

constexpr uint16_t kPolynomial = 0x8005;

// The register after eight zero bits from (i << 8): one step of CrcUpdate
// a byte at a time is then crc = (crc << 8) ^ table[(crc >> 8) ^ byte].
constexpr std::array<uint16_t, 256> MakeByteTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit)
      crc = ((crc << 1) ^ ((crc & 0x8000u) != 0 ? kPolynomial : 0u)) & 0xFFFFu;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}
constexpr std::array<uint16_t, 256> kByteTable = MakeByteTable();

// Fields gathered in a word and fed to the register a whole byte at a
// time, the last bits one by one: the register that CrcUpdate of the same
// fields in turn gives.
class CrcFeed {
 public:
  explicit CrcFeed(uint16_t crc) : crc_(crc) {}
  void Put(uint16_t value, int count) {
    if (count <= 0) return;
    // The bits above the 16 of the value are zeros, and come first.
    if (count > 16) {
      for (int zeros = count - 16; zeros > 0; zeros -= 16) Put(0, zeros < 16 ? zeros : 16);
      count = 16;
    }
    acc_ = (acc_ << count) | (static_cast<uint32_t>(value) & ((1u << count) - 1u));
    pending_ += count;
    while (pending_ >= 8) {
      pending_ -= 8;
      const unsigned byte = (acc_ >> pending_) & 0xFFu;
      crc_ = static_cast<uint16_t>((crc_ << 8) ^ kByteTable[((crc_ >> 8) ^ byte) & 0xFFu]);
    }
  }
  uint16_t Finish() {
    CrcUpdate(static_cast<uint16_t>(acc_ & ((1u << pending_) - 1u)), static_cast<int16_t>(pending_),
              crc_);
    pending_ = 0;
    return crc_;
  }

 private:
  uint16_t crc_;
  uint32_t acc_ = 0;
  int pending_ = 0;  // 0..7 between fields
};

// The 16 header bits after the protection bit, in stream order.
void HeaderCrc(const FrameHeader& h, CrcFeed& feed) {
  feed.Put(static_cast<uint16_t>(h.bitrate_index), 4);
  feed.Put(static_cast<uint16_t>(h.sampling_frequency), 2);
  feed.Put(static_cast<uint16_t>(h.padding_bit), 1);
  feed.Put(static_cast<uint16_t>(h.private_bit), 1);
  feed.Put(static_cast<uint16_t>(h.mode), 2);
  feed.Put(static_cast<uint16_t>(h.mode_extension), 2);
  feed.Put(static_cast<uint16_t>(h.copyright), 1);
  feed.Put(static_cast<uint16_t>(h.original), 1);
  feed.Put(static_cast<uint16_t>(h.emphasis), 2);
}

// Channels coded in subband sb: both below the joint-stereo bound, one above.
int ChannelsOf(const FrameInfo& info, int sb) {
  int channels = info.channels < 1 ? 1 : info.channels > 2 ? 2 : info.channels;
  return sb < info.js_bound ? channels : 1;
}

}  // namespace

void CrcUpdate(uint16_t value, int16_t count, uint16_t& crc) {
  for (int i = count - 1; i >= 0; --i) {
    unsigned bit = i < 16 ? (static_cast<unsigned>(value) >> i) & 1u : 0u;
    unsigned top = (static_cast<unsigned>(crc) >> 15) & 1u;
    crc = static_cast<uint16_t>(crc << 1);
    if (top != bit) crc = static_cast<uint16_t>(crc ^ 0x8005u);
  }
}

void LayerICrc(const FrameInfo& info, const int16_t allocation[2][32], uint16_t& crc) {
  CrcFeed feed(0xFFFF);
  HeaderCrc(*info.header, feed);
  for (int sb = 0; sb < 32; ++sb) {
    for (int ch = 0; ch < ChannelsOf(info, sb); ++ch) {
      feed.Put(static_cast<uint16_t>(allocation[ch][sb]), 4);
    }
  }
  crc = feed.Finish();
}

void LayerIICrc(const FrameInfo& info, const int16_t allocation[2][32], const int16_t scfsi[2][32],
                uint16_t& crc) {
  CrcFeed feed(0xFFFF);
  HeaderCrc(*info.header, feed);
  // sblimit is -1 when no table could be loaded; then no subband is coded.
  int sblimit = info.sblimit < 0 ? 0 : info.sblimit > 32 ? 32 : info.sblimit;
  if (info.alloc == nullptr) sblimit = 0;
  int channels = info.channels < 1 ? 1 : info.channels > 2 ? 2 : info.channels;
  for (int sb = 0; sb < sblimit; ++sb) {
    int16_t nbal = info.alloc->cell[sb][0].codeword_bits;
    for (int ch = 0; ch < ChannelsOf(info, sb); ++ch) {
      feed.Put(static_cast<uint16_t>(allocation[ch][sb]), nbal);
    }
  }
  for (int sb = 0; sb < sblimit; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (allocation[ch][sb] != 0) feed.Put(static_cast<uint16_t>(scfsi[ch][sb]), 2);
    }
  }
  crc = feed.Finish();
}
