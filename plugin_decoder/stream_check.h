// What the frames of an input carry, counted into the findings of
// DecoderStats as the driver reads each field: damage apart from frame-end
// fill, fields the frame syntax does not allow, headers that contradict the
// stream, and notes. Counting never changes what is decoded.
#pragma once

#include <cstdint>

#include "common/frame_header.h"
#include "decoder/frame_parse.h"
#include "velm_filter.h"

struct DecoderState;

// The check's own bookkeeping in the DecoderState.
struct StreamCheck {
  uint64_t data_end;        // first stream byte after the audio (tags or the end)
  // The frame being read.
  uint64_t frame_start;     // stream byte of its header
  uint64_t frame_start_bit; // stream bit of its header
  uint64_t frame_end;       // byte after it by the header's length; UINT64_MAX when unknown
  bool frame_open;          // a usable header was read and its frame is not yet finished
  bool frame_cut_off;       // the data ends inside it
  uint32_t frame_findings;  // VELM_FINDING_ bits met in it so far
  int64_t scale_factor_63, allocation;  // of the frame, until its CRC is known
  CodeFaults codes;         // sample codes of the frame, counted by the readers
  // The stream so far.
  uint64_t previous_end;    // byte after the last frame, UINT64_MAX when unknown
  uint64_t pending_damage;  // first byte of unusable headers not yet passed over, or UINT64_MAX
  bool previous_fill;       // the bytes up to previous_end are fill (frame read whole)
  bool have_first;
  int16_t first_layer, first_frequency, first_channels;
  int16_t previous_mode, previous_bitrate_index;
};

// Leading ID3v2 tags of leading_bytes; trailing tags from tag_start to the
// stream's end stream_size; tail holds the stream's last tail_size bytes.
void CheckTags(DecoderState& s, uint64_t leading_bytes, uint64_t tag_start, uint64_t stream_size,
               const uint8_t* tail, size_t tail_size);
// Stream bytes [from, to) that the sync search passed over.
void CheckSkipped(DecoderState& s, uint64_t from, uint64_t to);
// A header at sync_byte that cannot be decoded.
void CheckUnusableHeader(DecoderState& s, uint64_t sync_byte);
// A usable header at sync_byte (bit sync_bit) of bitrate kbps (learned for
// free format) and length bytes (padding included; 0 when not known).
void CheckHeader(DecoderState& s, uint64_t sync_byte, uint64_t sync_bit, int16_t kbps,
                 uint64_t length);
// The side information that the driver has read into s.side.
void CheckSideInfo(DecoderState& s);
// The frame is finished at stream bit end_bit: replaced after a failed CRC, or decoded.
void CheckFrameEnd(DecoderState& s, bool replaced, uint64_t end_bit);
// The frame's fields run past the end of the data: it is replaced, and the
// rest of the data is passed over as its own.
void CheckFieldsPastData(DecoderState& s);
// The sync search met the end after passing over bytes [from, to).
void CheckStreamEnd(DecoderState& s, uint64_t from, uint64_t to);
