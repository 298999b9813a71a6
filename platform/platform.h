// Stand-ins for the 16-bit host platform services the plug-ins were written
// against: movable global memory blocks with 16-bit handles, the debugger
// output and its wsprintf-style formatting, the library's own module file
// name, plain files, lookup of an export by ordinal and the library entry and
// exit hooks. Each plug-in links its own copy, so two plug-ins loaded into one
// process share no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

// ---- Global memory blocks ------------------------------------------------
// Flags are accepted for the record; every block is movable and zero-filled.
inline constexpr uint32_t kGlobalMoveable = 0x0002;
inline constexpr uint32_t kGlobalShare = 0x2000;

// Returns a nonzero 16-bit handle, or 0 when the block cannot be had
// (size 0 or >= 65536 bytes is refused, as on the 16-bit platform).
uint16_t GlobalBlockAlloc(uint32_t flags, uint32_t size);
// Stable pointer to the block, or null for an unknown handle. Counts locks.
void* GlobalBlockLock(uint16_t handle);
// Drops one lock; false for an unknown handle or a block that is not locked.
bool GlobalBlockUnlock(uint16_t handle);
// Frees the block whatever its lock count; returns 0 on success and the
// handle itself when it was unknown (stale handles never crash).
uint16_t GlobalBlockFree(uint16_t handle);
// Size in bytes of a live block, 0 for an unknown handle.
uint32_t GlobalBlockSize(uint16_t handle);

// Raw zero-filled memory for named buffers; counted in PlatformBlocksInUse.
void* PlatformAllocZeroed(size_t size);
void PlatformFree(void* block);

// Number of global blocks plus raw blocks held now (exported as
// PlatformBlocksInUse by each plug-in).
int32_t PlatformBlockCount();

// For tests of the static libraries (the plug-ins do not export them):
// the count-th block asked for from now on, global and raw blocks counted
// together (1 = the next), is refused as if memory had run out; 0 refuses
// none. Each call starts a new count.
void PlatformRefuseBlock(int32_t count);
// Replaces the recorded file name of the library, and with it the
// directory in which the data file is looked for.
void PlatformSetModuleFileName(const std::string& path);

// ---- Debugger output ------------------------------------------------------
// Sends text to the sink installed with PlatformSetDebugSink (none: dropped).
void DebugOutput(const char* text);
// Formats like the platform's wsprintf and sends the result to DebugOutput.
// Conversions: %s, %c, %d %i %u %x %X (argument int, printed as a 16-bit
// value, as the platform's %d is 16-bit), %ld %li %lu %lx (argument long or
// unsigned long, printed as a 32-bit value), flags '-' '0', a width, and %%. The format is always a
// constant of the program; names and paths go in as %s arguments.
void DebugFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Same formatting into a caller's buffer; returns the length written
// (truncated to capacity - 1, always terminated).
int FormatText(char* out, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// ---- Module -----------------------------------------------------------------
// The platform's state is made when the library is loaded, before any other
// code of the library runs, so statics that the library makes later (and
// that free blocks when they end) end before it does. When it ends (unload,
// or the end of the program) every block the library still holds is freed,
// as the 16-bit platform freed a library's memory with the library; calls
// after that find no blocks and send no output.
// Instance handle recorded by the library entry procedure (0 when unloaded).
uint16_t ModuleInstance();
// Full path of this library's file, resolved when the library was loaded.
// Empty when it could not be found.
const std::string& ModuleFileName();
// The data file beside the library: the path up to its last '/' joined with
// "/MPEG.DAT". Empty when no path could be formed.
std::string ModuleDataFilePath();

// ---- Export by ordinal ----------------------------------------------------
using FarProc = void (*)();
struct OrdinalEntry {
  uint16_t ordinal;
  const char* name;
  FarProc proc;
};
// The export with that ordinal in the export table of the module given by
// instance, or null when the instance is not this module's or the ordinal is
// unknown. Each plug-in passes its own table (made from its list of exports).
FarProc ProcByOrdinal(std::span<const OrdinalEntry> exports, uint16_t instance, uint16_t ordinal);

// A plug-in's export list header (made by the build) turned into its ordinal
// table, every export that has an ordinal in the list's order, by
//   #define MPEG_EXPORT_LIST "subenc_exports.inc"
//   #include "platform/ordinal_table.inc"
#define MPEG_ORDINAL_ENTRY(ordinal, name, ...) {ordinal, #name, reinterpret_cast<FarProc>(&name)},
// The same header checked against the declarations of velm_filter.h: each
// name is declared with the type the list gives it.
#define MPEG_CHECK_EXPORT_TYPE(ordinal, name, ...) \
  static_assert(std::is_same_v<decltype(name), __VA_ARGS__>, #name " is declared with another type");
#define MPEG_CHECK_EXTRA_EXPORT_TYPE(name, ...) \
  static_assert(std::is_same_v<std::remove_extent_t<decltype(name)>, std::remove_extent_t<__VA_ARGS__>>, \
                #name " is declared with another type");

// ---- Plain files ------------------------------------------------------------
// 16-bit file handles; -1 means failure or closed.
inline constexpr int16_t kFileError = -1;
int16_t FileOpenRead(const char* name);
// What a name is, found without opening it (opening a FIFO would wait for a
// writer): no such file (or it cannot be examined), a regular file, or
// anything else (a device, a FIFO, a directory, a socket).
enum class FileKind { kMissing, kRegular, kOther };
FileKind FileKindOf(const char* name);
int16_t FileCreate(const char* name);  // create or truncate, mode 0666
// Seeks to the end and returns the length (clamped to INT32_MAX), -1 on error.
int32_t FileSeekEnd(int16_t file);
// Writes count bytes (looping over partial writes); returns count or 0xFFFF.
uint16_t FileWrite(int16_t file, const void* data, uint16_t count);
int16_t FileClose(int16_t file);
