// The exports of SUBDEC: describing the plug-in, judging file names, the
// input trio with its size and options, the raw output trio and the stubs.
// Handles other than the one open input (or output) are treated as null
// handles, so a host that closes twice or reads after a close touches nothing.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/filter_info.h"
#include "platform/platform.h"
#include "plugin_decoder/decoder_state.h"
#include "velm_filter.h"

namespace {

constexpr size_t kOptionsTextBytes = 58;  // at most 57 characters and the zero

// The open input's handle block, or null for any other handle.
InputHandleBlock* InputBlock(uint16_t handle) {
  DecoderState& s = ModuleDecoderState();
  if (handle == 0 || handle != s.input_handle) return nullptr;
  return static_cast<InputHandleBlock*>(GlobalBlockLock(handle));
}
bool IsOutputHandle(uint16_t handle) {
  const std::vector<uint16_t>& open = ModuleDecoderState().output_handles;
  return handle != 0 && std::find(open.begin(), open.end(), handle) != open.end();
}
OutputHandleBlock* OutputBlock(uint16_t handle) {
  if (!IsOutputHandle(handle)) return nullptr;
  return static_cast<OutputHandleBlock*>(GlobalBlockLock(handle));
}

}  // namespace

extern "C" VELM_EXPORT const char MODULEDESCRIPTION[] = "VELM*SUBDEC";

