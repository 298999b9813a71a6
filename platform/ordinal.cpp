// Lookup of an export by ordinal in this module's own table. It stands apart
// from the rest of the platform so that only programs that look exports up
// need to define kOrdinalTable.
#include "platform/platform.h"

FarProc ProcByOrdinal(uint16_t instance, uint16_t ordinal) {
  if (instance == 0 || instance != ModuleInstance()) return nullptr;
  for (size_t i = 0; i < kOrdinalCount; ++i) {
    if (kOrdinalTable[i].ordinal == ordinal) return kOrdinalTable[i].proc;
  }
  return nullptr;
}
