// Lookup of an export by ordinal in a module's export table.
#include "platform/platform.h"

FarProc ProcByOrdinal(std::span<const OrdinalEntry> exports, uint16_t instance, uint16_t ordinal) {
  if (instance == 0 || instance != ModuleInstance()) return nullptr;
  for (const OrdinalEntry& entry : exports) {
    if (entry.ordinal == ordinal) return entry.proc;
  }
  return nullptr;
}
