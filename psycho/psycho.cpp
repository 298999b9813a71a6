// Start- and end-of-output steps of the psychoacoustic models.
#include "psycho/psycho.h"

#include "common/named_buffer.h"
#include "platform/platform.h"

#include "psycho/fft.h"
#include "psycho/model_one.h"
#include "psycho/model_two.h"

// Both models are marked, whichever one the new output will use, so tables set up for an earlier
// output at another rate are not taken for its own.
void PsychoStartOutput() {
  ModelOneStartOutput();
  ModelTwoStartOutput();
}

void PsychoEndOutput() { FftReleaseWork(); }

bool PsychoTablesReadable(int16_t model, int16_t layer, int16_t sampling_frequency) {
  if (model == 1) {
    const ModelOneLayout& layout = ModelOneLayoutFor(layer);
    // With layout.layer 2 and code 0 the two section names come out as "2cb0" and "2th0".
    char name[16];
    FormatText(name, sizeof name, "%dcb%d", static_cast<int>(layout.layer),
               static_cast<int>(sampling_frequency));
    int16_t* cbound = nullptr;
    // Only the sign of the reader's result counts, negative meaning failure. The buffer is freed
    // before that result is tested, so the failing path releases it too.
    const bool bounds = ReadBandBounds(name, layout, cbound) >= 0;
    FreeBuffer(cbound);
    if (!bounds) return false;
    FormatText(name, sizeof name, "%dth%d", static_cast<int>(layout.layer),
               static_cast<int>(sampling_frequency));
    LtgEntry* ltg = nullptr;
    const bool bands = ReadBandTable(name, layout, ltg) >= 0;
    FreeBuffer(ltg);
    return bands;
  }
  // absthr_0 is 32 kHz, absthr_1 44.1 kHz and absthr_2 48 kHz.
  const int16_t number = sampling_frequency == 2 ? 0 : (sampling_frequency == 0 ? 1 : 2);
  double scratch[kModelTwoLines];  // the values are only checked here
  return ReadAbsThreshold(scratch, number);
}
