// The platform stand-in: module state of this library's copy, the debugger
// output, the library entry and exit hooks, the module file name, global
// memory blocks and the exported platform extras.
//
// Everything that a plug-in must export from the platform (the extras and
// WEP/_WEP) stands in this one file, together with DebugOutput, which every
// user of the common layer reaches. A plug-in links the platform as a static
// library, and the linker takes an archive member only when something refers
// to it; keeping the exports beside DebugOutput makes sure they are present.
#include "platform/platform.h"

#include <dlfcn.h>
#include <limits.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_set>

#include "velm_filter.h"

namespace {

struct GlobalBlock {
  void* memory;         // calloc'd, never moves while the block lives
  uint32_t size;        // bytes
  uint32_t lock_count;  // locks not yet undone
};

// Set once the state below has ended (the library is being unloaded, or the
// program is ending). A plain flag, so it outlasts the state: calls that
// come later, from statics of the library ending after it, find nothing
// and do nothing.
bool platform_ended = false;

// All state of this library's copy of the platform. One record per library:
// the plug-ins link separate copies, so nothing here is shared between them.
struct PlatformState {
  void (*debug_sink)(const char* text) = nullptr;  // null: output dropped
  uint16_t instance = 0;                           // set by the entry procedure
  std::string module_file_name;                    // resolved at load
  std::map<uint16_t, GlobalBlock> global_blocks;
  uint16_t last_handle = 0;              // handles are handed out in rotation
  std::unordered_set<void*> raw_blocks;  // PlatformAllocZeroed blocks
  int32_t refuse_countdown = 0;          // PlatformRefuseBlock: requests left until a refusal

  PlatformState() = default;
  PlatformState(const PlatformState&) = delete;
  PlatformState& operator=(const PlatformState&) = delete;
  // Unloading the library ends the record. As on the 16-bit platform, the
  // memory a library still holds goes with it: the tables kept for the
  // library's lifetime, and anything an owner failed to give back.
  ~PlatformState() {
    for (auto& entry : global_blocks) std::free(entry.second.memory);
    for (void* block : raw_blocks) std::free(block);
    global_blocks.clear();
    raw_blocks.clear();
    instance = 0;
    debug_sink = nullptr;
    platform_ended = true;
  }
};

PlatformState& State() {
  static PlatformState state;
  return state;
}

// Internal forms of the exported functions: the library calls these rather
// than its own exported names, so a host that defines a name of its own can
// never redirect the library's internal calls.
void SetDebugSink(void (*sink)(const char*)) { State().debug_sink = sink; }

int16_t ClearInstance() {
  if (!platform_ended) State().instance = 0;
  return 1;
}

// The library entry procedure: records the instance and reports success.
int LibraryEntry(uint16_t instance) {
  State().instance = instance;
  return 1;
}

// An address inside this library, used to ask the loader which file it is.
void ModuleAnchor() {}

// A nonzero 16-bit instance that differs between libraries loaded at
// different addresses (page number bits of an address inside the library).
uint16_t InstanceFromAddress() {
  uintptr_t address = reinterpret_cast<uintptr_t>(&ModuleAnchor);
  uint16_t instance = static_cast<uint16_t>((address >> 12) ^ (address >> 28) ^ (address >> 44));
  return instance != 0 ? instance : 1;
}

// dli_fname is the name the library was opened under, which can be relative
// to the working directory of that moment; resolve it now, at load.
std::string ResolveModuleFileName() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return std::string();
  }
  char* resolved = realpath(info.dli_fname, nullptr);
  if (resolved == nullptr) return std::string();
  std::string path(resolved);
  std::free(resolved);
  return path;
}

// Runs before the library's other initialisers (priority 101 comes before
// the default), so the state is made first and ends last.
__attribute__((constructor(101))) void OnLibraryLoad() {
  State().module_file_name = ResolveModuleFileName();
  LibraryEntry(InstanceFromAddress());
}

}  // namespace

// ---- Debugger output --------------------------------------------------------

void DebugOutput(const char* text) {
  if (platform_ended) return;
  void (*sink)(const char*) = State().debug_sink;
  if (sink != nullptr && text != nullptr) sink(text);
}

// ---- Module -------------------------------------------------------------------

uint16_t ModuleInstance() { return platform_ended ? 0 : State().instance; }

const std::string& ModuleFileName() { return State().module_file_name; }

std::string ModuleDataFilePath() {
  const std::string& module = State().module_file_name;
  size_t slash = module.rfind('/');
  if (slash == std::string::npos) return std::string();
  return module.substr(0, slash) + "/MPEG.DAT";
}

