// Module instance, file name, data file path, export by ordinal, exit hooks.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "platform/platform.h"
#include "velm_filter.h"

namespace {
int probe_calls = 0;
void ProbeProc() { ++probe_calls; }

// This program's own ordinal table, as each plug-in has one.
const OrdinalEntry kOrdinals[] = {
    {20, "DIALOGMSGPROC", &ProbeProc},
};

TEST(Module, EntryRecordedANonzeroInstance) {
  EXPECT_NE(ModuleInstance(), 0);
  EXPECT_EQ(PlatformInstance(), ModuleInstance());
}

TEST(Module, FileNameIsTheResolvedPathOfThisModule) {
  char* self = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(ModuleFileName(), std::string(self));
  free(self);
}

TEST(Module, DataFileLiesBesideTheModule) {
  const std::string& module = ModuleFileName();
  ASSERT_FALSE(module.empty());
  std::string dir = module.substr(0, module.rfind('/'));
  EXPECT_EQ(ModuleDataFilePath(), dir + "/MPEG.DAT");
}

TEST(Module, ProcByOrdinalUsesTheModuleTable) {
  FarProc proc = ProcByOrdinal(kOrdinals, ModuleInstance(), 20);
  ASSERT_NE(proc, nullptr);
  probe_calls = 0;
  proc();
  EXPECT_EQ(probe_calls, 1);
  EXPECT_EQ(ProcByOrdinal(kOrdinals, ModuleInstance(), 19), nullptr);
  EXPECT_EQ(ProcByOrdinal(kOrdinals, static_cast<uint16_t>(ModuleInstance() + 1), 20), nullptr);
  EXPECT_EQ(ProcByOrdinal(kOrdinals, 0, 20), nullptr);
}

// The exit hooks clear the instance for good, so each runs in a child.
TEST(ModuleExit, UnderscoreWepClearsInstance) {
  EXPECT_EXIT(
      {
        bool ok = ModuleInstance() != 0 && _WEP(0) == 1 && ModuleInstance() == 0 &&
                  PlatformInstance() == 0 && ProcByOrdinal(kOrdinals, 0, 20) == nullptr;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ModuleExit, WepHandsOverToUnderscoreWep) {
  EXPECT_EXIT(
      {
        bool ok = ModuleInstance() != 0 && WEP(0) == 1 && ModuleInstance() == 0;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
