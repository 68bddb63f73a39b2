// Menu 101, the one place where the playback commands' texts stand: as the
// resource compiler makes it from the script, and as each executable
// carries it.
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "pe_image.h"

namespace {

constexpr int kMenuType = 4;  // RT_MENU
constexpr std::uint16_t kGermanGermany = 0x0407;

// A standard menu template, little-endian.
const std::vector<std::uint8_t> kMenu101 = {
    0x00, 0x00, 0x00, 0x00,  // header: version 0, size 0
    // Popup, MF_POPUP | MF_END: "Menü".
    0x90, 0x00, 'M', 0, 'e', 0, 'n', 0, 0xFC, 0x00, 0, 0,
    // Items: flags, identifier, text. MF_END on the last.
    0x00, 0x00, 0xED, 0x03, 'A', 0, 'b', 0, 'o', 0, 'u', 0, 't', 0, 0, 0,  // 1005
    0x00, 0x00, 0xE8, 0x03, 'E', 0, 'x', 0, 'i', 0, 't', 0, 0, 0,          // 1000
    0x00, 0x00, 0xE9, 0x03, 'O', 0, 'p', 0, 'e', 0, 'n', 0, 0, 0,          // 1001
    0x00, 0x00, 0xEB, 0x03, 'P', 0, 'a', 0, 'u', 0, 's', 0, 'e', 0, 0, 0,  // 1003
    0x00, 0x00, 0xEA, 0x03, 'S', 0, 't', 0, 'a', 0, 'r', 0, 't', 0, 0, 0,  // 1002
    0x80, 0x00, 0xEC, 0x03, 'S', 0, 't', 0, 'o', 0, 'p', 0, 0, 0,          // 1004
};

// Sixteen bytes a line, so that a mismatch shows where it is.
std::string HexLines(const std::vector<std::uint8_t>& bytes) {
  std::string lines;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof(byte), "%02x%c", bytes[i], i % 16 == 15 ? '\n' : ' ');
    lines += byte;
  }
  return lines;
}

struct ResourceSource {
  const char* name;
  std::function<std::vector<Resource>()> read;
  friend void PrintTo(const ResourceSource& source, std::ostream* out) { *out << source.name; }
};

class Menu101 : public testing::TestWithParam<ResourceSource> {};

TEST_P(Menu101, IsTheGermanStandardTemplateOfTheSixCommands) {
  std::vector<Resource> menus;
  for (const Resource& resource : GetParam().read()) {
    if (resource.type == kMenuType) {
      menus.push_back(resource);
    }
  }
  ASSERT_EQ(menus.size(), 1u) << "one menu, in one language";
  EXPECT_EQ(menus[0].name, 101);
  EXPECT_EQ(menus[0].language, kGermanGermany);
  EXPECT_EQ(HexLines(menus[0].data), HexLines(kMenu101));
}

INSTANTIATE_TEST_SUITE_P(
    , Menu101,
    testing::Values(
        ResourceSource{"CompiledScript", [] { return ReadResFile(MENU_RES); }},
        ResourceSource{"Exe_i686", [] { return ReadPeImage(WINDOWS_EXE_I686).resources; }},
        ResourceSource{"Exe_x86_64", [] { return ReadPeImage(WINDOWS_EXE_X86_64).resources; }}),
    [](const testing::TestParamInfo<ResourceSource>& info) { return info.param.name; });

}  // namespace
