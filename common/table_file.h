// The table data file MPEG.DAT: named sections "[name]" up to "[end]",
// an index of at most 21 sections, section lookup and the Layer II bit
// allocation table reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/frame_header.h"

inline constexpr int kTableIndexCapacity = 21;
inline constexpr int kTableNameLength = 8;
// Line buffer of every section reader: at most 79 characters a line.
inline constexpr int kTableLineSize = 80;

struct TableIndexEntry {
  char name[kTableNameLength + 1];
  long position;  // file position of the line after the section header
};

struct TableIndex {
  TableIndexEntry entry[kTableIndexCapacity];
  int16_t count;
  std::string table_path;  // data file of the last successful scan
};

// Module-level index of this library.
TableIndex& ModuleTableIndex();

// Indexes the data file: 0 when indexed, 1 when it cannot be opened.
int16_t LoadTableIndex(const char* path);
// Opens the data file positioned after the section's header line (name
// compared ignoring case), or returns null. The caller closes the file.
FILE* FindTable(const char* name);
// Reads one line of at most kTableLineSize - 1 characters into line (a
// longer line comes back in pieces, like fgets); false at the end of file.
bool ReadTableLine(FILE* file, char (&line)[kTableLineSize]);
// Loads Layer II allocation table 0..3 (other numbers read table 0) into a
// zero-filled table; returns its sblimit, or -1 with a message.
int16_t LoadAllocTable(int16_t table_number, AllocTable* table);
