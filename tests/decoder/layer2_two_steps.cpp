/*
 * Turns Layer II sample codes into fractions and then scales them, in two passes over one
 * FractionBlock. RequantizeII writes three values for each subband and channel in use, with 0.0
 * where nothing is coded. RescaleII has to come second, because it multiplies those values in
 * place.
 */
#include "decoder/layer2_two_steps.h"

#include <algorithm>

#include "common/scale_factor_table.h"

void RequantizeII(const SampleCodeBlock& codes, const int16_t allocation[2][32],
                  FractionBlock& fraction, const FrameInfo& info) {
  LayerIIPlan plan;
  PlanLayerII(allocation, info, plan);
  for (int sb = 0; sb < plan.limit; ++sb) {
    for (int ch = 0; ch < plan.channels; ++ch) {
      const LayerIIPlan::Entry& p = plan.entry[ch][sb];
      if (!p.value) {
        for (int s = 0; s < 3; ++s) fraction.value[ch][s][sb] = 0.0;
        continue;
      }
      for (int s = 0; s < 3; ++s) {
        const uint32_t v = codes.code[ch][s][sb];
        // With h = 4, code 5 has its top bit set and gives 0 + 1/4 = 0.25, while code 1 gives -1 +
        // 1/4 = -0.75.
        double f = (v & p.h) != 0 ? 0.0 : -1.0;
        f = f + static_cast<double>(v & (p.h - 1)) * p.inverse_h;
        fraction.value[ch][s][sb] = p.c * (f + p.d);
      }
    }
  }
  for (int sb = plan.limit; sb < 32; ++sb)
    for (int s = 0; s < 3; ++s)
      for (int ch = 0; ch < plan.channels; ++ch) fraction.value[ch][s][sb] = 0.0;
}

void RescaleII(FractionBlock& fraction, const int16_t scf_index[2][3][32], const FrameInfo& info,
               int16_t part) {
  const int channels = info.channels == 1 ? 1 : 2;
  const int limit = CodedSubbands(info);
  const int p = std::clamp<int>(part, 0, 2);
  for (int sb = 0; sb < limit; ++sb)
    for (int ch = 0; ch < channels; ++ch) {
      const double scale = scale_factor_table[scf_index[ch][p][sb] & 63];
      for (int s = 0; s < 3; ++s) fraction.value[ch][s][sb] *= scale;
    }
}
