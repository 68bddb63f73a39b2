// The Windows executables as a user gets them: the player, a GUI program,
// and the remote control, a console program, each for its processor, that
// need no DLL beside them, only the system's own, and carry no symbols.
#include <algorithm>
#include <cctype>
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "pe_image.h"

namespace {

constexpr std::uint16_t kMachineI386 = 0x14C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kSubsystemWindowsGui = 2;
constexpr std::uint16_t kSubsystemWindowsConsole = 3;

// DLLs every Windows installation has; msvcrt.dll is the system's C runtime.
const std::set<std::string> kSystemDlls = {"kernel32.dll", "user32.dll", "gdi32.dll", "ole32.dll",
                                           "msvcrt.dll"};

struct Executable {
  const char* name;
  const char* path;
  std::uint16_t machine;
  std::uint16_t subsystem;
  friend void PrintTo(const Executable& executable, std::ostream* out) { *out << executable.path; }
};

class WindowsExecutable : public testing::TestWithParam<Executable> {
 protected:
  const PeImage image = ReadPeImage(GetParam().path);
};

// The player as a console program would open a console window; the remote
// control as a GUI program would not write to the console it runs from.
TEST_P(WindowsExecutable, IsForItsProcessorAndSubsystem) {
  EXPECT_EQ(image.machine, GetParam().machine);
  EXPECT_EQ(image.subsystem, GetParam().subsystem);
}

TEST_P(WindowsExecutable, ImportsOnlyTheSystemsDlls) {
  ASSERT_FALSE(image.importedDlls.empty());
  for (std::string dll : image.importedDlls) {
    std::transform(dll.begin(), dll.end(), dll.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_TRUE(kSystemDlls.count(dll)) << dll << " is not part of Windows";
  }
}

TEST_P(WindowsExecutable, IsStripped) {
  EXPECT_EQ(image.symbolCount, 0u);
  std::string debugSections;
  for (const std::string& section : image.sectionNames) {
    if (section.starts_with(".debug")) {
      debugSections += " " + section;
    }
  }
  EXPECT_EQ(debugSections, "") << "debugging sections";
}

INSTANTIATE_TEST_SUITE_P(
    , WindowsExecutable,
    testing::Values(Executable{"i686", WINDOWS_EXE_I686, kMachineI386, kSubsystemWindowsGui},
                    Executable{"x86_64", WINDOWS_EXE_X86_64, kMachineAmd64, kSubsystemWindowsGui},
                    Executable{"command_i686", WINDOWS_COMMAND_I686, kMachineI386,
                               kSubsystemWindowsConsole},
                    Executable{"command_x86_64", WINDOWS_COMMAND_X86_64, kMachineAmd64,
                               kSubsystemWindowsConsole}),
    [](const testing::TestParamInfo<Executable>& info) { return info.param.name; });

}  // namespace
