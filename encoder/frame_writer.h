// Quantisation of the subband samples and the Layer I / Layer II frame
// syntax of ISO/IEC 11172-3: header, CRC word, allocation, scale factor
// selection, scale factors and sample codes.
#pragma once

#include <cstdint>

#include "common/bit_stream.h"
#include "common/frame_header.h"
#include "encoder/encoder_types.h"

// Layer II quantiser coefficients A and B by quantiser class 0..16, and the
// Layer I pair by allocation code 1..14 (entry 0 unused), as printed.
extern const double quant_a[17];
extern const double quant_b[17];
extern const double quant_a_i[15];
extern const double quant_b_i[15];

void WriteHeader(BitStream& stream, const FrameInfo& info);
void WriteCrcWord(BitStream& stream, uint16_t crc_word);
void WriteAllocationI(BitStream& stream, const Allocation& allocation, const FrameInfo& info);
void WriteAllocationII(BitStream& stream, const Allocation& allocation, const FrameInfo& info);
void WriteScaleFactorsI(BitStream& stream, const ScaleIndex& scf_index,
                        const Allocation& allocation, const FrameInfo& info);
void WriteScaleFactorsII(BitStream& stream, const Allocation& allocation, const ScaleSelect& scfsi,
                         const ScaleIndex& scf_index, const FrameInfo& info);

// Code of one sample: d = sample / scale, x = A*d + B, then the (n)-bit code
// whose top bit is set exactly for x >= 0; half_range is 2^(n-1).
uint16_t QuantiseSample(double sample, double scale, double a, double b, int32_t half_range);
// The same from d = sample / scale.
uint16_t QuantiseRatio(double d, double a, double b, int32_t half_range);

void QuantiseI(const ScaleIndex& scf_index, const SubbandSamples& sb_sample,
               const JointScaleIndex& j_scf_index, const JointSamples& j_sample,
               const Allocation& allocation, SubbandCodes& subband, const FrameInfo& info);
void QuantiseII(const ScaleIndex& scf_index, const SubbandSamples& sb_sample,
                const JointScaleIndex& j_scf_index, const JointSamples& j_sample,
                const Allocation& allocation, SubbandCodes& subband, const FrameInfo& info);

// The same codes one sample at a time: the plain path, which the four-wide
// one (taken where the processor has AVX) matches bit for bit.
void QuantiseIPlain(const ScaleIndex& scf_index, const SubbandSamples& sb_sample,
                    const JointScaleIndex& j_scf_index, const JointSamples& j_sample,
                    const Allocation& allocation, SubbandCodes& subband, const FrameInfo& info);
void QuantiseIIPlain(const ScaleIndex& scf_index, const SubbandSamples& sb_sample,
                     const JointScaleIndex& j_scf_index, const JointSamples& j_sample,
                     const Allocation& allocation, SubbandCodes& subband, const FrameInfo& info);

void WriteSamplesI(BitStream& stream, const SubbandCodes& subband, const Allocation& allocation,
                   const FrameInfo& info);
void WriteSamplesII(BitStream& stream, const SubbandCodes& subband, const Allocation& allocation,
                    const FrameInfo& info);
