/*
 * Finds the directory of the plug-ins, loads one of them and checks it before the host uses it.
 * Loading goes from the module name through the exports to the plug-in's description of itself and
 * its table file. A failure on the way fills in the error text, and once the library is open it
 * also resets the Plugin through UnloadPlugin. The caller therefore gets either a plug-in with all
 * required calls resolved or an empty one.
 */
#include "host/plugins.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/progress.h"

namespace {

// readlink adds no terminator, so one byte is kept free for it. "/usr/bin/mpegfilter" gives
// "/usr/bin"; if the link can't be read, the current directory stands in.
std::string ExecutableDir() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  path[length] = '\0';
  std::string text(path);
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

// One of the two files is enough, and only its presence is tested; whether it loads is left to
// LoadPlugin.
bool HasPlugins(const std::string& dir) {
  struct stat info {};
  return stat((dir + "/subenc.so").c_str(), &info) == 0 ||
         stat((dir + "/subdec.so").c_str(), &info) == 0;
}

// Adds each absent name to missing instead of stopping, so that one error can list them all.
template <class T>
bool Resolve(void* library, const char* name, T& target, std::string& missing) {
  target = reinterpret_cast<T>(dlsym(library, name));
  if (target == nullptr) {
    if (!missing.empty()) missing += ", ";
    missing += name;
    return false;
  }
  return true;
}

// Leaves target null when the export is absent, so callers must test it before the call.
template <class T>
void ResolveOptional(void* library, const char* name, T& target) {
  target = reinterpret_cast<T>(dlsym(library, name));
}

}  // namespace

// A requested directory wins over the environment variable, and both are taken without a look
// inside. Only the places beside the executable are probed. If neither holds a plug-in, the first
// is returned anyway, so that the load error names a path.
std::string FindPluginDir(const std::string& requested) {
  if (!requested.empty()) return requested;
  const char* environment = std::getenv("MPEGFILTER_PLUGIN_DIR");
  if (environment != nullptr && environment[0] != '\0') return environment;
  std::string exe_dir = ExecutableDir();
  if (HasPlugins(exe_dir + "/plugins")) return exe_dir + "/plugins";
  if (HasPlugins(exe_dir + "/../lib/mpegfilter")) return exe_dir + "/../lib/mpegfilter";
  return exe_dir + "/plugins";
}

