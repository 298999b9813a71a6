#include "plugin_encoder/encoder_state.h"

#include "platform/platform.h"
#include "plugin_encoder/encoder_library.h"
#include "velm_filter.h"

extern "C" VELM_EXPORT const char MODULEDESCRIPTION[] = "VELM*SUBENC";

namespace {
EncoderState g_encoder{};

// Frees the filter bank's library-lifetime tables when the library is
// unloaded. Made at the first open, after the platform's own state, so it
// is destroyed before that state.
struct LibraryTables {
  ~LibraryTables() { ReleaseAnalysis(g_encoder.analysis); }
};
}  // namespace

EncoderState& ModuleEncoderState() { return g_encoder; }

void KeepLibraryTablesUntilUnload() { static LibraryTables tables; }

EncoderLibrary ModuleEncoderLibrary() {
  return {ModuleTableIndex(), ModuleEncoderState(), ModuleFftState(), ModuleModelOne(),
          ModuleModelTwo(), ModuleOptionsDialog()};
}
