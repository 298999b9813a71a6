// Layer II requantisation and rescaling as two separate steps, the plain
// form that the decoder's fused RequantizeRescaleII must match value for
// value.
#pragma once

#include <cstdint>

#include "common/frame_info.h"
#include "decoder/frame_parse.h"

// fraction[ch][s][sb] = C * (f + D) of each code, f = the code with its top
// bit inverted as the sign over h; 0.0 for subbands not coded.
void RequantizeII(const SampleCodeBlock& codes, const int16_t allocation[2][32],
                  FractionBlock& fraction, const FrameInfo& info);
// Multiplies the coded subbands by the scale factor of part (granule / 4).
void RescaleII(FractionBlock& fraction, const int16_t scf_index[2][3][32], const FrameInfo& info,
               int16_t part);
