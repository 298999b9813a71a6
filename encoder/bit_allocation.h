// Bit allocation: chooses stereo or joint stereo (and the bound) for a frame
// and hands out quantiser steps greedily to the channel and subband with the
// worst mask-to-noise ratio until no further step fits in the frame.
#pragma once

#include <cstdint>

#include "common/frame_header.h"
#include "encoder/encoder_types.h"

// Signal-to-noise ratios in dB: Layer II by quantiser class + 1 (entry 0 is
// no allocation), Layer I by allocation code 0..14.
extern const double snr_table[18];
extern const double snr_table_i[15];

// Bits a frame would need to bring every smr below the quantisation noise.
int16_t RequiredBitsI(const ChannelBands& smr, const FrameInfo& info);
int16_t RequiredBitsII(const ChannelBands& smr, const ScaleSelect& scfsi, const FrameInfo& info);

// Header, CRC word and allocation fields of the shortest frame the output
// can send: at the smallest joint-stereo bound for a joint-stereo output,
// else at info.js_bound. A frame of fewer bits cannot be written whole.
int16_t SmallestFixedBits(const FrameInfo& info);

// Fill allocation and leave the unused bits in available_bits; the result
// counts the channel-subband pairs left with a negative mask-to-noise ratio.
int16_t DistributeBitsI(const ChannelBands& smr, Allocation& allocation, int16_t& available_bits,
                        const FrameInfo& info);
// The same searches step by step from the start: the plain paths, which
// DistributeBitsI's and DistributeBitsII's shortcuts match bit for bit.
int16_t DistributeBitsIPlain(const ChannelBands& smr, Allocation& allocation,
                             int16_t& available_bits, const FrameInfo& info);
int16_t DistributeBitsII(const ChannelBands& smr, const ScaleSelect& scfsi, Allocation& allocation,
                         int16_t& available_bits, const FrameInfo& info);

// May set header mode / mode_extension and info.js_bound for this frame.
int16_t DistributeBitsIIPlain(const ChannelBands& smr, const ScaleSelect& scfsi,
                              Allocation& allocation, int16_t& available_bits,
                              const FrameInfo& info);

void MainAllocationI(const ChannelBands& smr, Allocation& allocation, int16_t& available_bits,
                     FrameInfo& info);
void MainAllocationII(const ChannelBands& smr, const ScaleSelect& scfsi, Allocation& allocation,
                      int16_t& available_bits, FrameInfo& info);
