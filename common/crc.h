// CRC-16 of ISO/IEC 11172-3 (x^16 + x^15 + x^2 + 1, MSB first) over the
// protected header bits and side information of a Layer I/II frame.
#pragma once

#include <cstdint>

#include "common/frame_header.h"

void CrcUpdate(uint16_t value, int16_t count, uint16_t& crc);
void LayerICrc(const FrameInfo& info, const int16_t allocation[2][32], uint16_t& crc);
void LayerIICrc(const FrameInfo& info, const int16_t allocation[2][32], const int16_t scfsi[2][32],
                uint16_t& crc);
