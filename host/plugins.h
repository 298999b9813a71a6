// Loading subenc.so / subdec.so with the dynamic loader and calling their
// exports by name, as the audio editor does.
#pragma once

#include <cstdint>
#include <string>

#include "velm_filter.h"

// The exports the host calls; optional ones (platform extras) may be null.
struct PluginExports {
  int16_t (*query)(FilterInfo*) = nullptr;
  int16_t (*understands)(const char*) = nullptr;
  int32_t (*file_size)(uint16_t) = nullptr;
  uint16_t (*open_output)(const char*, int32_t, int16_t, int16_t, int32_t, int32_t*,
                          uint32_t) = nullptr;
  int32_t (*write_output)(uint16_t, const void*, int32_t) = nullptr;
  void (*close_output)(uint16_t) = nullptr;
  uint16_t (*open_input)(const char*, int32_t*, int16_t*, int16_t*, int16_t, int32_t*) = nullptr;
  int32_t (*read_input)(uint16_t, void*, int32_t) = nullptr;
  void (*close_input)(uint16_t) = nullptr;
  // SUBENC
  int16_t (*suggest_sample_type)(int32_t*, int16_t*, int16_t*) = nullptr;
  uint32_t (*get_options)(uint16_t, uint16_t, int32_t, int16_t, int16_t, uint32_t) = nullptr;
  // SUBDEC
  uint32_t (*options_string)(uint16_t, char*) = nullptr;
  uint32_t (*options)(uint16_t) = nullptr;
  // Platform extras
  void (*set_debug_sink)(void (*)(const char*)) = nullptr;
  uint16_t (*instance)() = nullptr;
  int32_t (*blocks_in_use)() = nullptr;
  int32_t (*decoder_stats)(uint16_t, DecoderStats*) = nullptr;
  int32_t (*set_dialog_presentation)(int32_t, const char*) = nullptr;  // SUBENC
};

struct Plugin {
  void* library = nullptr;
  std::string path;         // full path of the .so
  std::string module;       // MODULEDESCRIPTION, "VELM*SUBENC" / "VELM*SUBDEC"
  std::string description;  // FilterInfo text at offset 24
  PluginExports call;
};

enum class PluginKind { kEncoder, kDecoder };

// Directory searched for the plug-ins: --plugin-dir, else $MPEGFILTER_PLUGIN_DIR,
// else plugins/ beside the executable, else ../lib/mpegfilter beside it.
std::string FindPluginDir(const std::string& requested);

// Loads the plug-in, checks MODULEDESCRIPTION and QUERYVELMFILTER. With
// verbose set, its debugger output goes to standard error (through the
// reporter, see progress.h), otherwise it is discarded.
bool LoadPlugin(const std::string& dir, PluginKind kind, bool verbose, Plugin& plugin,
                std::string& error);
// Detaches the debug sink and forgets the plug-in; the library stays loaded.
void UnloadPlugin(Plugin& plugin);
