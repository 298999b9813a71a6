// Derivation of the stream parameters of a frame from its header, with the
// choice and loading of the Layer II allocation table.
#pragma once

#include <cstdint>

#include "common/frame_header.h"

void DeriveFrameInfo(FrameInfo& info);
int16_t PickAllocTable(FrameInfo& info);
// Frees the loaded allocation table and marks none loaded.
void ReleaseAllocTable(FrameInfo& info);
