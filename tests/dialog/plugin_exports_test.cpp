// The dialog as a host reaches it: through the exports of the built
// subenc.so, with the instance the library reports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"
#include "velm_filter.h"

namespace {

// Loads the library anew for each test and reaches it through function pointers looked up by name,
// so a missing export fails in SetUp. The pointers are valid from there until dlclose in TearDown.
class DialogExports : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a test; RTLD_LOCAL
    // keeps the library's symbols out of later lookups by others.
    lib_ = dlopen((test_support::PluginDir() + "/subenc.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    // The casts take their types from the members below, and nothing checks those against the
    // library, so they must match the exported signatures.
    set_ = reinterpret_cast<decltype(set_)>(dlsym(lib_, "PlatformSetDialogPresentation"));
    state_ = reinterpret_cast<decltype(state_)>(dlsym(lib_, "PlatformDialogState"));
    instance_ = reinterpret_cast<decltype(instance_)>(dlsym(lib_, "PlatformInstance"));
    options_ = reinterpret_cast<decltype(options_)>(dlsym(lib_, "FILTERGETOPTIONS"));
    ASSERT_NE(set_, nullptr);
    ASSERT_NE(state_, nullptr);
    ASSERT_NE(instance_, nullptr);
    ASSERT_NE(options_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, hence the null checks. The reset must precede
    // dlclose, because set_ points into the library.
    if (set_ != nullptr) set_(VELM_DIALOG_NONE, nullptr);
    if (lib_ != nullptr) dlclose(lib_);
  }

  std::string State() {
    int32_t n = state_(nullptr, 0);
    // Room for the terminating zero, which the resize below removes again.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    state_(text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    return text;
  }

  void* lib_ = nullptr;
  int32_t (*set_)(int32_t, const char*) = nullptr;
  int32_t (*state_)(char*, int32_t) = nullptr;
  uint16_t (*instance_)() = nullptr;
  uint32_t (*options_)(uint16_t, uint16_t, int32_t, int16_t, int16_t, uint32_t) = nullptr;
};

TEST_F(DialogExports, ScriptedRunThroughTheLibrary) {
  // Loaded fresh, the library shows no dialog: the word comes back.
  EXPECT_EQ(options_(0, instance_(), 44100, 2, 0, 0), VELM_OPT_DEFAULT);
  ASSERT_EQ(set_(VELM_DIALOG_SCRIPT, "click 1003 click 1021 choose 0 ok"), 1);
  // Layer I (0x1), model 2 (0x8), no emphasis (0x10) and index 1 (0x100); the click on 1021
  // cleared the original bit.
  EXPECT_EQ(options_(0, instance_(), 44100, 2, 0, 0), 0x119u);
  std::string state = State();
  EXPECT_NE(state.find("1003 radio \"Layer I\" checked=1 enabled=1\n"), std::string::npos) << state;
  // The two lines are searched as one string, which also proves that the first entry directly
  // follows its list.
  EXPECT_NE(state.find("1012 list \"\" checked=0 enabled=1 selection=0\n"
                       "entry 0 \" 32 K-bits/sec, 0.74 bits/sample\"\n"),
            std::string::npos)
      << state;
  EXPECT_NE(state.find("-1 static \"** Non standard bitrate\" checked=0 enabled=1\n"),
            std::string::npos);
  // Another instance than the library's own: no dialog.
  EXPECT_EQ(options_(0, static_cast<uint16_t>(instance_() + 1), 44100, 2, 0, 0x119u), 0x119u);
}

TEST(DialogLinkage, OnlyTheEncoderNeedsCurses) {
  auto needed = [](const std::string& lib) {
    return test_support::CommandOutput("readelf -d " + test_support::PluginDir() + "/" + lib +
                                       " 2>&1");
  };
  std::string enc = needed("subenc.so");
  std::string dec = needed("subdec.so");
  // Without this a failed readelf would let the checks for absent names pass.
  ASSERT_NE(enc.find("NEEDED"), std::string::npos) << enc;
  ASSERT_NE(dec.find("NEEDED"), std::string::npos) << dec;
  EXPECT_NE(enc.find("curses"), std::string::npos) << enc;
  EXPECT_EQ(dec.find("curses"), std::string::npos) << dec;
  // Some ncurses builds put the terminal part in a separate tinfo library, which a search for
  // "curses" would miss.
  EXPECT_EQ(dec.find("tinfo"), std::string::npos) << dec;
}

}  // namespace
