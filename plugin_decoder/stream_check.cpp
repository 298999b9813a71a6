#include "plugin_decoder/stream_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/frame_info.h"
#include "decoder/frame_parse.h"
#include "plugin_decoder/decoder_state.h"
#include "plugin_decoder/stream_probe.h"

namespace {

constexpr uint64_t kUnknown = UINT64_MAX;
// Trailing bytes are read back in pieces of this size to see whether they are zero.
constexpr size_t kTrailingPiece = 65536;

void Push(DecoderStats& st, int64_t frame, uint64_t offset, uint32_t findings) {
  DecoderFrameFindings& e = st.recent[st.recent_count % VELM_RECENT_FRAMES];
  e.frame = frame;
  e.offset = static_cast<int64_t>(offset);
  e.findings = findings;
  e.reserved = 0;
  ++st.recent_count;
}

void Add(DecoderStats& st, int kind, int64_t n, int64_t frame, uint64_t offset) {
  if (n <= 0) return;
  DecoderTally& t = st.findings[kind];
  if (t.count == 0) {
    t.first_frame = frame;
    t.first_offset = static_cast<int64_t>(offset);
  }
  t.count += n;
}

// A finding of the frame being read: counted now, listed with the frame.
void AddToFrame(DecoderState& s, int kind, int64_t n) {
  if (n <= 0) return;
  Add(s.stats, kind, n, s.stats.frames_parsed - 1, s.check.frame_start);
  s.check.frame_findings |= 1u << kind;
}

void AddDamage(DecoderState& s, uint64_t from, uint64_t to) {
  if (to <= from) return;
  Add(s.stats, VELM_FINDING_DAMAGE_BYTES, static_cast<int64_t>(to - from), s.stats.frames_parsed,
      from);
  Push(s.stats, s.stats.frames_parsed, from, 1u << VELM_FINDING_DAMAGE_BYTES);
}

int32_t RateHz(int16_t sampling_frequency) {
  return sampling_frequency == 1 ? 48000 : sampling_frequency == 2 ? 32000 : 44100;
}

// Frame length in bytes by the header: Layer I counts 4-byte slots of 12 x
// bitrate / rate, Layer II bytes of 144 x bitrate / rate; padding adds a slot.
uint64_t HeaderLength(const FrameHeader& h, int16_t kbps) {
  const uint64_t rate = static_cast<uint64_t>(RateHz(h.sampling_frequency));
  const uint64_t bits = static_cast<uint64_t>(kbps) * 1000;
  if (h.layer == 1) return (12 * bits / rate + (h.padding_bit & 1)) * 4;
  return 144 * bits / rate + (h.padding_bit & 1);
}

// Bytes [from, to) after the last frame: true when every one is zero.
bool AllZero(const DecoderState& s, uint64_t from, uint64_t to) {
  for (uint64_t at = from; at < to;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(to - at, kTrailingPiece));
    const std::vector<uint8_t> bytes = ReadStreamBytes(s.file_name, at, piece);
    if (bytes.size() != piece) return false;
    for (uint8_t b : bytes)
      if (b != 0) return false;
    at += piece;
  }
  return true;
}

}  // namespace

void CheckTags(DecoderState& s, uint64_t leading_bytes, uint64_t tag_start, uint64_t stream_size,
               const uint8_t* tail, size_t tail_size) {
  s.check = StreamCheck{};
  StreamCheck& c = s.check;
  DecoderStats& st = s.stats;
  for (DecoderTally& t : st.findings) t = DecoderTally{0, -1, -1};
  c.previous_end = leading_bytes;
  c.previous_fill = false;
  c.pending_damage = kUnknown;
  c.data_end = std::max(tag_start, leading_bytes);
  st.tag_bytes = static_cast<int64_t>(leading_bytes + (stream_size - c.data_end));
  if (leading_bytes > 0) st.tags |= VELM_TAG_ID3V2;
  uint64_t end = stream_size;
  if (tail_size >= 128 && end - 128 >= c.data_end && std::memcmp(tail + tail_size - 128, "TAG", 3) == 0) {
    st.tags |= VELM_TAG_ID3V1;
    end -= 128;
  }
  if (end > c.data_end) st.tags |= VELM_TAG_APE;
}