bool LoadPlugin(const std::string& dir, PluginKind kind, bool verbose, Plugin& plugin,
                std::string& error) {
  const char* file = kind == PluginKind::kEncoder ? "subenc.so" : "subdec.so";
  const char* module = kind == PluginKind::kEncoder ? "VELM*SUBENC" : "VELM*SUBDEC";
  plugin = Plugin{};
  plugin.path = dir + "/" + file;
  // RTLD_LOCAL: the two plug-ins carry their own copies of the same internal
  // code and must not bind to each other's symbols.
  plugin.library = dlopen(plugin.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (plugin.library == nullptr) {
    const char* why = dlerror();
    error = plugin.path + ": cannot load the plug-in: " + (why != nullptr ? why : "unknown error") +
            " (use --plugin-dir DIR or MPEGFILTER_PLUGIN_DIR)";
    return false;
  }
  // The symbol is the character array itself, so its address is used directly as the text.
  const char* description = static_cast<const char*>(dlsym(plugin.library, "MODULEDESCRIPTION"));
  if (description == nullptr || std::strncmp(description, "VELM*", 5) != 0) {
    error = plugin.path + ": not a VELM filter plug-in (no \"VELM*\" MODULEDESCRIPTION)";
    UnloadPlugin(plugin);
    return false;
  }
  plugin.module = std::string(description, strnlen(description, 64));
  // The whole name must match, which catches a decoder stored under the encoder's file name.
  if (plugin.module != module) {
    error = plugin.path + ": is " + plugin.module + ", expected " + module;
    UnloadPlugin(plugin);
    return false;
  }
  PluginExports& call = plugin.call;
  std::string missing;
  Resolve(plugin.library, "QUERYVELMFILTER", call.query, missing);
  Resolve(plugin.library, "FILTERUNDERSTANDSFORMAT", call.understands, missing);
  Resolve(plugin.library, "FILTERGETFILESIZE", call.file_size, missing);
  Resolve(plugin.library, "OPENFILTEROUTPUT", call.open_output, missing);
  Resolve(plugin.library, "WRITEFILTEROUTPUT", call.write_output, missing);
  Resolve(plugin.library, "CLOSEFILTEROUTPUT", call.close_output, missing);
  Resolve(plugin.library, "OPENFILTERINPUT", call.open_input, missing);
  Resolve(plugin.library, "READFILTERINPUT", call.read_input, missing);
  Resolve(plugin.library, "CLOSEFILTERINPUT", call.close_input, missing);
  if (kind == PluginKind::kEncoder) {
    Resolve(plugin.library, "GETSUGGESTEDSAMPLETYPE", call.suggest_sample_type, missing);
    Resolve(plugin.library, "FILTERGETOPTIONS", call.get_options, missing);
    ResolveOptional(plugin.library, "PlatformSetDialogPresentation", call.set_dialog_presentation);
  } else {
    Resolve(plugin.library, "FILTEROPTIONSSTRING", call.options_string, missing);
    Resolve(plugin.library, "FILTEROPTIONS", call.options, missing);
    ResolveOptional(plugin.library, "PlatformDecoderStats", call.decoder_stats);
  }
  ResolveOptional(plugin.library, "PlatformSetDebugSink", call.set_debug_sink);
  ResolveOptional(plugin.library, "PlatformInstance", call.instance);
  ResolveOptional(plugin.library, "PlatformBlocksInUse", call.blocks_in_use);
  // Tested once, after both the common and the kind-specific exports, and before the first call
  // into the plug-in.
  if (!missing.empty()) {
    error = plugin.path + ": the plug-in lacks the exports " + missing;
    UnloadPlugin(plugin);
    return false;
  }
  // Set before the query so that debug output from that call already reaches the reporter.
  if (call.set_debug_sink != nullptr) call.set_debug_sink(verbose ? &DebugSinkToReporter : nullptr);

  FilterInfo info{};
  int16_t size = call.query(&info);
  // Comparing 5 characters takes in the terminating zero: "MPEG" passes, "MPEG2" does not.
  if (size != VELM_FILTER_INFO_SIZE ||
      std::strncmp(reinterpret_cast<char*>(info.bytes), "MPEG", 5) != 0) {
    error = plugin.path + ": QUERYVELMFILTER did not describe an MPEG filter (result " +
            std::to_string(size) + ")";
    UnloadPlugin(plugin);
    return false;
  }
  // The plug-ins read their tables from MPEG.DAT beside them when they open
  // a file; without it every open would fail with no word of why.
  const std::string table_file = dir + "/MPEG.DAT";
  if (access(table_file.c_str(), R_OK) != 0) {
    error = table_file + ": " + std::strerror(errno) +
            " (the plug-ins' table file; --plugin-dir DIR names where the plug-ins and "
            "MPEG.DAT lie)";
    UnloadPlugin(plugin);
    return false;
  }
  // Puts a zero at the end of the block before the text at byte 24 is read; the text ends at its
  // first zero or after 80 bytes.
  info.bytes[VELM_FILTER_INFO_SIZE - 1] = 0;
  plugin.description = std::string(reinterpret_cast<char*>(info.bytes + 24),
                                   strnlen(reinterpret_cast<char*>(info.bytes + 24), 80));
  return true;
}

// Clears the debug sink first, because the library stays loaded and would keep the pointer. It
// also serves a plug-in that failed halfway, whose sink export may not be resolved yet, and a
// second call finds no library and does nothing.
void UnloadPlugin(Plugin& plugin) {
  if (plugin.library != nullptr && plugin.call.set_debug_sink != nullptr)
    plugin.call.set_debug_sink(nullptr);
  // The library stays mapped until the process ends (no dlclose): the
  // plug-ins keep tables for the library's lifetime, and unmapping them just
  // before exit would gain nothing but make them look leaked to a checker.
  plugin = Plugin{};
}
