// Psychoacoustic models: the signal-to-mask ratio of each subband (dB) that
// steers the bit allocation, by model 1 or model 2.
#pragma once

#include <cstdint>

#include "common/frame_header.h"

// Model 1. pcm_frame is the encoder's two rows of 1152 samples (Layer I
// reads samples 0..383 of each row); max_scale and smr are [channel][subband].
void ModelOneLayerI(const int16_t pcm_frame[2][1152], const double max_scale[2][32],
                    double smr[2][32], const FrameInfo& info);
void ModelOneLayerII(const int16_t pcm_frame[2][1152], const double max_scale[2][32],
                     double smr[2][32], const FrameInfo& info);

// Model 2, one channel per call. samples: the channel's row of pcm_frame;
// delay: the channel's 1056-sample delay_line; rate in Hz. For layer 1 or 2
// out[sb] receives the SMR of subband sb in dB; other layers leave it alone.
void PsychoModel2(const int16_t* samples, int16_t* delay, int16_t channel, int16_t layer,
                  double out[32], double rate);

// True when the data file holds, readable and whole, the tables that the
// model needs for the layer and the header's sampling_frequency code: model 1
// its band boundary and band tables, model 2 its absolute threshold table.
// Otherwise the reader has sent its message and the result is false. The
// open asks before it answers, so that an output never encodes without its
// model's thresholds.
bool PsychoTablesReadable(int16_t model, int16_t layer, int16_t sampling_frequency);

// Start-of-output and end-of-output steps of both models and the FFT:
// the start marks the models' per-output tables as not set up; the end
// releases the FFT work block.
void PsychoStartOutput();
void PsychoEndOutput();
