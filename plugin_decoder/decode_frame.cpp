// The frame decode driver: finds the next frame by its sync word, tests its
// header, decodes it (or stands in for it after a CRC failure) and appends
// its PCM to the queue.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/crc.h"
#include "common/frame_info.h"
#include "common/named_buffer.h"
#include "common/table_file.h"
#include "plugin_decoder/decoder_state.h"
#include "plugin_decoder/stream_probe.h"

namespace {

// Stream bytes looked at to learn a free-format length: nine of the
// longest free-format frames (Layer II at 384 kbit/s and 32 kHz).
constexpr size_t kFreeFormatWindow = 9 * 1729;
// Free-format bitrates below this are taken for damage.
constexpr int16_t kFreeFormatMinKbps = 8;
// The place of the next header may miss the end of the data by this much.
constexpr uint64_t kEndSlack = 4;

// Layer II allocation table of a free-format frame: the standard's tables
// name free format under the first one at 48 kHz and under the second at
// 44.1 and 32 kHz, whatever the frame's length (encoders allocate by them,
// and a frame read with another table runs past its end).
int16_t FreeFormatTableNumber(const FrameHeader& h) { return h.sampling_frequency == 1 ? 0 : 1; }

int16_t PickFreeFormatTable(FrameInfo& info) {
  const int16_t number = FreeFormatTableNumber(*info.header);
  if (number == info.table_number) return info.sblimit;
  ReleaseAllocTable(info);
  info.alloc = static_cast<AllocTable*>(AllocBuffer(sizeof(AllocTable), "alloc"));
  info.table_number = number;
  if (info.alloc == nullptr) return -1;
  return LoadAllocTable(number, info.alloc);
}

void DeriveFreeFormatInfo(FrameInfo& info) {
  const FrameHeader& h = *info.header;
  info.actual_mode = h.mode;
  info.channels = h.mode == 3 ? 1 : 2;
  info.sblimit = h.layer == 2 ? PickFreeFormatTable(info) : int16_t{32};
  info.js_bound = h.mode == 1 ? js_bound(h.layer, h.mode_extension) : info.sblimit;
}

// The 32 bits of a header (sync word included) as ParseHeader reads them.
void HeaderFromWord(uint32_t word, FrameHeader& h) {
  auto bits = [word](int shift, uint32_t mask) { return static_cast<int16_t>((word >> shift) & mask); };
  h.id = bits(19, 1);
  h.layer = static_cast<int16_t>(4 - bits(17, 3));
  h.crc_present = static_cast<int16_t>(bits(16, 1) ^ 1);
  h.bitrate_index = bits(12, 15);
  h.sampling_frequency = bits(10, 3);
  h.padding_bit = bits(9, 1);
  h.private_bit = bits(8, 1);
  h.mode = bits(6, 3);
  h.mode_extension = bits(4, 3);
  h.copyright = bits(3, 1);
  h.original = bits(2, 1);
  h.emphasis = bits(0, 3);
}

// Twelve one bits at a byte boundary are only a frame when the header can be
// decoded: MPEG-1, Layer I or II, a valid bitrate and sampling frequency.
bool UsableHeader(const FrameHeader& h) {
  return h.id == 1 && (h.layer == 1 || h.layer == 2) && h.bitrate_index != 15 &&
         h.sampling_frequency != 3;
}

// Bytes of the padding slot of a padded frame.
uint64_t PaddingBytes(const FrameHeader& h) {
  return h.padding_bit == 0 ? 0 : h.layer == 1 ? 4 : 1;
}

// Length in bytes of a frame at a tabled bitrate, padding included.
uint64_t TabledFrameLength(const FrameHeader& h) {
  const uint64_t bps = static_cast<uint64_t>(BitrateKbps(h.layer, h.bitrate_index)) * 1000;
  const uint64_t hz = static_cast<uint64_t>(SampleRateKhz(h.sampling_frequency) * 1000.0);
  if (h.layer == 1) return (12 * bps / hz) * 4 + PaddingBytes(h);
  return 144 * bps / hz + PaddingBytes(h);
}

// Whether the frame of header word at stream byte at, length bytes long, is
// followed by the next frame where its length says: a header of the same
// stream (id, layer, sampling frequency; free format or not alike) there, or
// the end of the data within kEndSlack bytes of that place.
bool SuccessorAt(DecoderState& s, uint32_t word, uint64_t at, uint64_t length) {
  const uint64_t next = at + length;
  if (next + kEndSlack >= s.audio_end && next <= s.audio_end + kEndSlack) return true;
  const uint8_t* b = nullptr;
  if (ProbeBytes(s.probe, s.file_name, next, 4, s.audio_end, &b) < 4) return false;
  const uint8_t b1 = static_cast<uint8_t>(word >> 16);
  const uint8_t b2 = static_cast<uint8_t>(word >> 8);
  const int bitrate = b[2] >> 4;
  return b[0] == 0xFF && (b[1] & 0xFE) == (b1 & 0xFE) && (b[2] & 0x0C) == (b2 & 0x0C) &&
         bitrate != 15 && (bitrate == 0) == ((b2 >> 4) == 0);
}

// Learns the length of the free-format frame at stream byte at from the
// headers that follow it; 0 when they give no length, or one whose bitrate
// lies outside kFreeFormatMinKbps up to the layer's highest tabled bitrate.
int32_t LearnFreeFormatLength(DecoderState& s, uint64_t at) {
  const FrameHeader& h = s.header;
  const uint8_t* bytes = nullptr;
  const size_t size = ProbeBytes(s.probe, s.file_name, at, kFreeFormatWindow, s.audio_end, &bytes);
  const bool data_ends = at + size >= s.audio_end;
  const int32_t length = FreeFormatFrameLength(bytes, size, data_ends);
  const int16_t kbps = FreeFormatKbps(h.layer, h.sampling_frequency, length);
  const int16_t highest = BitrateKbps(h.layer, 14);
  return kbps >= kFreeFormatMinKbps && kbps <= highest ? length : 0;
}

// Length, padding included, of the free-format frame at stream byte at, or
// 0 when it cannot be known. The learned length of the layer and sampling
// frequency holds while each frame's successor stands where it says; when
// it does not, the length is learned again from this frame on (a new
// segment, or damage), and the old one is kept only when nothing new can
// be learned.
uint64_t FreeFormatFrameBytes(DecoderState& s, uint32_t word, uint64_t at) {
  const FrameHeader& h = s.header;
  const bool known =
      s.free_length > 0 && s.free_layer == h.layer && s.free_frequency == h.sampling_frequency;
  const uint64_t padding = PaddingBytes(h);
  if (known && SuccessorAt(s, word, at, static_cast<uint64_t>(s.free_length) + padding))
    return static_cast<uint64_t>(s.free_length) + padding;
  const int32_t learned = LearnFreeFormatLength(s, at);
  if (learned > 0) {
    s.free_layer = h.layer;
    s.free_frequency = h.sampling_frequency;
    s.free_length = learned;
    s.free_kbps = FreeFormatKbps(h.layer, h.sampling_frequency, learned);
    return static_cast<uint64_t>(learned) + padding;
  }
  return known ? static_cast<uint64_t>(s.free_length) + padding : 0;
}

// Keeps the coded subbands and the joint bound of the derived parameters
// inside the 32 subbands.
void LimitSubbands(FrameInfo& info) {
  if (info.header->layer == 2) {
    info.sblimit = CodedSubbands(info);
    info.js_bound = JointBound(info, info.sblimit);
  } else {
    info.js_bound = JointBound(info, 32);
  }
}

// Where granule i of the frame being decoded is kept for a later repeat.
int16_t* KeptGranule(DecoderState& s, int granule, int slots) {
  const int channels = s.info.channels == 1 ? 1 : 2;
  return s.repeat_pcm + granule * slots * 32 * channels;
}

// Bits of the sample codes of one granule of the frame whose side
// information has been read (for Layer II, planned).
uint64_t GranuleBits(const DecoderState& s) {
  uint64_t bits = 0;
  if (s.header.layer == 1) {
    const int channels = s.info.channels == 1 ? 1 : 2;
    const int bound = JointBound(s.info, 32);
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
        const int a = s.side.allocation[ch][sb] & 15;
        bits += a != 0 ? static_cast<uint64_t>(a + 1) : 0;
      }
    return bits;
  }
  const LayerIIPlan& plan = s.plan;
  for (int sb = 0; sb < plan.limit; ++sb)
    for (int ch = 0; ch < (sb < plan.bound ? plan.channels : 1); ++ch) {
      const LayerIIPlan::Entry& e = plan.entry[ch][sb];
      if (e.read) bits += static_cast<uint64_t>(e.grouped ? e.width : 3 * e.width);
    }
  return bits;
}

