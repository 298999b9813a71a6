#include "plugin_encoder/encoder_state.h"

#include "platform/platform.h"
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

EncoderState& Encoder() { return g_encoder; }

void KeepLibraryTablesUntilUnload() { static LibraryTables tables; }

// Export ordinals of the library; FILTERGETOPTIONS finds its dialog
// procedure by ordinal 20.
const OrdinalEntry kOrdinalTable[] = {
    {1, "WEP", reinterpret_cast<FarProc>(&WEP)},
    {2, "QUERYVELMFILTER", reinterpret_cast<FarProc>(&QUERYVELMFILTER)},
    {3, "OPENFILTEROUTPUT", reinterpret_cast<FarProc>(&OPENFILTEROUTPUT)},
    {4, "CLOSEFILTEROUTPUT", reinterpret_cast<FarProc>(&CLOSEFILTEROUTPUT)},
    {5, "WRITEFILTEROUTPUT", reinterpret_cast<FarProc>(&WRITEFILTEROUTPUT)},
    {6, "OPENFILTERINPUT", reinterpret_cast<FarProc>(&OPENFILTERINPUT)},
    {7, "CLOSEFILTERINPUT", reinterpret_cast<FarProc>(&CLOSEFILTERINPUT)},
    {8, "READFILTERINPUT", reinterpret_cast<FarProc>(&READFILTERINPUT)},
    {9, "FILTERUNDERSTANDSFORMAT", reinterpret_cast<FarProc>(&FILTERUNDERSTANDSFORMAT)},
    {10, "FILTERCANWRITESPECIAL", reinterpret_cast<FarProc>(&FILTERCANWRITESPECIAL)},
    {11, "FILTERCANREADSPECIAL", reinterpret_cast<FarProc>(&FILTERCANREADSPECIAL)},
    {12, "FILTERWRITESPECIAL", reinterpret_cast<FarProc>(&FILTERWRITESPECIAL)},
    {13, "FILTERREADSPECIAL", reinterpret_cast<FarProc>(&FILTERREADSPECIAL)},
    {14, "FILTERGETOPTIONS", reinterpret_cast<FarProc>(&FILTERGETOPTIONS)},
    {15, "GETSUGGESTEDSAMPLETYPE", reinterpret_cast<FarProc>(&GETSUGGESTEDSAMPLETYPE)},
    {16, "_WEP", reinterpret_cast<FarProc>(&_WEP)},
    {18, "FILTERGETFILESIZE", reinterpret_cast<FarProc>(&FILTERGETFILESIZE)},
    {20, "DIALOGMSGPROC", reinterpret_cast<FarProc>(&DIALOGMSGPROC)},
};
const size_t kOrdinalCount = sizeof(kOrdinalTable) / sizeof(kOrdinalTable[0]);