extern "C" {

VELM_EXPORT int16_t QUERYVELMFILTER(FilterInfo* info) {
  return FillFilterInfo(info, "MPEG II Decoder (GNU General Public License)",
                        filter_info::kDecoderCapabilities);
}

VELM_EXPORT int16_t FILTERUNDERSTANDSFORMAT(const char* file_name) {
  if (file_name == nullptr) return 0;
  const size_t length = std::strlen(file_name);
  if (length < 4) return 0;
  // Upper case only, compared exactly.
  const char* end = file_name + length - 4;
  return end[0] == '.' && end[1] == 'M' && end[2] == 'P' &&
                 (end[3] == 'G' || end[3] == '2' || end[3] == '1')
             ? 1
             : 0;
}

VELM_EXPORT uint16_t OPENFILTERINPUT(const char* file_name, int32_t* sample_rate,
                                     int16_t* bits_per_sample, int16_t* channels, int16_t ignored,
                                     int32_t* buffer_size) {
  (void)ignored;
  return OpenDecoderInput(ModuleDecoderState(), file_name, ModuleDataFilePath(), sample_rate,
                          bits_per_sample, channels, buffer_size);
}

VELM_EXPORT int32_t READFILTERINPUT(uint16_t handle, void* destination, int32_t byte_count) {
  DecoderState& s = ModuleDecoderState();
  if (handle == 0 || handle != s.input_handle) return s.frame_bytes;
  return ReadDecoderInput(s, static_cast<uint8_t*>(destination), byte_count);
}

VELM_EXPORT void CLOSEFILTERINPUT(uint16_t handle) {
  DecoderState& s = ModuleDecoderState();
  if (handle == 0 || handle != s.input_handle) return;
  ReleaseDecoderInput(s);
}

VELM_EXPORT int32_t FILTERGETFILESIZE(uint16_t handle) {
  if (InputHandleBlock* in = InputBlock(handle)) {
    const int32_t size = in->estimated_size;
    GlobalBlockUnlock(handle);
    return size;
  }
  if (OutputHandleBlock* out = OutputBlock(handle)) {
    const int32_t size = out->data_size;
    GlobalBlockUnlock(handle);
    return size;
  }
  return 0;
}

VELM_EXPORT uint32_t FILTEROPTIONS(uint16_t handle) {
  InputHandleBlock* in = InputBlock(handle);
  if (in == nullptr) return 0;
  const uint32_t word = in->option_word;
  GlobalBlockUnlock(handle);
  return word;
}

VELM_EXPORT uint32_t FILTEROPTIONSSTRING(uint16_t handle, char* text) {
  InputHandleBlock* in = InputBlock(handle);
  if (in == nullptr) return 0;
  const uint32_t word = in->option_word;
  const int32_t rate = in->sample_rate;
  GlobalBlockUnlock(handle);
  // The bitrate of the word's row and index; a free-format stream reports
  // the bitrate learned from its frame length instead of the index's 0.
  const bool layer1 = (word & VELM_OPT_LAYER1) != 0;
  const int bitrate_index = VelmOptionBitrateIndex(word);
  int16_t kbps = BitrateKbps(layer1 ? 1 : 2, bitrate_index);
  if (bitrate_index == 0) kbps = ModuleDecoderState().first_kbps;
  BuildOptionsText(word, rate, kbps, text, kOptionsTextBytes);
  return word;
}

VELM_EXPORT int32_t PlatformDecoderStats(uint16_t handle, DecoderStats* stats) {
  DecoderState& s = ModuleDecoderState();
  if (handle == 0 || handle != s.input_handle || stats == nullptr) return 0;
  *stats = s.stats;
  return 1;
}

// ---- Raw output: the host's bytes into a plain file -----------------------------

VELM_EXPORT uint16_t OPENFILTEROUTPUT(const char* file_name, int32_t sample_rate,
                                      int16_t bits_per_sample, int16_t channels, int32_t data_size,
                                      int32_t* buffer_size, uint32_t option_word) {
  (void)sample_rate;
  (void)bits_per_sample;
  (void)channels;
  (void)option_word;
  DecoderState& s = ModuleDecoderState();
  if (file_name == nullptr || std::strlen(file_name) >= PATH_MAX) return 0;
  // Room for the handle in the list of open outputs, then the handle, both
  // before the file, so that a failure leaves no file created.
  try {
    s.output_handles.reserve(s.output_handles.size() + 1);
  } catch (...) {
    return 0;
  }
  const uint16_t handle = GlobalBlockAlloc(kGlobalMoveable | kGlobalShare, sizeof(OutputHandleBlock));
  if (handle == 0) return 0;
  const int16_t file = FileCreate(file_name);
  auto* block = static_cast<OutputHandleBlock*>(GlobalBlockLock(handle));
  if (file == kFileError || block == nullptr) {
    if (file != kFileError) FileClose(file);
    GlobalBlockFree(handle);
    return 0;
  }
  block->file = file;
  block->data_size = data_size;
  GlobalBlockUnlock(handle);
  s.output_handles.push_back(handle);
  if (buffer_size != nullptr) *buffer_size = 16384;
  return handle;
}

VELM_EXPORT int32_t WRITEFILTEROUTPUT(uint16_t handle, const void* data, int32_t byte_count) {
  // A negative count writes nothing: its low 16 bits would read past the
  // host's buffer.
  if (byte_count < 0) return 0;
  OutputHandleBlock* out = OutputBlock(handle);
  if (out == nullptr) return 0;
  const uint16_t count = static_cast<uint16_t>(static_cast<uint32_t>(byte_count) & 0xFFFF);
  uint16_t written;
  if (out->file == kFileError || (data == nullptr && count != 0))
    written = 0xFFFF;
  else
    written = FileWrite(out->file, data, count);
  GlobalBlockUnlock(handle);
  return written;
}

VELM_EXPORT void CLOSEFILTEROUTPUT(uint16_t handle) {
  OutputHandleBlock* out = OutputBlock(handle);
  if (out == nullptr) return;
  if (out->file != kFileError) FileClose(out->file);
  out->file = kFileError;
  GlobalBlockUnlock(handle);
  GlobalBlockFree(handle);
  std::vector<uint16_t>& open = ModuleDecoderState().output_handles;
  open.erase(std::find(open.begin(), open.end(), handle));
}

// ---- Special data: not supported ------------------------------------------------

VELM_EXPORT int32_t FILTERCANWRITESPECIAL(uint16_t, uint16_t, uint16_t) { return 0; }
VELM_EXPORT int32_t FILTERCANREADSPECIAL(uint16_t, uint16_t, uint16_t) { return 0; }
VELM_EXPORT int32_t FILTERWRITESPECIAL(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                       uint16_t) {
  return 0;
}
VELM_EXPORT int32_t FILTERREADSPECIAL(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                      uint16_t) {
  return 0;
}

}  // extern "C"

// ---- Ordinals of the exports --------------------------------------------------------

#define MPEG_EXPORT_LIST "subdec_exports.inc"
#include "platform/ordinal_table.inc"

std::span<const OrdinalEntry> DecoderOrdinals() { return kOrdinals; }