void DecodeLayerI(DecoderState& s, uint8_t* position) {
  const bool stereo = s.info.channels == 2;
  for (int granule = 0; granule < 12; ++granule) {
    ReadSampleCodesI(s.stream, *s.sample_code, s.side.allocation, s.info, &s.check.codes);
    RequantizeI(*s.sample_code, *s.fraction, s.side.allocation, s.info);
    RescaleI(*s.fraction, s.side.scf_index, s.info);
    if (stereo)
      PolyphaseSynthesisStereo(s.synthesis, s.fraction->value[0][0], s.fraction->value[1][0],
                               s.pcm_samp->sample[0][0], s.pcm_samp->sample[1][0]);
    else
      PolyphaseSynthesis(s.synthesis, s.fraction->value[0][0], 0, s.pcm_samp->sample[0][0]);
    StageSamples(*s.pcm_samp, 1, s.info, false, position, s.frame_bytes, s.stage,
                 KeptGranule(s, granule, 1));
  }
}

void DecodeLayerII(DecoderState& s, uint8_t* position) {
  const bool stereo = s.info.channels == 2;
  LookUpScalesII(s.side.scf_index, s.plan.channels, s.part_scales);
  for (int granule = 0; granule < 12; ++granule) {
    ReadSampleCodesII(s.stream, *s.sample_code, s.plan, &s.check.codes);
    RequantizeRescaleII(*s.sample_code, s.plan, s.part_scales, static_cast<int16_t>(granule / 4),
                        *s.fraction);
    for (int p = 0; p < 3; ++p) {
      if (stereo)
        PolyphaseSynthesisStereo(s.synthesis, s.fraction->value[0][p], s.fraction->value[1][p],
                                 s.pcm_samp->sample[0][p], s.pcm_samp->sample[1][p]);
      else
        PolyphaseSynthesis(s.synthesis, s.fraction->value[0][p], 0, s.pcm_samp->sample[0][p]);
    }
    StageSamples(*s.pcm_samp, 3, s.info, false, position, s.frame_bytes, s.stage,
                 KeptGranule(s, granule, 3));
  }
}

