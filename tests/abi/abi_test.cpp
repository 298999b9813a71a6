// The built plug-ins as a host sees them: exactly their names exported,
// every name resolvable, and two libraries in one process sharing nothing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "velm_filter.h"

namespace {

namespace fs = std::filesystem;

// Each plug-in's list of exports, as the build made it into a header.
#define VELM_ORDINAL_EXPORT(ordinal, name, ...) #name,
// Both macros turn a list entry into a string literal and a comma and drop its other arguments, so
// an included list becomes the initializer of the set around it.
#define VELM_EXTRA_EXPORT(name, ...) #name,
const std::set<std::string> kEncoderExports = {
#include "subenc_exports.inc"
};
const std::set<std::string> kDecoderExports = {
#include "subdec_exports.inc"
};
#undef VELM_ORDINAL_EXPORT
#undef VELM_EXTRA_EXPORT

// Parameter of the PluginLibrary tests. It is copied freely, since it only points at the literals
// and at the export set, which live as long as the program.
struct Library {
  const char* file;         // in the plug-in directory
  const char* description;  // MODULEDESCRIPTION
  const std::set<std::string>* exports;
};

const Library kEncoder{"subenc.so", "VELM*SUBENC", &kEncoderExports};
const Library kDecoder{"subdec.so", "VELM*SUBDEC", &kDecoderExports};

std::string PluginPath(const Library& lib) { return test_support::PluginDir() + "/" + lib.file; }

// Reads one symbol from each line of nm, as address, type and name. The error output is discarded,
// so a failing nm gives an empty set, which then differs from the expected list instead of passing
// unnoticed.
std::set<std::string> DynamicSymbols(const std::string& path) {
  std::set<std::string> names;
  std::istringstream lines(
      test_support::CommandOutput("nm -D --defined-only '" + path + "' 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    // Lines with fewer than three fields carry no defined symbol and are passed over.
    if (!(fields >> address >> type >> name)) continue;
    // nm may append a symbol version: "NAME@@V1" has to become "NAME" to match the list.
    size_t at = name.find('@');
    if (at != std::string::npos) name.erase(at);
    names.insert(name);
  }
  return names;
}

class PluginLibrary : public ::testing::TestWithParam<Library> {};

TEST_P(PluginLibrary, ExportsExactlyItsNames) {
  const Library& lib = GetParam();
  // Without this stop a plug-in that was not built would show up as a long list of missing names.
  ASSERT_TRUE(fs::exists(PluginPath(lib))) << PluginPath(lib);
  // Comparing whole sets catches a missing export as well as an extra one that slipped out of the
  // library.
  EXPECT_EQ(DynamicSymbols(PluginPath(lib)), *lib.exports);
}

// The names both plug-ins export: the host functions of either side and the
// platform extras; each adds only its own side's functions.
TEST(PluginLists, ShareTheHostFunctionsAndDifferInTheirOwn) {
  // The two set differences are pinned here, so a name added to just one list fails until it is
  // entered below as well.
  std::set<std::string> encoder_only, decoder_only;
  for (const std::string& name : kEncoderExports)
    if (kDecoderExports.count(name) == 0) encoder_only.insert(name);
  for (const std::string& name : kDecoderExports)
    if (kEncoderExports.count(name) == 0) decoder_only.insert(name);
  EXPECT_EQ(encoder_only,
            (std::set<std::string>{"FILTERGETOPTIONS", "GETSUGGESTEDSAMPLETYPE", "DIALOGMSGPROC",
                                   "PlatformSetDialogPresentation", "PlatformDialogState"}));
  EXPECT_EQ(decoder_only,
            (std::set<std::string>{"FILTEROPTIONSSTRING", "FILTEROPTIONS", "PlatformDecoderStats"}));
}

TEST_P(PluginLibrary, EveryNameResolves) {
  const Library& lib = GetParam();
  // RTLD_NOW binds every undefined function during the load, so an unresolved one fails here and
  // not at its first call.
  void* handle = dlopen(PluginPath(lib).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  for (const std::string& name : *lib.exports) {
    EXPECT_NE(dlsym(handle, name.c_str()), nullptr) << name;
  }
  // The symbol is the character array itself, so the address from dlsym is already the text and is
  // not dereferenced as a pointer.
  auto* description = static_cast<const char*>(dlsym(handle, "MODULEDESCRIPTION"));
  ASSERT_NE(description, nullptr);
  EXPECT_STREQ(description, lib.description);
  auto instance = reinterpret_cast<uint16_t (*)()>(dlsym(handle, "PlatformInstance"));
  ASSERT_NE(instance, nullptr);
  // No setup call comes before this one: the instance must be nonzero from the load alone.
  EXPECT_NE(instance(), 0);
  dlclose(handle);
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginLibrary, ::testing::Values(kEncoder, kDecoder),
                         [](const auto& param_info) {
                           // GoogleTest allows no dot in a test name, so "subenc.so" is cut to its
                           // first six characters, "subenc".
                           return std::string(param_info.param.file).substr(0, 6);
                         });

// ---- Two libraries in one process ---------------------------------------------

// A loaded plug-in with its platform extras resolved.
struct Loaded {
  void* handle = nullptr;
  void (*set_sink)(void (*)(const char*)) = nullptr;
  uint16_t (*instance)() = nullptr;
  int32_t (*blocks)() = nullptr;
  int16_t (*exit_hook)(int16_t) = nullptr;

  // A failed load or lookup leaves null pointers and reports nothing, so a test has to check ok()
  // before it calls through any member.
  explicit Loaded(const std::string& path, int scope = RTLD_LOCAL) {
    handle = dlopen(path.c_str(), RTLD_NOW | scope);
    if (handle == nullptr) return;
    set_sink =
        reinterpret_cast<void (*)(void (*)(const char*))>(dlsym(handle, "PlatformSetDebugSink"));
    instance = reinterpret_cast<uint16_t (*)()>(dlsym(handle, "PlatformInstance"));
    blocks = reinterpret_cast<int32_t (*)()>(dlsym(handle, "PlatformBlocksInUse"));
    exit_hook = reinterpret_cast<int16_t (*)(int16_t)>(dlsym(handle, "_WEP"));
  }
  ~Loaded() {
    if (handle != nullptr) {
      // The sink goes first, because dlclose may leave the library in memory, and a later load of
      // it could then still report into this program's text.
      if (set_sink != nullptr) set_sink(nullptr);
      dlclose(handle);
    }
  }
  bool ok() const { return handle && set_sink && instance && blocks && exit_hook; }
  template <class F>
  F Get(const char* name) const {
    // Gives null for a name that is not exported; F must match the function's real signature, as
    // nothing checks the cast.
    return reinterpret_cast<F>(dlsym(handle, name));
  }
};

// The sink type has no context argument, so the text is gathered in globals. They outlast a test,
// which is why each test clears them before it installs a sink.
std::string encoder_text;
std::string decoder_text;
void EncoderSink(const char* text) { encoder_text += text; }
void DecoderSink(const char* text) { decoder_text += text; }

using OpenOutput = uint16_t (*)(const char*, int32_t, int16_t, int16_t, int32_t, int32_t*,
                                uint32_t);
using CloseOutput = void (*)(uint16_t);
using OpenInput = uint16_t (*)(const char*, int32_t*, int16_t*, int16_t*, int16_t, int32_t*);
using CloseInput = void (*)(uint16_t);

// A copy of a plug-in in a directory of its own, so its data file can differ.
std::string CopyPlugin(const Library& lib, const std::string& dir) {
  fs::create_directories(dir);
  std::string target = dir + "/" + lib.file;
  // The copy is a separate file, so the loader treats it as a library of its own, with its own
  // module state, even if the original is loaded.
  fs::copy_file(PluginPath(lib), target, fs::copy_options::overwrite_existing);
  return target;
}

// Layer II frames, 44.1 kHz, 160 kbit/s, stereo, no CRC: 522 bytes each,
// header and silence.
std::vector<unsigned char> LayerIIFrames(int count) {
  std::vector<unsigned char> bytes;
  for (int f = 0; f < count; ++f) {
    // A Layer II frame takes 144 * bit rate / sampling rate bytes: 144 * 160000 / 44100 = 522.4,
    // cut to 522 because the padding bit is clear.
    std::vector<unsigned char> frame(522, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFD;
    // The upper four bits, 9, select 160 kbit/s in Layer II, and the next two, 0, select 44.1 kHz.
    frame[2] = 0x90;
    frame[3] = 0x04;
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

// Local and global symbol scope: a library's internal calls never reach the
// other library's exported names.
class TwoLibraries : public ::testing::TestWithParam<int> {};

// With RTLD_GLOBAL the encoder, loaded first, offers its names to the decoder's lookups. A decoder
// bound to the encoder's state would return the same instance number, or lose its own when the
// encoder's exit hook runs.
TEST_P(TwoLibraries, InstancesAreSeparate) {
  Loaded enc(PluginPath(kEncoder), GetParam());
  Loaded dec(PluginPath(kDecoder), GetParam());
  ASSERT_TRUE(enc.ok() && dec.ok());
  EXPECT_NE(enc.instance(), 0);
  EXPECT_NE(dec.instance(), 0);
  EXPECT_NE(enc.instance(), dec.instance());
  EXPECT_EQ(enc.exit_hook(0), 1);
  // The exit hook clears the encoder's instance while the library stays loaded; the decoder's must
  // survive it.
  EXPECT_EQ(enc.instance(), 0);
  EXPECT_NE(dec.instance(), 0);
}

TEST_P(TwoLibraries, DebugSinksAreSeparate) {
  test_support::TempDir dir;
  // The encoder's copy has no data file beside it; the decoder's has one
  // without allocation tables.
  Loaded enc(CopyPlugin(kEncoder, dir.file("enc")), GetParam());
  Loaded dec(CopyPlugin(kDecoder, dir.file("dec")), GetParam());
  ASSERT_TRUE(enc.ok() && dec.ok());
  test_support::WriteFileText(dir.file("dec/MPEG.DAT"), "[end]\n");
  test_support::WriteFileBytes(dir.file("in.mp2"), LayerIIFrames(4));
  encoder_text.clear();
  decoder_text.clear();
  enc.set_sink(&EncoderSink);
  dec.set_sink(&DecoderSink);

  auto open_output = enc.Get<OpenOutput>("OPENFILTEROUTPUT");
  ASSERT_NE(open_output, nullptr);
  int32_t buffer_size = 0;
  EXPECT_EQ(open_output(dir.file("out.mp2").c_str(), 44100, 16, 2, 4608, &buffer_size, 0), 0);
  // The message carries the path with symbolic links resolved, so the expected text is built from
  // the canonical directory; a temporary directory behind a link would not match otherwise.
  std::string data_file = fs::canonical(dir.file("enc")).string() + "/MPEG.DAT";
  EXPECT_EQ(encoder_text, "Could not open " + data_file + "!\n");
  EXPECT_EQ(decoder_text, "");

  // Emptied again so that the last check sees only what the decoder's open might add.
  encoder_text.clear();
  auto open_input = dec.Get<OpenInput>("OPENFILTERINPUT");
  auto close_input = dec.Get<CloseInput>("CLOSEFILTERINPUT");
  ASSERT_NE(open_input, nullptr);
  ASSERT_NE(close_input, nullptr);
  int32_t rate = 0, size = 0;
  int16_t bits = 0, channels = 0;
  uint16_t input = open_input(dir.file("in.mp2").c_str(), &rate, &bits, &channels, 0, &size);
  // Whether this open succeeds is left open; the test asks only who received the report, and
  // releases the input if there is one.
  if (input != 0) close_input(input);
  // The data file lacks the tables the decoder reads (its window or the
  // allocation table of the first frame): that report is the decoder's alone.
  EXPECT_EQ(decoder_text.rfind("Please check ", 0), 0u) << decoder_text;
  EXPECT_EQ(encoder_text, "");
}

TEST_P(TwoLibraries, BlockCountsAreSeparate) {
  test_support::TempDir dir;
  Loaded enc(PluginPath(kEncoder), GetParam());
  Loaded dec(PluginPath(kDecoder), GetParam());
  ASSERT_TRUE(enc.ok() && dec.ok());
  // Blocks may be in use from the load on, so the test compares against these starting counts and
  // not against zero.
  int32_t enc_before = enc.blocks();
  int32_t dec_before = dec.blocks();
  auto open_output = enc.Get<OpenOutput>("OPENFILTEROUTPUT");
  auto close_output = enc.Get<CloseOutput>("CLOSEFILTEROUTPUT");
  ASSERT_NE(open_output, nullptr);
  ASSERT_NE(close_output, nullptr);
  int32_t buffer_size = 0;
  uint16_t output = open_output(dir.file("out.mp2").c_str(), 44100, 16, 2, 4608, &buffer_size, 0);
  ASSERT_NE(output, 0);
  // An open output holds blocks, which proves that the encoder's counter moved; only then does the
  // unchanged decoder count below mean anything.
  EXPECT_GT(enc.blocks(), enc_before);
  EXPECT_EQ(dec.blocks(), dec_before);
  close_output(output);
  EXPECT_EQ(dec.blocks(), dec_before);
}

INSTANTIATE_TEST_SUITE_P(Scopes, TwoLibraries, ::testing::Values(RTLD_LOCAL, RTLD_GLOBAL),
                         [](const auto& param_info) {
                           return std::string(param_info.param == RTLD_LOCAL ? "Local" : "Global");
                         });

TEST(DataFilePath, LongPathOpenedRelativelyIsResolvedAtLoad) {
  test_support::TempDir dir;
  // Each turn of the loop adds 32 characters, so it stops after ten at 1 + 320 = 321, while every
  // single directory name stays short enough for the file system.
  std::string deep = "d";
  while (deep.size() < 300) deep += "/a-directory-name-of-some-length";
  std::string copy = CopyPlugin(kEncoder, dir.file(deep));
  ASSERT_GT(copy.size(), 300u);
  // Opened by a name relative to a working directory that then changes.
  fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  Loaded enc("./" + deep + "/" + kEncoder.file);
  // Restored before the check, so that a failed load does not leave later tests in the temporary
  // directory, and before the open, when the relative name no longer leads to the library.
  fs::current_path(previous);
  ASSERT_TRUE(enc.ok()) << dlerror();
  encoder_text.clear();
  enc.set_sink(&EncoderSink);
  auto open_output = enc.Get<OpenOutput>("OPENFILTEROUTPUT");
  ASSERT_NE(open_output, nullptr);
  int32_t buffer_size = 0;
  EXPECT_EQ(open_output(dir.file("out.mp2").c_str(), 44100, 16, 2, 4608, &buffer_size, 0), 0);
  std::string resolved = fs::canonical(dir.file(deep)).string();
  // The report must name the full directory, neither cut short nor relative, although the library
  // was loaded by a relative name.
  EXPECT_EQ(encoder_text, "Could not open " + resolved + "/MPEG.DAT!\n");
}

}  // namespace
