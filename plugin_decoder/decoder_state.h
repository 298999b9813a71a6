// The module state of SUBDEC: everything of the one open input (and of the
// one raw output) in one record, plus the library-lifetime synthesis blocks.
#pragma once

#include <limits.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include <vector>

#include "common/bit_stream.h"
#include "common/frame_header.h"
#include "decoder/frame_parse.h"
#include "decoder/synthesis.h"
#include "platform/platform.h"
#include "plugin_decoder/stream_check.h"
#include "plugin_decoder/stream_probe.h"
#include "velm_filter.h"

inline constexpr int32_t kQueueBytes = 16384;
inline constexpr int16_t kStreamBufferBytes = 4096;
inline constexpr int32_t kReportedBufferBytes = 4096;
// One DecodeFrame appends at most two staging blocks (a frame after a full
// staging buffer, or a flush and a repeated frame), so it may only be called
// while the queue holds no more than this.
inline constexpr int32_t kQueueDecodeLimit = kQueueBytes - 2 * 2 * kStagingSamples;
// Samples of the largest frame: 12 granules x 3 slots x 32 x 2 channels.
inline constexpr int kFrameSamplesMax = 12 * 3 * 32 * 2;

// The input handle block (fields in the host's order, natural alignment).
struct InputHandleBlock {
  int16_t unused;           // neither written nor read by an input
  int32_t estimated_size;   // bytes of 16-bit PCM
  int32_t sample_rate;      // Hz
  uint32_t option_word;     // built from the first header
};
// The raw output handle block; data_size stands where an input's estimate does.
struct OutputHandleBlock {
  int16_t file;        // plain file handle, -1 once closed
  int32_t data_size;   // bytes announced by the host
};
static_assert(offsetof(InputHandleBlock, estimated_size) == offsetof(OutputHandleBlock, data_size));

struct DecoderState {
  // ---- the open input ---------------------------------------------------------
  uint16_t input_handle;      // handle given to the host, 0 when no input is open
  uint16_t pcm_queue_handle;  // movable block of kQueueBytes
  uint8_t* pcm_queue;         // locked while the input is open; queued bytes start at 0
  int32_t queue_fill;         // bytes queued
  int32_t frame_bytes;        // bytes the running DecodeFrame appended; after a read, its result
  PcmStage stage;             // staging buffer in front of the queue
  int16_t bad_frame_run;      // consecutive CRC failures, saturated at 2
  FrameHeader header;
  FrameInfo info;
  BitStream stream;
  char file_name[PATH_MAX];   // any name the platform can open, never truncated
  int32_t file_length;        // bytes, limited to INT32_MAX

  PcmSampleBlock* pcm_samp;   // "PCM Samp"
  SampleCodeBlock* sample_code;  // "Sample"
  FractionBlock* fraction;    // "fraction"
  SideInfo side;              // allocation, scfsi, scf_index of the frame
  LayerIIPlan plan;           // codeword layout and constants of a Layer II frame
  PartScales part_scales;     // the scale factors of a Layer II frame, looked up
  uint16_t crc_word;          // CRC word read from the frame

  int16_t mode;               // mode of the latest header
  int16_t channels;           // channels of the latest FrameInfo
  bool header_usable;         // the latest header was decodable (layer I/II, valid fields)
  bool table_missing;         // the latest frame was replaced: its allocation table is unreadable
  uint8_t unreadable_tables;  // bit n: Layer II allocation table n could not be read for this input
  bool stream_finished;       // the end has been reported (-1); later calls give 1

  // Samples of the last frame that decoded, interleaved as output, kept to
  // stand in for the first frame of a run of CRC failures.
  int16_t repeat_pcm[kFrameSamplesMax];
  int16_t repeat_slots;       // slots per granule (1 Layer I, 3 Layer II), 0 when none
  int16_t repeat_channels;

  uint64_t audio_end;         // stream byte after the audio: trailing tags or the end of the data
  StreamProbe probe;          // look-ahead on the input, opened when first needed
  bool confirm_first;         // the open's frame, if found after skipped bytes, needs its successor

  // Free format: the frame length learned from the distances between the
  // headers of a layer and sampling frequency.
  int16_t free_layer;         // layer of the learned length
  int16_t free_frequency;     // sampling_frequency of it
  int32_t free_length;        // bytes without the padding slot, 0 when none was learned
  int16_t free_kbps;          // the bitrate it gives
  int16_t first_kbps;         // bitrate of the first frame (learned one for free format)

  DecoderStats stats;
  StreamCheck check;          // bookkeeping of the findings in stats

  // ---- the raw outputs ----------------------------------------------------------
  std::vector<uint16_t> output_handles;  // every raw output open now, any number of them

  // ---- library lifetime ---------------------------------------------------------
  SynthesisBank synthesis;
};

// The one state of this library.
DecoderState& ModuleDecoderState();
// The library's ordinal table, made from its list of exports.
std::span<const OrdinalEntry> DecoderOrdinals();

// Opens an input with the data file at data_path; the export passes the path
// beside the library. Result and outputs as OPENFILTERINPUT.
uint16_t OpenDecoderInput(DecoderState& state, const char* file_name, const std::string& data_path,
                          int32_t* sample_rate, int16_t* bits_per_sample, int16_t* channels,
                          int32_t* buffer_size);
// Releases everything an open (or a failed open) took, except the library's
// synthesis blocks.
void ReleaseDecoderInput(DecoderState& state);
// Delivers up to byte_count bytes of PCM (READFILTERINPUT for the open input).
int32_t ReadDecoderInput(DecoderState& state, uint8_t* destination, int32_t byte_count);

// Decodes at most one frame into the queue: 0 a header was handled, 1 the
// stream had already ended, -1 the sync search met the end.
int16_t DecodeFrame(DecoderState& state);
// Emits one frame's worth of substitute samples for a frame whose CRC failed.
void ConcealBadFrame(DecoderState& state, uint8_t* queue_position);

// Option word of a first header (bit values of the encoder's option word).
uint32_t BuildOptionWord(const FrameHeader& header);
// Estimated decoded size: (L / B) x 1.03 x R x C x 2.0 with B = kbps x 128,
// limited to INT32_MAX; 0 when the bitrate is 0.
int32_t EstimateDecodedSize(int32_t file_length, int16_t kbps, int32_t sample_rate,
                            int16_t channels);
// The options text of an input; kbps is the bitrate to report (from the
// tables, or the derived one of a free-format stream). Writes at most
// capacity bytes, terminated.
void BuildOptionsText(uint32_t option_word, int32_t sample_rate, int16_t kbps, char* text,
                      size_t capacity);
// Bitrate (kbit/s) of a free-format frame of the given layer and sampling
// frequency whose frame is frame_bytes long without its padding slot: a
// tabled bitrate that gives that length, else the smallest whole one.
int16_t FreeFormatKbps(int16_t layer, int16_t sampling_frequency, int32_t frame_bytes);
// Frame length, without the padding slot, of the free-format stream whose
// header starts data[0], learned from the distances between the following
// headers of the same stream (sync, id, layer, free format, sampling
// frequency): the first distance that the next distance agrees with, a
// padded frame being one slot longer. When the data ends with data[size - 1]
// (data_ends) and holds just one more header, its one distance counts if the
// second frame ends within 4 bytes of the end. 0 when nothing agrees.
int32_t FreeFormatFrameLength(const uint8_t* data, size_t size, bool data_ends);
