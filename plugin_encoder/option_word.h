// The option word of the encoder and what it sets for one output: the
// frame header fields and the frame size in slots.
#pragma once

#include <cstdint>

#include "common/frame_header.h"

struct StreamSettings {
  int16_t eight_bit_input;   // 1: the host sends unsigned 8-bit samples
  int32_t total_samples;     // 16-bit sample words the output receives, all channels
  int32_t host_block_size;   // largest WRITEFILTEROUTPUT block, host bytes
  int16_t model;             // psychoacoustic model 1 or 2
  int32_t bits_per_slot;     // 32 (Layer I) or 8 (Layer II)
  int32_t frame_samples;     // samples per channel and frame: 384 or 1152
  double mean_slots;         // slots per frame on average
  int16_t whole_slots;       // slots of an unpadded frame
  double slot_fraction;      // mean_slots - whole_slots
  double slot_lag;           // running padding balance, starts at -slot_fraction
};

// 1 and the header and settings filled, or 0 (nothing filled) for a sample
// rate other than 32000/44100/48000, a bitrate index of 0 (free format) or
// 15 (forbidden), or a Layer I stereo frame too short for its fixed fields.
int16_t ApplyOptionWord(int32_t sample_rate, int16_t bits_per_sample, int16_t channels,
                        int32_t data_size, uint32_t option_word, FrameHeader& header,
                        StreamSettings& settings);
