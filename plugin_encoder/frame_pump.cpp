// WRITEFILTEROUTPUT: stages the host's PCM and encodes every whole frame it
// can, in the stage order of each layer.
#include <cstring>

#include "common/crc.h"
#include "encoder/analysis.h"
#include "encoder/bit_allocation.h"
#include "encoder/bit_packer.h"
#include "encoder/frame_writer.h"
#include "encoder/scale_factors.h"
#include "platform/platform.h"
#include "plugin_encoder/encoder_state.h"
#include "psycho/psycho.h"
#include "velm_filter.h"
#include "plugin_encoder/messages.h"

namespace {

void RunModel(EncoderState& state) {
  const FrameInfo& info = state.info;
  if (state.settings.model == 1) {
    if (state.header.layer == 1)
      ModelOneLayerI(state.pcm_frame, state.max_scale, state.smr, info);
    else
      ModelOneLayerII(state.pcm_frame, state.max_scale, state.smr, info);
    return;
  }
  const double rate = sample_rate_khz[state.header.sampling_frequency] * 1000.0;
  for (int16_t ch = 0; ch < info.channels; ++ch) {
    PsychoModel2(state.pcm_frame[ch], state.delay_line[ch], ch, state.header.layer,
                 state.model2_out, rate);
    std::memcpy(state.smr[ch], state.model2_out, sizeof state.model2_out);
  }
}

void EncodeFrameI(EncoderState& state) {
  FrameInfo& info = state.info;
  SubbandSamples& sb_sample = *state.sb_sample;
  WindowedBlock& win_que = *state.win_que;
  // Win_que keeps each channel's windowed values of the frame's last block,
  // as after the blocks one by one; the earlier blocks' are read by nothing.
  for (int s = 0; s < kBlocks; ++s) {
    const bool last = s == kBlocks - 1;
    if (info.channels == 2) {
      AnalyseBlockPair(state.analysis, state.win_buf, last ? &win_que : nullptr, sb_sample[0][0][s],
                       sb_sample[1][0][s]);
      continue;
    }
    AnalyseBlock(state.analysis, &state.win_buf[0], last ? win_que[0] : nullptr, 0,
                 sb_sample[0][0][s]);
  }
  ComputeScaleFactorsI(sb_sample, state.scf_index, info.channels);
  if (info.actual_mode == 1) {
    CombineStereoI(sb_sample, *state.j_sample);
    ComputeScaleFactorsI(state.j_sample, &state.j_scf_index, 1);
  }
  MaxScaleValuesI(state.scf_index, info, state.max_scale);
  RunModel(state);
  MainAllocationI(state.smr, state.allocation, state.available_bits, info);
  if (state.header.crc_present) LayerICrc(info, state.allocation, state.crc_word);
  WriteHeader(state.stream, info);
  if (state.header.crc_present) WriteCrcWord(state.stream, state.crc_word);
  WriteAllocationI(state.stream, state.allocation, info);
  WriteScaleFactorsI(state.stream, state.scf_index, state.allocation, info);
  QuantiseI(state.scf_index, sb_sample, state.j_scf_index, *state.j_sample, state.allocation,
            *state.subband, info);
  WriteSamplesI(state.stream, *state.subband, state.allocation, info);
}

void EncodeFrameII(EncoderState& state) {
  FrameInfo& info = state.info;
  SubbandSamples& sb_sample = *state.sb_sample;
  WindowedBlock& win_que = *state.win_que;
  for (int p = 0; p < kParts; ++p)
    for (int s = 0; s < kBlocks; ++s) {
      const bool last = p == kParts - 1 && s == kBlocks - 1;
      if (info.channels == 2) {
        AnalyseBlockPair(state.analysis, state.win_buf, last ? &win_que : nullptr,
                         sb_sample[0][p][s], sb_sample[1][p][s]);
        continue;
      }
      AnalyseBlock(state.analysis, &state.win_buf[0], last ? win_que[0] : nullptr, 0,
                   sb_sample[0][p][s]);
    }
  ComputeScaleFactorsII(sb_sample, state.scf_index, info.channels, info.sblimit);
  MaxScaleValuesII(state.scf_index, info, state.max_scale);
  if (info.actual_mode == 1) {
    CombineStereoII(sb_sample, *state.j_sample, info.sblimit);
    ComputeScaleFactorsII(state.j_sample, &state.j_scf_index, 1, info.sblimit);
  }
  RunModel(state);
  SelectScfsi(state.scf_index, state.scfsi, info);
  MainAllocationII(state.smr, state.scfsi, state.allocation, state.available_bits, info);
  if (state.header.crc_present) LayerIICrc(info, state.allocation, state.scfsi, state.crc_word);
  WriteHeader(state.stream, info);
  if (state.header.crc_present) WriteCrcWord(state.stream, state.crc_word);
  WriteAllocationII(state.stream, state.allocation, info);
  WriteScaleFactorsII(state.stream, state.allocation, state.scfsi, state.scf_index, info);
  QuantiseII(state.scf_index, sb_sample, state.j_scf_index, *state.j_sample, state.allocation,
             *state.subband, info);
  WriteSamplesII(state.stream, *state.subband, state.allocation, info);
}

// Encodes frames while enough is staged (all of it in the last call);
// returns the bytes of 16-bit samples the frames took.
uint32_t FrameLoop(EncoderState& state, bool last_call) {
  StreamSettings& settings = state.settings;
  uint32_t total = 0;
  while (state.samples_consumed < settings.total_samples) {
    if (state.staging_read >= state.staging_fill) break;
    const int32_t unread = state.staging_fill - state.staging_read;
    if (unread < kStagingThreshold && !last_call) {
      std::memmove(state.staging, state.staging + state.staging_read, static_cast<size_t>(unread));
      state.staging_fill -= state.staging_read;
      state.staging_read = 0;
      break;
    }
    const int32_t n =
        FetchFrame(state.analysis, state.staging + state.staging_read, state.pcm_frame,
                   settings.total_samples, unread / 2, state.info.channels, state.header.layer);
    state.samples_consumed += n;
    if (n == 0) break;
    total += 2u * static_cast<uint32_t>(n);
    state.staging_read += 2 * n;

    state.win_buf[0] = state.pcm_frame[0];
    state.win_buf[1] = state.pcm_frame[1];

    if (settings.slot_fraction != 0.0) {
      if (settings.slot_fraction - 1.0 >= settings.slot_lag) {
        state.header.padding_bit = 1;
        settings.slot_lag = (1.0 - settings.slot_fraction) + settings.slot_lag;
      } else {
        state.header.padding_bit = 0;
        settings.slot_lag = settings.slot_lag - settings.slot_fraction;
      }
    }
    state.available_bits = static_cast<int16_t>((settings.whole_slots + state.header.padding_bit) *
                                                settings.bits_per_slot);

    if (state.header.layer == 1)
      EncodeFrameI(state);
    else
      EncodeFrameII(state);
    // The unused bits as zeros.
    {
      BitPacker out(state.stream);
      for (int left = state.available_bits; left > 0; left -= 16) out.Put(0, left < 16 ? left : 16);
    }

    const uint32_t sent = static_cast<uint32_t>(BitsTransferred(state.stream) - state.bits_before_frame);
    const uint32_t slot = static_cast<uint32_t>(settings.bits_per_slot);
    if (sent % slot != 0)
      DebugFormat(MessageText(SubencMessage::kFrameLength), static_cast<long>(sent),
                  static_cast<long>(sent / slot), static_cast<long>(sent % slot));
    state.bits_before_frame += sent;
  }
  return total;
}

// Stages one piece of at most host_block_size host bytes and encodes.
uint32_t WritePiece(EncoderState& state, const uint8_t* data, int32_t host_bytes) {
  const StreamSettings& settings = state.settings;
  const bool eight_bit = settings.eight_bit_input == 1;
  const int32_t count = eight_bit ? 2 * host_bytes : host_bytes;
  // The byte counts are added before halving, so that two odd counts of
  // 16-bit input still reach the announced total.
  const bool last_call =
      (state.staging_fill - state.staging_read + count) / 2 + state.samples_consumed >=
      static_cast<int64_t>(settings.total_samples);
  // Once the announced total is taken, later data cannot reach a frame.
  if (state.samples_consumed >= settings.total_samples) return 0;

  if (state.staging_fill + count > kStagingSize && state.staging_read > 0) {
    // The last frame's padding may take staging_read past staging_fill:
    // then nothing is unread.
    const int32_t unread =
        state.staging_read < state.staging_fill ? state.staging_fill - state.staging_read : 0;
    if (unread > 0)
      std::memmove(state.staging, state.staging + state.staging_read, static_cast<size_t>(unread));
    state.staging_fill = unread;
    state.staging_read = 0;
  }
  if (state.staging_fill + count > kStagingSize) return 0;  // cannot happen with pieces of 8192

  uint8_t* at = state.staging + state.staging_fill;
  if (eight_bit) {
    // Unsigned 8-bit u becomes (u - 128) * 256: low byte 0, high byte u + 128.
    for (int32_t i = 0; i < host_bytes; ++i) {
      at[2 * i] = 0;
      at[2 * i + 1] = static_cast<uint8_t>(data[i] + 128);
    }
  } else {
    if (count > 0) std::memcpy(at, data, static_cast<size_t>(count));
  }
  state.staging_fill += count;

  const uint32_t total = FrameLoop(state, last_call);
  return eight_bit ? total >> 1 : total;
}

}  // namespace

extern "C" VELM_EXPORT int32_t WRITEFILTEROUTPUT(uint16_t handle, const void* data,
                                                 int32_t byte_count) {
  EncoderState& state = ModuleEncoderState();
  // Null, stale and unknown handles are all "no output".
  if (handle == 0 || handle != state.open_handle) return 0;
  if (byte_count < 0 || (data == nullptr && byte_count > 0)) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const int32_t piece_limit = state.settings.host_block_size;
  uint32_t result = 0;
  // A block above the reported size goes through in pieces of that size:
  // the same frames, and the sum of the pieces' results.
  int32_t offset = 0;
  do {
    const int32_t piece = byte_count - offset < piece_limit ? byte_count - offset : piece_limit;
    result += WritePiece(state, bytes + offset, piece);
    offset += piece;
  } while (offset < byte_count);
  return static_cast<int32_t>(result);
}
