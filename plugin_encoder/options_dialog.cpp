// The encoder's options dialog: FILTERGETOPTIONS and its dialog procedure.
// First version: no dialog is shown yet, so the option word comes back as it
// went in (0 standing for the default word).
#include "velm_filter.h"

extern "C" {

VELM_EXPORT uint32_t FILTERGETOPTIONS(uint16_t owner_window, uint16_t instance, int32_t sample_rate,
                                      int16_t channels, int16_t ignored, uint32_t option_word) {
  return option_word == 0 ? VELM_OPT_DEFAULT : option_word;
}

VELM_EXPORT int16_t DIALOGMSGPROC(uint16_t dialog, uint16_t message, uint16_t wparam,
                                  int32_t lparam) {
  return 0;
}

}  // extern "C"
