// The Windows executables as a user gets them: GUI programs for their
// processor that need no DLL beside them, only the system's own, and carry
// no symbols.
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

// DLLs every Windows installation has; msvcrt.dll is the system's C runtime.
const std::set<std::string> kSystemDlls = {"kernel32.dll", "user32.dll", "gdi32.dll", "ole32.dll",
                                           "msvcrt.dll"};

struct Executable {
  const char* name;
  const char* path;
  std::uint16_t machine;
  friend void PrintTo(const Executable& executable, std::ostream* out) { *out << executable.path; }
};

class WindowsExecutable : public testing::TestWithParam<Executable> {
 protected:
  const PeImage image = ReadPeImage(GetParam().path);
};

TEST_P(WindowsExecutable, IsAGuiProgramForItsProcessor) {
  EXPECT_EQ(image.machine, GetParam().machine);
  EXPECT_EQ(image.subsystem, kSubsystemWindowsGui) << "a console program opens a console window";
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

INSTANTIATE_TEST_SUITE_P(, WindowsExecutable,
                         testing::Values(Executable{"i686", WINDOWS_EXE_I686, kMachineI386},
                                         Executable{"x86_64", WINDOWS_EXE_X86_64, kMachineAmd64}),
                         [](const testing::TestParamInfo<Executable>& info) {
                           return info.param.name;
                         });

}  // namespace