// Appends the staged samples and ends the call with the given result.
int16_t FinishWithFlush(DecoderState& s, uint8_t* position, int16_t result) {
  StageSamples(*s.pcm_samp, 0, s.info, true, position, s.frame_bytes, s.stage);
  s.queue_fill += s.frame_bytes;
  return result;
}

}  // namespace

void ConcealBadFrame(DecoderState& s, uint8_t* position) {
  const int16_t slots = s.header.layer == 1 ? 1 : 3;
  const int channels = s.info.channels == 1 ? 1 : 2;
  std::memset(s.pcm_samp, 0, sizeof(PcmSampleBlock));
  // The first bad frame repeats the last decoded frame, if that frame has
  // the same shape; otherwise, and from the second bad frame on, silence.
  const bool repeat =
      s.bad_frame_run == 1 && s.repeat_slots == slots && s.repeat_channels == channels;
  if (s.bad_frame_run == 1)
    StageSamples(*s.pcm_samp, 0, s.info, true, position, s.frame_bytes, s.stage);
  for (int granule = 0; granule < 12; ++granule) {
    if (repeat) {
      const int16_t* in = s.repeat_pcm + granule * slots * 32 * channels;
      for (int p = 0; p < slots; ++p)
        for (int j = 0; j < 32; ++j)
          for (int c = 0; c < channels; ++c) s.pcm_samp->sample[c][p][j] = *in++;
    }
    StageSamples(*s.pcm_samp, slots, s.info, false, position, s.frame_bytes, s.stage);
  }
}

