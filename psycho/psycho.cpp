// Start- and end-of-output steps of the psychoacoustic models.
#include "psycho/psycho.h"

#include "psycho/fft.h"
#include "psycho/model_one.h"
#include "psycho/model_two.h"

void PsychoStartOutput() {
  ModelOneStartOutput();
  ModelTwoStartOutput();
}

void PsychoEndOutput() { FftReleaseWork(); }