void CheckSkipped(DecoderState& s, uint64_t from, uint64_t to) {
  StreamCheck& c = s.check;
  // The bytes of an unusable header before the search count with it.
  if (c.pending_damage < from) from = c.pending_damage;
  c.pending_damage = kUnknown;
  if (to <= from) return;
  const uint64_t frame_part_end = std::min(to, std::max(from, c.previous_end));
  if (c.previous_fill) s.stats.fill_bytes += static_cast<int64_t>(frame_part_end - from);
  AddDamage(s, frame_part_end, to);
}

void CheckUnusableHeader(DecoderState& s, uint64_t sync_byte) {
  StreamCheck& c = s.check;
  const FrameHeader& h = s.header;
  // A Layer III or MPEG-2 header with valid fields where the last frame ends
  // is a frame of another kind inside the stream; its bytes are passed over.
  const bool foreign = (h.id == 0 ? h.layer >= 1 && h.layer <= 3 : h.layer == 3) &&
                       h.bitrate_index != 15 && h.sampling_frequency != 3;
  if (foreign && sync_byte == c.previous_end) {
    Add(s.stats, VELM_FINDING_FOREIGN, 1, s.stats.frames_parsed, sync_byte);
    Push(s.stats, s.stats.frames_parsed, sync_byte, 1u << VELM_FINDING_FOREIGN);
  }
  if (sync_byte < c.pending_damage) c.pending_damage = sync_byte;
}

void CheckHeader(DecoderState& s, uint64_t sync_byte, uint64_t sync_bit, int16_t kbps,
                 uint64_t length) {
  StreamCheck& c = s.check;
  DecoderStats& st = s.stats;
  const FrameHeader& h = s.header;
  c.frame_open = true;
  c.frame_start = sync_byte;
  c.frame_start_bit = sync_bit;
  c.frame_findings = 0;
  c.scale_factor_63 = c.allocation = 0;
  c.codes = CodeFaults{};
  const bool free_format = h.bitrate_index == 0;
  c.frame_end = length > 0 ? sync_byte + length
                : free_format ? kUnknown
                              : sync_byte + HeaderLength(h, kbps);
  ++st.frames_parsed;
  const int16_t channels = h.mode == 3 ? 1 : 2;
  if (!c.have_first) {
    c.have_first = true;
    c.first_layer = h.layer;
    c.first_frequency = h.sampling_frequency;
    c.first_channels = channels;
  } else {
    if (h.layer != c.first_layer || h.sampling_frequency != c.first_frequency ||
        channels != c.first_channels)
      AddToFrame(s, VELM_FINDING_HEADER_CHANGE, 1);
    if (h.mode != c.previous_mode) AddToFrame(s, VELM_FINDING_MODE_CHANGE, 1);
    if (h.bitrate_index != c.previous_bitrate_index) AddToFrame(s, VELM_FINDING_BITRATE_CHANGE, 1);
  }
  c.previous_mode = h.mode;
  c.previous_bitrate_index = h.bitrate_index;
  if (h.crc_present == 1) ++st.crc_frames;
  if (h.padding_bit == 1) ++st.padded_frames;
  ++st.mode_frames[h.mode & 3];
  if (h.emphasis == 2) AddToFrame(s, VELM_FINDING_EMPHASIS, 1);
  if (free_format) AddToFrame(s, VELM_FINDING_FREE_FORMAT, 1);
  // Layer II leaves out 32, 48, 56 and 80 kbit/s for two channels (64 suits
  // every mode) and 224 to 384 kbit/s for one.
  if (h.layer == 2 && !free_format &&
      (channels == 2 ? kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80 : kbps >= 224))
    AddToFrame(s, VELM_FINDING_BITRATE_MODE, 1);
  c.frame_cut_off = c.frame_end != kUnknown && c.frame_end > c.data_end;
  if (c.frame_cut_off) {
    AddToFrame(s, VELM_FINDING_CUT_OFF, 1);
    Add(st, VELM_FINDING_DAMAGE_BYTES, static_cast<int64_t>(c.data_end - sync_byte),
        st.frames_parsed - 1, sync_byte);
    c.frame_findings |= 1u << VELM_FINDING_DAMAGE_BYTES;
  }
}

