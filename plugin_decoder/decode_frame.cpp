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

// A free-format frame is at most this long: 8192 bytes is more than any
// bitrate a decoder must accept at the lowest sampling frequency.
constexpr size_t kFreeFormatProbeBytes = 8192 + 8;
// Each probe reads the file up to the frame; a stream whose free-format
// headers keep changing layer or frequency is not probed without end.
constexpr int16_t kMaxFreeFormatProbes = 8;

// Layer II allocation table choice (2.4.3.3.1 and Table B.2) for a bitrate
// that the header does not index, the learned bitrate of a free-format stream.
int16_t PickAllocTableAt(FrameInfo& info, int16_t kbps) {
  const FrameHeader& h = *info.header;
  const int b = kbps / info.channels;
  const int f = static_cast<int>(SampleRateKhz(h.sampling_frequency));
  int16_t number;
  if ((f == 48 && b >= 56) || (b >= 56 && b <= 80))
    number = 0;
  else if (f != 48 && b >= 96)
    number = 1;
  else if (f != 32 && b <= 48)
    number = 2;
  else
    number = 3;
  if (number == info.table_number) return info.sblimit;
  ReleaseAllocTable(info);
  info.alloc = static_cast<AllocTable*>(AllocBuffer(sizeof(AllocTable), "alloc"));
  info.table_number = number;
  if (info.alloc == nullptr) return -1;
  return LoadAllocTable(number, info.alloc);
}

void DeriveFreeFormatInfo(FrameInfo& info, int16_t kbps) {
  const FrameHeader& h = *info.header;
  info.actual_mode = h.mode;
  info.channels = h.mode == 3 ? 1 : 2;
  info.sblimit = h.layer == 2 ? PickAllocTableAt(info, kbps) : int16_t{32};
  info.js_bound = h.mode == 1 ? js_bound(h.layer, h.mode_extension) : info.sblimit;
}

// The bitrate of a free-format frame whose sync word starts at stream byte
// sync_byte, learned once per layer and sampling frequency.
int16_t FreeFormatBitrate(DecoderState& s, uint64_t sync_byte) {
  const FrameHeader& h = s.header;
  if (s.free_layer == h.layer && s.free_frequency == h.sampling_frequency) return s.free_kbps;
  if (s.free_probes >= kMaxFreeFormatProbes) return 0;
  ++s.free_probes;
  std::vector<uint8_t> bytes = ReadStreamBytes(s.file_name, sync_byte, kFreeFormatProbeBytes);
  const int32_t length = FreeFormatFrameLength(bytes.data(), bytes.size());
  s.free_layer = h.layer;
  s.free_frequency = h.sampling_frequency;
  s.free_kbps = length > 0 ? FreeFormatKbps(h.layer, h.sampling_frequency, length) : int16_t{0};
  return s.free_kbps;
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

void DecodeLayerI(DecoderState& s, uint8_t* position) {
  const bool stereo = s.info.channels == 2;
  for (int granule = 0; granule < 12; ++granule) {
    ReadSampleCodesI(s.stream, *s.sample_code, s.side.allocation, s.info, &s.check.codes);
    RequantizeI(*s.sample_code, *s.fraction, s.side.allocation, s.info);
    RescaleI(*s.fraction, s.side.scf_index, s.info);
    PolyphaseSynthesis(s.synthesis, s.fraction->value[0][0], 0, s.pcm_samp->sample[0][0]);
    if (stereo)
      PolyphaseSynthesis(s.synthesis, s.fraction->value[1][0], 1, s.pcm_samp->sample[1][0]);
    StageSamples(*s.pcm_samp, 1, s.info, false, position, s.frame_bytes, s.stage,
                 KeptGranule(s, granule, 1));
  }
}

void DecodeLayerII(DecoderState& s, uint8_t* position) {
  const bool stereo = s.info.channels == 2;
  // The allocation holds for the whole frame.
  PlanLayerII(s.side.allocation, s.info, s.plan);
  for (int granule = 0; granule < 12; ++granule) {
    ReadSampleCodesII(s.stream, *s.sample_code, s.plan, &s.check.codes);
    RequantizeRescaleII(*s.sample_code, s.plan, s.side.scf_index, static_cast<int16_t>(granule / 4),
                        *s.fraction);
    for (int p = 0; p < 3; ++p) {
      PolyphaseSynthesis(s.synthesis, s.fraction->value[0][p], 0, s.pcm_samp->sample[0][p]);
      if (stereo)
        PolyphaseSynthesis(s.synthesis, s.fraction->value[1][p], 1, s.pcm_samp->sample[1][p]);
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

  const uint64_t before = (BitsTransferred(s.stream) + 7) / 8;  // the search starts at this byte
  const int16_t found = FindSyncWord(s.stream, 0xFFF, 12);
  const uint64_t after = BitsTransferred(s.stream);
  if (found == 0 || after < 12 || (after - 12) / 8 >= s.audio_end) {
    s.stats.bytes_skipped += static_cast<int64_t>(after / 8 - before);
    CheckStreamEnd(s, before, after / 8);
    s.stream_finished = true;
    return FinishWithFlush(s, position, -1);
  }
  const uint64_t sync_byte = (after - 12) / 8;
  s.stats.bytes_skipped += static_cast<int64_t>(sync_byte - before);
  CheckSkipped(s, before, sync_byte);

  ParseHeader(s.stream, s.info);
  const FrameHeader& h = s.header;
  // Twelve one bits at a byte boundary are only a frame when the header can
  // be decoded: MPEG-1, Layer I or II, a valid bitrate and sampling
  // frequency. Anything else is passed over, so damaged data and stray sync
  // patterns yield no samples.
  s.header_usable = h.id == 1 && (h.layer == 1 || h.layer == 2) && h.bitrate_index != 15 &&
                    h.sampling_frequency != 3;
  int16_t kbps = 0;
  if (s.header_usable) {
    if (h.bitrate_index == 0) {
      kbps = FreeFormatBitrate(s, sync_byte);
      s.header_usable = kbps > 0;
    } else {
      kbps = BitrateKbps(h.layer, h.bitrate_index);
    }
  }
  if (!s.header_usable) {
    CheckUnusableHeader(s, sync_byte);
    s.queue_fill += s.frame_bytes;
    return 0;
  }
  if (h.bitrate_index == 0)
    DeriveFreeFormatInfo(s.info, kbps);
  else
    DeriveFrameInfo(s.info);
  // A Layer II frame whose allocation table cannot be read (its reader has
  // reported it once; a table codes at least one subband, and a failed one
  // keeps sblimit -1, or 0 once limited) cannot be decoded: it is replaced
  // as a frame that fails its CRC is. The table stays chosen, so the frames
  // after it that need it do not report it again.
  s.table_missing = h.layer == 2 && (s.info.alloc == nullptr || s.info.sblimit <= 0);
  LimitSubbands(s.info);
  if (s.table_missing) {
    s.bad_frame_run = static_cast<int16_t>(std::min(s.bad_frame_run + 1, 2));
    ++s.stats.frames_replaced;
    const int16_t table_number = s.info.table_number;
    ConcealBadFrame(s, position);
    s.info.table_number = table_number;
    s.queue_fill += s.frame_bytes;
    return 0;
  }
  s.mode = h.mode;
  s.channels = s.info.channels;
  CheckHeader(s, sync_byte, after - 12, kbps);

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
