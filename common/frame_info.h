// Derivation of the stream parameters of a frame from its header, with the
// choice and loading of the Layer II allocation table.
#pragma once

#include <cstdint>

#include "common/frame_header.h"

void DeriveFrameInfo(FrameInfo& info);
int16_t PickAllocTable(FrameInfo& info);
// The Layer II allocation table, 0..3, that a frame's bitrate (kbit/s, all
// channels), its channel count and the header's sampling_frequency choose.
int16_t AllocTableNumber(int kbps, int channels, int16_t sampling_frequency);
// Frees the loaded allocation table and marks none loaded.
void ReleaseAllocTable(FrameInfo& info);
