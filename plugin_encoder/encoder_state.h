// Module state of SUBENC: the one output the library can have open, with
// everything the open allocates and the close releases. The library's other
// records, and which live per load and which per output, are listed in
// encoder_library.h.
#pragma once

#include <climits>
#include <cstdint>
#include <span>

#include "common/bit_stream.h"
#include "common/frame_header.h"
#include "encoder/analysis.h"
#include "encoder/encoder_types.h"
#include "platform/platform.h"
#include "plugin_encoder/option_word.h"

inline constexpr int32_t kStagingSize = 18000;   // bytes of 16-bit PCM awaiting frames
inline constexpr int32_t kStagingThreshold = 6000;  // encode only while this much is staged
inline constexpr int16_t kStreamBufferSize = 4096;
inline constexpr int kDelayLine = 1056;          // model 2's samples per channel

struct EncoderState {
  uint16_t open_handle;  // the FilterHandle of the open output, 0 when none is open
  int32_t* handle_data;  // locked handle block: the data size announced at the open, bytes

  StreamSettings settings;
  FrameHeader header;
  FrameInfo info;
  char output_name[PATH_MAX];  // any path the platform allows, never truncated
  BitStream stream;

  // Per-frame arrays.
  PcmFrame pcm_frame;
  Allocation allocation;
  ScaleIndex scf_index;
  JointScaleIndex j_scf_index;
  ScaleSelect scfsi;
  ChannelBands max_scale;
  ChannelBands smr;  // dB
  uint16_t crc_word;
  double model2_out[kSubbands];  // one channel's ratios from model 2, dB
  int16_t delay_line[2][kDelayLine];

  // Named buffers of the open output.
  SubbandSamples* sb_sample;
  JointSamples* j_sample;
  WindowedBlock* win_que;
  SubbandCodes* subband;
  const int16_t** win_buf;  // next sample of each channel's pcm_frame row

  // Staging of the host's PCM.
  uint16_t staging_block;  // global block handle, 0 when none
  uint8_t* staging;        // locked staging block, kStagingSize bytes
  int32_t staging_fill;    // byte offset where the next block goes
  int32_t staging_read;    // byte offset of the first sample no frame has taken
  // Sample words taken by frames, the padding of the last frame included:
  // 64 bits, as that padding takes an announced total near 2^31 past
  // INT32_MAX.
  int64_t samples_consumed;
  uint64_t bits_before_frame;  // BitsTransferred at the end of the previous frame
  int16_t available_bits;      // bits of the frame being encoded; after allocation, unused bits

  AnalysisBank analysis;  // filter bank tables (library lifetime) and per-output history
};

// The library's only instance.
EncoderState& ModuleEncoderState();
// Arranges for the library-lifetime tables to be freed at unload.
void KeepLibraryTablesUntilUnload();
// The library's ordinal table, made from its list of exports;
// FILTERGETOPTIONS finds its dialog procedure in it by ordinal 20.
std::span<const OrdinalEntry> EncoderOrdinals();