int16_t DecodeFrame(DecoderState& s) {
  s.frame_bytes = 0;
  uint8_t* position = s.pcm_queue + s.queue_fill;
  if (StreamEnded(s.stream) != 0 || s.stream_finished) return FinishWithFlush(s, position, 1);

  // The search starts at the next byte boundary and moves one byte at a
  // time over a window of the last four bytes read, so that after a header
  // that is no frame the search goes on one byte after its first byte: a
  // real header may start inside the one that was refused.
  const uint64_t misalign = BitsTransferred(s.stream) % 8;
  if (misalign != 0) (void)ReadBits(s.stream, static_cast<int16_t>(8 - misalign));
  const uint64_t start = BitsTransferred(s.stream) / 8;
  uint64_t next = start;  // stream byte the next read gives
  uint32_t word = 0;
  uint64_t sync_byte = 0;
  uint64_t length = 0;
  const FrameHeader& h = s.header;
  for (;;) {
    if (next >= s.audio_end || StreamEnded(s.stream) != 0) {
      s.stats.bytes_skipped += static_cast<int64_t>(next - start);
      CheckStreamEnd(s, start, next);
      s.stream_finished = true;
      return FinishWithFlush(s, position, -1);
    }
    word = (word << 8) | ReadBits(s.stream, 8);
    if (StreamEnded(s.stream) != 0) continue;  // that byte was past the data
    ++next;
    if (next - start < 4 || (word >> 20) != 0xFFF) continue;
    sync_byte = next - 4;
    HeaderFromWord(word, s.header);
    if (!UsableHeader(h)) {
      CheckUnusableHeader(s, sync_byte);
      continue;
    }
    length = h.bitrate_index == 0 ? FreeFormatFrameBytes(s, word, sync_byte) : TabledFrameLength(h);
    if (length == 0) continue;
    // The first frame of an input, found only after passing over bytes, is
    // trusted when the next frame stands where its length says.
    if (s.confirm_first && sync_byte > start && !SuccessorAt(s, word, sync_byte, length)) continue;
    break;
  }
  s.confirm_first = false;
  s.header_usable = true;
  s.stats.bytes_skipped += static_cast<int64_t>(sync_byte - start);
  CheckSkipped(s, start, sync_byte);

  // A Layer II frame whose allocation table cannot be read cannot be
  // decoded: it is replaced as a frame that fails its CRC is. Its reader
  // reports the table the first time; later frames that need it are
  // replaced without reading it again.
  bool unreadable = false;
  if (h.layer == 2) {
    const int16_t number = h.bitrate_index == 0
                               ? FreeFormatTableNumber(h)
                               : AllocTableNumber(BitrateKbps(h.layer, h.bitrate_index),
                                                  h.mode == 3 ? 1 : 2, h.sampling_frequency);
    unreadable = ((s.unreadable_tables >> number) & 1) != 0;
  }
  if (unreadable) {
    s.info.actual_mode = h.mode;
    s.info.channels = h.mode == 3 ? 1 : 2;
  } else if (h.bitrate_index == 0) {
    DeriveFreeFormatInfo(s.info);
  } else {
    DeriveFrameInfo(s.info);
  }
  // A table codes at least one subband: one that failed keeps sblimit -1.
  if (!unreadable && h.layer == 2 && (s.info.alloc == nullptr || s.info.sblimit <= 0)) {
    unreadable = true;
    if (s.info.table_number >= 0 && s.info.table_number <= 3)
      s.unreadable_tables = static_cast<uint8_t>(s.unreadable_tables | 1 << s.info.table_number);
  }
  s.table_missing = unreadable;
  if (unreadable) {
    CheckHeader(s, sync_byte, sync_byte * 8,
                h.bitrate_index == 0 ? s.free_kbps : BitrateKbps(h.layer, h.bitrate_index), length);
    s.bad_frame_run = static_cast<int16_t>(std::min(s.bad_frame_run + 1, 2));
    ++s.stats.frames_replaced;
    ConcealBadFrame(s, position);
    // The rest of the frame is its own: passed over whole, so that no sync
    // is searched inside it and its bytes count as no damage.
    const uint64_t frame_end = std::min<uint64_t>(sync_byte + length, s.audio_end);
    while (BitsTransferred(s.stream) / 8 < frame_end && StreamEnded(s.stream) == 0)
      (void)ReadBits(s.stream, 8);
    CheckFrameEnd(s, true, BitsTransferred(s.stream));
    s.queue_fill += s.frame_bytes;
    return 0;
  }
  LimitSubbands(s.info);
  s.mode = h.mode;
  s.channels = s.info.channels;
  CheckHeader(s, sync_byte, sync_byte * 8,
              h.bitrate_index == 0 ? s.free_kbps : BitrateKbps(h.layer, h.bitrate_index), length);

  if (h.crc_present == 1) s.crc_word = static_cast<uint16_t>(ReadBits(s.stream, 16));
  uint16_t computed = 0;
  if (h.layer == 1) {
    ReadAllocationI(s.stream, s.side.allocation, s.info);
    ReadScalefactorsI(s.stream, s.side.allocation, s.side.scf_index, s.info);
    if (h.crc_present == 1) LayerICrc(s.info, s.side.allocation, computed);
  } else {
    ReadAllocationII(s.stream, s.side.allocation, s.info);
    ReadScalefactorsII(s.stream, s.side.scfsi, s.side.allocation, s.side.scf_index, s.info);
    if (h.crc_present == 1) LayerIICrc(s.info, s.side.allocation, s.side.scfsi, computed);
  }
  CheckSideInfo(s);
  // A frame that the data ends inside would decode its missing part from
  // bits that are not there (zeros, the most negative steps of the
  // quantisers); it is replaced as a frame whose CRC failed, keeping the
  // count of frames. The bits it needs are its side information and the
  // sample codes of its allocation; stuffing or ancillary bytes missing at
  // the end do not count.
  if (h.layer == 2) PlanLayerII(s.side.allocation, s.info, s.plan);
  if (BitsTransferred(s.stream) + 12 * GranuleBits(s) > s.audio_end * 8) {
    s.bad_frame_run = static_cast<int16_t>(std::min(s.bad_frame_run + 1, 2));
    ++s.stats.frames_replaced;
    ConcealBadFrame(s, position);
    CheckFieldsPastData(s);
    // What follows in the data is this frame's own; the next call ends.
    while (BitsTransferred(s.stream) / 8 < s.audio_end && StreamEnded(s.stream) == 0)
      (void)ReadBits(s.stream, 8);
    s.queue_fill += s.frame_bytes;
    return 0;
  }
  if (h.crc_present == 1 && computed != s.crc_word) {
    // Saturated: a long damaged stretch keeps giving silence.
    s.bad_frame_run = static_cast<int16_t>(std::min(s.bad_frame_run + 1, 2));
    ++s.stats.frames_replaced;
    ConcealBadFrame(s, position);
    CheckFrameEnd(s, true, BitsTransferred(s.stream));
  } else {
    if (h.crc_present == 1) s.bad_frame_run = 0;
    if (h.layer == 1)
      DecodeLayerI(s, position);
    else
      DecodeLayerII(s, position);
    s.repeat_slots = h.layer == 1 ? 1 : 3;
    s.repeat_channels = s.info.channels;
    ++s.stats.frames_decoded;
    CheckFrameEnd(s, false, BitsTransferred(s.stream));
  }
  s.queue_fill += s.frame_bytes;
  return 0;
}