void CheckSideInfo(DecoderState& s) {
  StreamCheck& c = s.check;
  const FrameInfo& info = s.info;
  const SideInfo& side = s.side;
  const int channels = info.channels == 1 ? 1 : 2;
  if (s.header.layer == 1) {
    const int bound = JointBound(info, 32);
    for (int sb = 0; sb < 32; ++sb) {
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch)
        if (side.allocation[ch][sb] == 15) ++c.allocation;
      for (int ch = 0; ch < channels; ++ch)
        if (side.allocation[ch][sb] != 0 && side.scf_index[ch][0][sb] == 63) ++c.scale_factor_63;
    }
    return;
  }
  const int limit = CodedSubbands(info);
  const int bound = JointBound(info, static_cast<int16_t>(limit));
  // The parts whose index was read, by scfsi; the others repeat one of them.
  static const bool kRead[4][3] = {
      {true, true, true}, {true, false, true}, {true, false, false}, {true, true, false}};
  for (int sb = 0; sb < limit; ++sb) {
    for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
      const int a = side.allocation[ch][sb];
      if (a != 0 && (a > 15 || info.alloc->cell[sb][a].step_count <= 0)) ++c.allocation;
    }
    for (int ch = 0; ch < channels; ++ch) {
      if (side.allocation[ch][sb] == 0) continue;
      for (int p = 0; p < 3; ++p)
        if (kRead[side.scfsi[ch][sb] & 3][p] && side.scf_index[ch][p][sb] == 63) ++c.scale_factor_63;
    }
  }
}

void CheckFrameEnd(DecoderState& s, bool replaced, uint64_t end_bit) {
  StreamCheck& c = s.check;
  DecoderStats& st = s.stats;
  if (!c.frame_open) return;
  c.frame_open = false;
  bool whole = false;
  if (c.frame_cut_off) {
    // Counted at the header: a cut-off frame is damage, its fields are not read as such.
  } else if (replaced) {
    AddToFrame(s, VELM_FINDING_CRC, 1);
  } else {
    AddToFrame(s, VELM_FINDING_SCALE_FACTOR_63, c.scale_factor_63);
    AddToFrame(s, VELM_FINDING_ALLOCATION, c.allocation);
    AddToFrame(s, VELM_FINDING_ALL_ONES, c.codes.all_ones);
    AddToFrame(s, VELM_FINDING_GROUPED, c.codes.grouped);
    const bool overrun =
        c.frame_end != kUnknown && end_bit - c.frame_start_bit > (c.frame_end - c.frame_start) * 8;
    AddToFrame(s, VELM_FINDING_OVERRUN, overrun ? 1 : 0);
    whole = !overrun;
  }
  if (!c.frame_cut_off && c.frame_end != kUnknown && s.header.bitrate_index != 0) {
    ++st.nominal_frames;
    st.nominal_frame_bytes += static_cast<int64_t>(c.frame_end - c.frame_start);
  }
  if (c.frame_findings != 0) Push(st, st.frames_parsed - 1, c.frame_start, c.frame_findings);
  c.previous_end = c.frame_cut_off ? kUnknown : c.frame_end;
  c.previous_fill = whole;
}

void CheckFieldsPastData(DecoderState& s) {
  StreamCheck& c = s.check;
  if (!c.frame_open) return;
  // A frame the data ends inside was counted at its header; one whose
  // length ends within the data has fields that run past that length.
  if (!c.frame_cut_off) {
    AddToFrame(s, VELM_FINDING_OVERRUN, 1);
    c.frame_cut_off = true;
  }
  c.frame_end = kUnknown;
  CheckFrameEnd(s, true, 0);
}

void CheckStreamEnd(DecoderState& s, uint64_t from, uint64_t to) {
  StreamCheck& c = s.check;
  to = std::min(to, c.data_end);
  if (c.pending_damage < from) from = c.pending_damage;
  c.pending_damage = kUnknown;
  if (to <= from) return;
  const uint64_t frame_part_end = std::min(to, std::max(from, c.previous_end));
  if (c.previous_fill) s.stats.fill_bytes += static_cast<int64_t>(frame_part_end - from);
  // Zero bytes that end the stream after its last frame are fill.
  if (c.have_first && AllZero(s, frame_part_end, to))
    s.stats.fill_bytes += static_cast<int64_t>(to - frame_part_end);
  else
    AddDamage(s, frame_part_end, to);
}
