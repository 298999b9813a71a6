// CRC-16 of ISO/IEC 11172-3 over the protected bits of a Layer I/II frame.
#include "common/crc.h"

namespace {

// The 16 header bits after the protection bit, in stream order.
void HeaderCrc(const FrameHeader& h, uint16_t& crc) {
  crc = 0xFFFF;
  CrcUpdate(static_cast<uint16_t>(h.bitrate_index), 4, crc);
  CrcUpdate(static_cast<uint16_t>(h.sampling_frequency), 2, crc);
  CrcUpdate(static_cast<uint16_t>(h.padding_bit), 1, crc);
  CrcUpdate(static_cast<uint16_t>(h.private_bit), 1, crc);
  CrcUpdate(static_cast<uint16_t>(h.mode), 2, crc);
  CrcUpdate(static_cast<uint16_t>(h.mode_extension), 2, crc);
  CrcUpdate(static_cast<uint16_t>(h.copyright), 1, crc);
  CrcUpdate(static_cast<uint16_t>(h.original), 1, crc);
  CrcUpdate(static_cast<uint16_t>(h.emphasis), 2, crc);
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
  HeaderCrc(*info.header, crc);
  for (int sb = 0; sb < 32; ++sb) {
    for (int ch = 0; ch < ChannelsOf(info, sb); ++ch) {
      CrcUpdate(static_cast<uint16_t>(allocation[ch][sb]), 4, crc);
    }
  }
}

void LayerIICrc(const FrameInfo& info, const int16_t allocation[2][32], const int16_t scfsi[2][32],
                uint16_t& crc) {
  HeaderCrc(*info.header, crc);
  // sblimit is -1 when no table could be loaded; then no subband is coded.
  int sblimit = info.sblimit < 0 ? 0 : info.sblimit > 32 ? 32 : info.sblimit;
  if (info.alloc == nullptr) sblimit = 0;
  int channels = info.channels < 1 ? 1 : info.channels > 2 ? 2 : info.channels;
  for (int sb = 0; sb < sblimit; ++sb) {
    int16_t nbal = info.alloc->cell[sb][0].codeword_bits;
    for (int ch = 0; ch < ChannelsOf(info, sb); ++ch) {
      CrcUpdate(static_cast<uint16_t>(allocation[ch][sb]), nbal, crc);
    }
  }
  for (int sb = 0; sb < sblimit; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (allocation[ch][sb] != 0) CrcUpdate(static_cast<uint16_t>(scfsi[ch][sb]), 2, crc);
    }
  }
}
