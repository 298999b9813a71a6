#include "plugin_encoder/option_word.h"

#include "velm_filter.h"

int16_t ApplyOptionWord(int32_t sample_rate, int16_t bits_per_sample, int16_t channels,
                        int32_t data_size, uint32_t option_word, FrameHeader& header,
                        StreamSettings& settings) {
  if (sample_rate != 32000 && sample_rate != 44100 && sample_rate != 48000) return 0;
  if (option_word == 0) option_word = VELM_OPT_DEFAULT;
  const int16_t bitrate_index = static_cast<int16_t>(VelmOptionBitrateIndex(option_word));
  // Free format has no frame length to encode to, and index 15 is forbidden
  // (it has no bitrate and would index past the bitrate table).
  if (bitrate_index == 0 || bitrate_index == 15) return 0;

  FrameHeader h{};
  StreamSettings s{};
  s.eight_bit_input = bits_per_sample == 8 ? 1 : 0;
  if (s.eight_bit_input) {
    s.host_block_size = 4096;
    s.total_samples = data_size;
  } else {
    s.host_block_size = 8192;
    s.total_samples = data_size / 2;
  }

  h.id = 1;
  h.sampling_frequency = sample_rate <= 32075 ? 2 : (sample_rate <= 44100 ? 0 : 1);
  h.layer = (option_word & VELM_OPT_LAYER1) ? 1 : 2;
  h.emphasis = (option_word & VELM_OPT_EMPHASIS_50_15) ? 1
               : (option_word & VELM_OPT_EMPHASIS_CCITT) ? 3
                                                        : 0;
  if (channels == 2) {
    h.mode = (option_word & VELM_OPT_JOINT_STEREO) ? 1 : 0;
  } else {
    h.mode = 3;
  }
  h.mode_extension = 0;
  h.bitrate_index = bitrate_index;
  h.private_bit = 0;
  h.crc_present = (option_word & VELM_OPT_CRC) ? 1 : 0;
  h.copyright = (option_word & VELM_OPT_COPYRIGHT) ? 1 : 0;
  h.original = (option_word & VELM_OPT_ORIGINAL) ? 1 : 0;
  h.padding_bit = 0;
  s.model = (option_word & VELM_OPT_MODEL1) ? 1 : 2;

  if (h.layer == 1) {
    s.bits_per_slot = 32;
    s.frame_samples = 384;
  } else {
    s.bits_per_slot = 8;
    s.frame_samples = 1152;
  }
  // Both quotients first, then the product: the padding pattern of a whole
  // output follows these roundings.
  const double slots_per_kbit = static_cast<double>(bitrate_kbps[h.layer][bitrate_index]) /
                                static_cast<double>(s.bits_per_slot);
  const double frame_ms = static_cast<double>(s.frame_samples) / sample_rate_khz[h.sampling_frequency];
  s.mean_slots = slots_per_kbit * frame_ms;
  s.whole_slots = static_cast<int16_t>(s.mean_slots);
  s.slot_fraction = s.mean_slots - s.whole_slots;
  s.slot_lag = -s.slot_fraction;

  // Layer I stereo (not joint) at 32 kbit/s and 44.1/48 kHz: header, CRC
  // and the 2 x 32 allocation fields alone exceed the frame.
  if (h.layer == 1 && h.mode == 0 &&
      static_cast<int32_t>(s.whole_slots) * s.bits_per_slot < 32 + 16 * h.crc_present + 4 * 32 * 2)
    return 0;

  header = h;
  settings = s;
  return 1;
}
