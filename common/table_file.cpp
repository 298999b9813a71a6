// The table data file: section index, section lookup and the Layer II bit
// allocation table reader.
#include "common/table_file.h"

#include <climits>
#include <cstring>

#include "common/decimal_number.h"
#include "platform/platform.h"
#include "common/messages.h"

namespace {

// Index of this library; rebuilt from empty at every scan.
TableIndex module_table_index;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Names compare ignoring the case of A..Z only.
bool SameName(const char* a, const char* b) {
  while (*a != '\0' && *b != '\0') {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
    ++a;
    ++b;
  }
  return *a == *b;
}

// An optional sign and decimal digits after optional white space; false
// when no digits stand there (the value then reads as 0).
bool ParseNumber(const char* p, long& value) { return ReadDecimalInteger(p, value); }

// Moves to the next field: past the characters above code 32 and then over
// exactly one separator, never beyond the terminator.
const char* NextField(const char* p) {
  while (static_cast<unsigned char>(*p) > ' ') ++p;
  if (*p != '\0') ++p;
  return p;
}

bool InRange(long value, long low, long high) { return value >= low && value <= high; }

// The Layer II readers index tables by the allocation codes that nbal bits
// can hold and divide by step counts; a table is accepted only when every
// row that has an allocation field is safe to use that way. Rows at or above
// sblimit normally have nbal 0, but the joint-stereo bound can make readers
// look at them, so they are held to the same rules. Every coded subband has
// an allocation field of 2 to 4 bits, as in all the standard's tables: a
// row without one (a lost or overwritten nbal line) would shift every later
// field of the frame.
bool RowsUsable(const AllocTable& table, long sblimit) {
  for (int sb = 0; sb < 32; ++sb) {
    int nbal = table.cell[sb][0].codeword_bits;
    if (nbal < 0 || nbal > 4) return false;
    if (sb < sblimit && nbal < 2) return false;
    for (int code = 1; code < (1 << nbal); ++code) {
      const AllocEntry& entry = table.cell[sb][code];
      if (entry.step_count < 3 || entry.codeword_bits < 2) return false;
      if (entry.grouping != 1 && entry.grouping != 3) return false;
    }
  }
  return true;
}

}  // namespace

TableIndex& ModuleTableIndex() { return module_table_index; }

bool ReadTableLine(FILE* file, char (&line)[kTableLineSize]) {
  if (file == nullptr || std::fgets(line, kTableLineSize, file) == nullptr) {
    line[0] = '\0';
    return false;
  }
  return true;
}

int16_t LoadTableIndex(const char* path) {
  TableIndex& index = module_table_index;
  index.table_path.clear();
  index.count = 0;
  if (path == nullptr || path[0] == '\0') return 1;
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return 1;
  index.table_path = path;

  char line[kTableLineSize];
  while (ReadTableLine(file, line)) {
    if (line[0] != '\0' && std::strncmp(line + 1, "end]", 4) == 0) break;
    if (line[0] != '[') continue;
    TableIndexEntry& entry = index.entry[index.count];
    // At most 8 characters, ending at "]", the line end or the terminator.
    int n = 0;
    for (const char* p = line + 1;
         n < kTableNameLength && *p != '\0' && *p != ']' && *p != '\n' && *p != '\r'; ++p) {
      entry.name[n++] = *p;
    }
    entry.name[n] = '\0';
    entry.position = std::ftell(file);
    if (++index.count == kTableIndexCapacity) break;
  }
  std::fclose(file);
  return 0;
}

FILE* FindTable(const char* name) {
  const TableIndex& index = module_table_index;
  if (name == nullptr || index.table_path.empty()) return nullptr;
  FILE* file = std::fopen(index.table_path.c_str(), "r");
  if (file == nullptr) return nullptr;
  for (int i = 0; i < index.count; ++i) {
    if (SameName(name, index.entry[i].name)) {
      if (std::fseek(file, index.entry[i].position, SEEK_SET) != 0) break;
      return file;
    }
  }
  std::fclose(file);
  return nullptr;
}

int16_t LoadAllocTable(int16_t table_number, AllocTable* table) {
  char name[] = "alloc_0";
  if (table_number >= 1 && table_number <= 3) name[6] = static_cast<char>('0' + table_number);
  if (table == nullptr) {
    DebugFormat(MessageText(CommonMessage::kAllocationTable), name);
    return -1;
  }
  FILE* file = FindTable(name);
  if (file == nullptr) {
    DebugFormat(MessageText(CommonMessage::kAllocationTable), name);
    return -1;
  }

  char line[kTableLineSize];
  ReadTableLine(file, line);
  long sblimit = 0;
  // A table codes at least one subband and at most 32.
  bool valid = ParseNumber(line, sblimit) && InRange(sblimit, 1, 32);

  // Lines up to the next section header or the end of the file.
  while (ReadTableLine(file, line) && line[0] != '[') {
    long field[6];
    bool any_number = false;
    const char* p = line;
    for (int i = 0; i < 6; ++i) {
      if (i > 0) p = NextField(p);
      if (ParseNumber(p, field[i])) any_number = true;
    }
    // A piece that holds no number at all (a blank line, or the empty rest
    // of a line of exactly 79 characters) describes no cell; reading it as
    // six zeros would overwrite subband 0's allocation field width.
    if (!any_number) continue;
    long sb = field[0], code = field[1];
    if (!InRange(sb, 0, 31) || !InRange(code, 0, 15) || !InRange(field[2], 0, 65535) ||
        !InRange(field[3], 0, 16) || !InRange(field[4], INT16_MIN, INT16_MAX) ||
        !InRange(field[5], 0, 16)) {
      valid = false;  // never stored: it would fall outside the table or its uses
      continue;
    }
    AllocEntry& entry = table->cell[sb][code];
    entry.step_count = static_cast<uint16_t>(field[2]);
    entry.codeword_bits = static_cast<int16_t>(field[3]);
    entry.grouping = static_cast<int16_t>(field[4]);
    entry.quant_class = static_cast<int16_t>(field[5]);
  }
  std::fclose(file);

  if (!valid || !RowsUsable(*table, sblimit)) {
    DebugFormat(MessageText(CommonMessage::kAllocationTable), name);
    return -1;
  }
  return static_cast<int16_t>(sblimit);
}
