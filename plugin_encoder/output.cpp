// OPENFILTEROUTPUT and CLOSEFILTEROUTPUT: one output's whole lifetime. The
// open takes everything the output needs before it answers, and gives it all
// back when any part cannot be had, so a handle always means a working output.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/frame_info.h"
#include "common/named_buffer.h"
#include "common/table_file.h"
#include "encoder/analysis.h"
#include "encoder/bit_allocation.h"
#include "platform/platform.h"
#include "plugin_encoder/encoder_state.h"
#include "psycho/psycho.h"
#include "velm_filter.h"
#include "plugin_encoder/messages.h"

namespace {

// Start of an output, in the order of the stages that keep per-output state:
// staging, filter bank, psychoacoustic models.
bool StartOutput(EncoderState& state) {
  state.staging_block = GlobalBlockAlloc(kGlobalMoveable, kStagingSize);
  if (state.staging_block == 0) return false;
  state.staging = static_cast<uint8_t*>(GlobalBlockLock(state.staging_block));
  if (state.staging == nullptr) return false;
  state.staging_fill = 0;
  state.staging_read = 0;
  state.samples_consumed = 0;
  state.bits_before_frame = 0;
  state.available_bits = 0;
  AnalysisStartOutput(state.analysis);
  PsychoStartOutput();
  return true;
}

void EndOutput(EncoderState& state) {
  if (state.staging_block != 0) {
    GlobalBlockUnlock(state.staging_block);
    GlobalBlockFree(state.staging_block);
  }
  state.staging_block = 0;
  state.staging = nullptr;
  PsychoEndOutput();
}

void FreeNamedBuffers(EncoderState& state) {
  FreeBuffer(state.sb_sample);
  FreeBuffer(state.j_sample);
  FreeBuffer(state.win_que);
  FreeBuffer(state.subband);
  FreeBuffer(state.win_buf);
}

void FreeHandle(EncoderState& state) {
  if (state.open_handle != 0) {
    GlobalBlockUnlock(state.open_handle);
    GlobalBlockFree(state.open_handle);
  }
  state.open_handle = 0;
  state.handle_data = nullptr;
}

// Gives back what a failed open took; started: the start-of-output step
// has run (wholly or in part).
uint16_t FailOpen(EncoderState& state, bool started) {
  FreeNamedBuffers(state);
  ReleaseAllocTable(state.info);
  FreeHandle(state);
  if (started) EndOutput(state);
  return 0;
}

}  // namespace

extern "C" {

VELM_EXPORT uint16_t OPENFILTEROUTPUT(const char* file_name, int32_t sample_rate,
                                      int16_t bits_per_sample, int16_t channels, int32_t data_size,
                                      int32_t* buffer_size, uint32_t option_word) {
  EncoderState& state = ModuleEncoderState();
  // One output at a time: a second open would lose the first one's stream.
  if (state.open_handle != 0) return 0;
  if (file_name == nullptr) return 0;

  if (ApplyOptionWord(sample_rate, bits_per_sample, channels, data_size, option_word,
                      state.header, state.settings) == 0)
    return 0;
  // A name is used whole or not at all: a shortened name is another path.
  if (std::strlen(file_name) >= sizeof state.output_name) return 0;

  const std::string table_path = ModuleDataFilePath();
  if (table_path.empty() || LoadTableIndex(table_path.c_str()) != 0) {
    DebugFormat(MessageText(SubencMessage::kCannotOpenData), table_path.c_str());
    return 0;
  }

  const uint16_t handle = GlobalBlockAlloc(kGlobalMoveable | kGlobalShare, 4);
  if (handle == 0) return 0;
  state.open_handle = handle;
  state.handle_data = static_cast<int32_t*>(GlobalBlockLock(handle));
  if (state.handle_data == nullptr) return FailOpen(state, false);
  *state.handle_data = data_size;
  if (buffer_size != nullptr) *buffer_size = state.settings.host_block_size;

  std::memcpy(state.output_name, file_name, std::strlen(file_name) + 1);

  state.sb_sample = static_cast<SubbandSamples*>(AllocBuffer(sizeof(SubbandSamples), "sb_sample"));
  state.j_sample = static_cast<JointSamples*>(AllocBuffer(sizeof(JointSamples), "j_sample"));
  state.win_que = static_cast<WindowedBlock*>(AllocBuffer(sizeof(WindowedBlock), "Win_que"));
  state.subband = static_cast<SubbandCodes*>(AllocBuffer(sizeof(SubbandCodes), "subband"));
  state.win_buf = static_cast<const int16_t**>(AllocBuffer(2 * sizeof(int16_t*), "win_buf"));
  if (state.sb_sample == nullptr || state.j_sample == nullptr || state.win_que == nullptr ||
      state.subband == nullptr || state.win_buf == nullptr)
    return FailOpen(state, false);

  std::memset(state.pcm_frame, 0, sizeof state.pcm_frame);
  std::memset(state.allocation, 0, sizeof state.allocation);
  std::memset(state.scf_index, 0, sizeof state.scf_index);
  std::memset(state.j_scf_index, 0, sizeof state.j_scf_index);
  std::memset(state.scfsi, 0, sizeof state.scfsi);
  std::memset(state.smr, 0, sizeof state.smr);
  std::memset(state.max_scale, 0, sizeof state.max_scale);
  std::memset(state.model2_out, 0, sizeof state.model2_out);
  std::memset(state.delay_line, 0, sizeof state.delay_line);
  state.crc_word = 0;

  state.info = FrameInfo{};
  state.info.header = &state.header;
  state.info.table_number = -1;
  state.info.alloc = nullptr;
  DeriveFrameInfo(state.info);
  // Layer II without its allocation table would code nothing (the reader
  // has reported it); refuse rather than write silent frames.
  if (state.header.layer == 2 && (state.info.sblimit < 0 || state.info.alloc == nullptr))
    return FailOpen(state, false);
  // Likewise without the whole analysis window (its reader has reported it).
  KeepLibraryTablesUntilUnload();
  if (!PrepareAnalysis(state.analysis)) return FailOpen(state, false);
  // And without the chosen model's tables for this layer and rate, which
  // would leave every ratio at 0 dB (the reader has reported which).
  if (!PsychoTablesReadable(state.settings.model, state.header.layer,
                            state.header.sampling_frequency))
    return FailOpen(state, false);
  // Every frame must hold its header, CRC word and allocation fields in
  // whatever stereo coding it takes; an unpadded frame shorter than that
  // would be sent longer than its slots.
  if (SmallestFixedBits(state.info) >
      static_cast<int32_t>(state.settings.whole_slots) * state.settings.bits_per_slot)
    return FailOpen(state, false);

  if (!StartOutput(state)) return FailOpen(state, true);
  // The file is created last, once everything else is had, so that a
  // refused open leaves an existing file of that name as it was (the stream
  // takes its buffer before it creates the file).
  BitStreamCreate(state.stream, state.output_name, kStreamBufferSize);
  if (!BitStreamUsable(state.stream)) return FailOpen(state, true);
  return handle;
}

VELM_EXPORT void CLOSEFILTEROUTPUT(uint16_t handle) {
  EncoderState& state = ModuleEncoderState();
  // Null, stale and unknown handles alike: nothing is open under them.
  if (handle == 0 || handle != state.open_handle) return;
  BitStreamFinish(state.stream);
  FreeNamedBuffers(state);
  ReleaseAllocTable(state.info);
  FreeHandle(state);
  EndOutput(state);
}

}  // extern "C"