// ---- Global memory blocks --------------------------------------------------

namespace {

// True when this request is the one PlatformRefuseBlock asked to refuse.
bool RefuseThisBlock(PlatformState& state) {
  if (state.refuse_countdown <= 0) return false;
  return --state.refuse_countdown == 0;
}

}  // namespace

void PlatformRefuseBlock(int32_t count) {
  if (!platform_ended) State().refuse_countdown = count < 0 ? 0 : count;
}

void PlatformSetModuleFileName(const std::string& path) {
  if (!platform_ended) State().module_file_name = path;
}

uint16_t GlobalBlockAlloc(uint32_t flags, uint32_t size) {
  (void)flags;
  if (platform_ended || size == 0 || size >= 65536) return 0;
  PlatformState& state = State();
  if (state.global_blocks.size() >= 65535 || RefuseThisBlock(state)) return 0;
  // Next free nonzero id after the last one handed out, so that a handle
  // just freed is not at once given to a new block.
  uint16_t handle = state.last_handle;
  do {
    handle = static_cast<uint16_t>(handle + 1);
  } while (handle == 0 || state.global_blocks.count(handle) != 0);
  void* memory = std::calloc(1, size);
  if (memory == nullptr) return 0;
  state.global_blocks[handle] = GlobalBlock{memory, size, 0};
  state.last_handle = handle;
  return handle;
}

void* GlobalBlockLock(uint16_t handle) {
  if (platform_ended) return nullptr;
  auto& blocks = State().global_blocks;
  auto found = blocks.find(handle);
  if (found == blocks.end()) return nullptr;
  ++found->second.lock_count;
  return found->second.memory;
}

bool GlobalBlockUnlock(uint16_t handle) {
  if (platform_ended) return false;
  auto& blocks = State().global_blocks;
  auto found = blocks.find(handle);
  if (found == blocks.end() || found->second.lock_count == 0) return false;
  --found->second.lock_count;
  return true;
}

uint16_t GlobalBlockFree(uint16_t handle) {
  if (platform_ended) return handle;
  auto& blocks = State().global_blocks;
  auto found = blocks.find(handle);
  if (found == blocks.end()) return handle;
  std::free(found->second.memory);
  blocks.erase(found);
  return 0;
}

uint32_t GlobalBlockSize(uint16_t handle) {
  if (platform_ended) return 0;
  auto& blocks = State().global_blocks;
  auto found = blocks.find(handle);
  return found == blocks.end() ? 0 : found->second.size;
}

void* PlatformAllocZeroed(size_t size) {
  if (platform_ended || RefuseThisBlock(State())) return nullptr;
  // Aligned to a cache line, so that the vector loads of the signal blocks
  // never straddle two lines (the size stays exact, so that a memory checker
  // sees every byte past the end); a request of 0 still gives a block, so
  // that null keeps meaning failure.
  const size_t bytes = size == 0 ? 1 : size;
  void* block = nullptr;
  if (posix_memalign(&block, 64, bytes) != 0 || block == nullptr) return nullptr;
  std::memset(block, 0, bytes);
  State().raw_blocks.insert(block);
  return block;
}

void PlatformFree(void* block) {
  // After the end every block has been released already.
  if (block == nullptr || platform_ended) return;
  // Only blocks of this library are released; anything else is left alone.
  if (State().raw_blocks.erase(block) != 0) std::free(block);
}

int32_t PlatformBlockCount() {
  if (platform_ended) return 0;
  const PlatformState& state = State();
  return static_cast<int32_t>(state.global_blocks.size() + state.raw_blocks.size());
}

// ---- Exported extras and exit procedures ------------------------------------

extern "C" {

VELM_EXPORT void PlatformSetDebugSink(void (*sink)(const char* text)) {
  if (!platform_ended) SetDebugSink(sink);
}

VELM_EXPORT uint16_t PlatformInstance(void) { return ModuleInstance(); }

VELM_EXPORT int32_t PlatformBlocksInUse(void) { return PlatformBlockCount(); }

// The library's own exit hook: forgets the instance.
VELM_EXPORT int16_t _WEP(int16_t parameter) {
  (void)parameter;
  return ClearInstance();
}

// The exit procedure the host calls; it does what _WEP does. It goes through
// the internal form, not the exported name, which a library loaded earlier
// with global symbol scope could otherwise supply.
VELM_EXPORT int16_t WEP(int16_t parameter) {
  (void)parameter;
  return ClearInstance();
}

}  // extern "C"
