// What Explorer reads from each executable: the version resource (product,
// version, description, copyright) and the icon, which must be the drawing
// in res/orvanefi.ico, every size of it.
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "pe_image.h"

namespace {

// Each test reads one executable into a fixture, picks out resources by type number and compares
// them with what the build was given. The version resource is parsed by a recursive walk that
// fills one VersionInfo, which is checked against the version macros, the licence file and the
// parameter's own texts. The icon test parses the .ico file separately and pairs its images with
// the entries of the icon group by position, then follows each entry's number to the image data.
// Truncated input surfaces as an exception, which fails the test.
constexpr int kIconType = 3;        // RT_ICON
constexpr int kIconGroupType = 14;  // RT_GROUP_ICON
constexpr int kVersionType = 16;    // RT_VERSION
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;

// Little-endian and bounds-checked. The result is 32 bits wide so that U32 can shift the upper
// half by 16 without overflowing a signed int.
std::uint32_t U16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  if (offset + 2 > bytes.size()) {
    throw std::runtime_error("resource truncated at " + std::to_string(offset));
  }
  return bytes[offset] | bytes[offset + 1] << 8;
}

std::uint32_t U32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return U16(bytes, offset) | U16(bytes, offset + 2) << 16;
}

// Rounds up to a multiple of four, as the blocks of a version resource are laid out: 38 becomes
// 40, and 40 stays.
std::size_t Aligned(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// The version resource's tree of blocks, as far as the tests read it: the
// fixed part's version numbers and the strings of every string table.
struct VersionInfo {
  std::uint32_t fileVersionHigh = 0, fileVersionLow = 0;
  std::uint32_t productVersionHigh = 0, productVersionLow = 0;
  std::map<std::string, std::string> strings;
};

// Key and text as ASCII, which is all these resources hold.
std::string Utf16Text(const std::vector<std::uint8_t>& bytes, std::size_t& offset,
                      std::size_t end) {
  std::string text;
  while (offset + 2 <= end) {
    const std::uint32_t c = U16(bytes, offset);
    offset += 2;
    if (c == 0) {
      break;
    }
    text += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return text;
}

// A block: length, value length, type (1: text), key, value, children.
void ReadBlock(const std::vector<std::uint8_t>& bytes, std::size_t offset, int depth,
               VersionInfo& info) {
  // The block's length counts from its own first byte, header included.
  const std::size_t end = offset + U16(bytes, offset);
  const std::uint32_t valueLength = U16(bytes, offset + 2);
  const bool text = U16(bytes, offset + 4) == 1;
  std::size_t at = offset + 6;
  const std::string key = Utf16Text(bytes, at, end);
  at = Aligned(at);
  // The root's value is the binary fixed part. With the usual key VS_VERSION_INFO, 6 header bytes
  // and 32 of key end at 38, so the value starts at 40.
  if (depth == 0) {
    if (U32(bytes, at) != kFixedInfoSignature) {
      throw std::runtime_error("no fixed file information in the version resource");
    }
    info.fileVersionHigh = U32(bytes, at + 8);
    info.fileVersionLow = U32(bytes, at + 12);
    info.productVersionHigh = U32(bytes, at + 16);
    info.productVersionLow = U32(bytes, at + 20);
  } else if (depth == 3 && text) {
    std::size_t valueAt = at;
    info.strings[key] = Utf16Text(bytes, valueAt, at + valueLength * 2);
  }
  // A text value's length counts 16-bit characters, a binary one's bytes. Reading the string moved
  // only valueAt, so at still marks the value's start here.
  at = Aligned(at + valueLength * (text ? 2 : 1));
  while (at < end) {
    ReadBlock(bytes, at, depth + 1, info);
    // A child's length leaves out the padding before its next sibling: one at 92 with length 50
    // ends at 142, and the next starts at 144.
    at = Aligned(at + U16(bytes, at));
  }
}

// An icon file's images by their place in its directory.
struct IconImage {
  std::uint32_t width = 0, height = 0, bitCount = 0;
  std::vector<std::uint8_t> data;
};

std::vector<IconImage> ReadIconFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  std::vector<IconImage> images;
  // A file that cannot be opened leaves no bytes, so reading the count already throws.
  for (std::uint32_t i = 0; i < U16(bytes, 4); ++i) {
    const std::size_t entry = 6 + 16 * i;
    // Reading the entry's last field first also proves that the unchecked bytes[entry] below is in
    // range.
    const std::size_t size = U32(bytes, entry + 8), offset = U32(bytes, entry + 12);
    if (offset + size > bytes.size()) {
      throw std::runtime_error(path + ": image " + std::to_string(i) + " truncated");
    }
    // Width and height have one byte each, in which 0 stands for 256.
    images.push_back({bytes[entry] ? bytes[entry] : 256u,
                      bytes[entry + 1] ? bytes[entry + 1] : 256u,
                      U16(bytes, entry + 6),
                      {bytes.begin() + offset, bytes.begin() + offset + size}});
  }
  return images;
}

std::string CopyrightLine() {
  std::ifstream licence(LICENSE_FILE);
  for (std::string line; std::getline(licence, line);) {
    if (line.starts_with("Copyright ")) {
      return line;
    }
  }
  return "";
}

struct Executable {
  const char* name;
  const char* path;
  const char* description;
  // Without the extension: it is the expected InternalName as it stands, and OriginalFilename once
  // ".exe" is added.
  const char* fileName;
  friend void PrintTo(const Executable& executable, std::ostream* out) { *out << executable.path; }
};

class ExecutableIdentity : public testing::TestWithParam<Executable> {
 protected:
  std::vector<Resource> Resources(int type) const {
    std::vector<Resource> found;
    for (const Resource& resource : image.resources) {
      if (resource.type == type) {
        found.push_back(resource);
      }
    }
    return found;
  }

  const PeImage image = ReadPeImage(GetParam().path);
};

TEST_P(ExecutableIdentity, CarriesTheProjectsVersionAndItsOwnDescription) {
  const std::vector<Resource> versions = Resources(kVersionType);
  ASSERT_EQ(versions.size(), 1u) << "one version resource";
  EXPECT_EQ(versions[0].name, 1);
  VersionInfo info;
  ReadBlock(versions[0].data, 0, 0, info);

  // Two 16-bit numbers to a word: version 1.2.3 gives 0x00010002 and 0x00030000, so the fourth
  // number must be 0.
  const std::uint32_t high = ORVANEFI_VERSION_MAJOR << 16 | ORVANEFI_VERSION_MINOR;
  const std::uint32_t low = ORVANEFI_VERSION_PATCH << 16;
  EXPECT_EQ(info.fileVersionHigh, high);
  EXPECT_EQ(info.fileVersionLow, low);
  EXPECT_EQ(info.productVersionHigh, high);
  EXPECT_EQ(info.productVersionLow, low);
  const std::string copyright = CopyrightLine();
  ASSERT_NE(copyright, "") << "no copyright line in " << LICENSE_FILE;
  const std::map<std::string, std::string> expected = {
      {"CompanyName", "The Orvane Fast Intro developers"},
      {"FileDescription", GetParam().description},
      {"FileVersion", ORVANEFI_VERSION},
      {"InternalName", GetParam().fileName},
      {"LegalCopyright", copyright},
      {"OriginalFilename", std::string(GetParam().fileName) + ".exe"},
      {"ProductName", "Orvane Fast Intro"},
      {"ProductVersion", ORVANEFI_VERSION},
  };
  // Comparing whole maps makes an extra string fail as well as a missing or different one.
  EXPECT_EQ(info.strings, expected);
}

// The group names each image by its number; Explorer picks the size it
// needs from the group.
TEST_P(ExecutableIdentity, CarriesTheDrawnIconInEverySize) {
  const std::vector<Resource> groups = Resources(kIconGroupType);
  ASSERT_EQ(groups.size(), 1u) << "one icon group";
  const std::vector<std::uint8_t>& group = groups[0].data;
  std::map<int, std::vector<std::uint8_t>> icons;
  for (const Resource& icon : Resources(kIconType)) {
    icons[icon.name] = icon.data;
  }

  const std::vector<IconImage> drawn = ReadIconFile(ICON_FILE);
  ASSERT_EQ(U16(group, 4), drawn.size()) << "images in the group";
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    // A group entry matches the file's in its first 12 bytes, but ends in a 2-byte icon number
    // instead of a 4-byte offset, hence 14 bytes rather than 16. The third entry starts at 34
    // here, at 38 in the file.
    const std::size_t entry = 6 + 14 * i;
    SCOPED_TRACE(std::to_string(drawn[i].width) + " x " + std::to_string(drawn[i].height));
    EXPECT_EQ(group.at(entry) ? group.at(entry) : 256u, drawn[i].width);
    EXPECT_EQ(group.at(entry + 1) ? group.at(entry + 1) : 256u, drawn[i].height);
    EXPECT_EQ(U16(group, entry + 6), drawn[i].bitCount);
    const int iconName = static_cast<int>(U16(group, entry + 12));
    // Must stop the test here, since icons[iconName] would otherwise insert an empty image.
    ASSERT_TRUE(icons.count(iconName)) << "the group names icon " << iconName << ", not there";
    EXPECT_EQ(U32(group, entry + 8), icons[iconName].size());
    // A plain comparison keeps a mismatch from printing the images' bytes.
    EXPECT_TRUE(icons[iconName] == drawn[i].data) << "icon " << iconName << " is not the drawing";
  }
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    , ExecutableIdentity,
    testing::Values(Executable{"i686", WINDOWS_EXE_I686, "Orvane Fast Intro", "orvanefi"},
                    Executable{"x86_64", WINDOWS_EXE_X86_64, "Orvane Fast Intro", "orvanefi"},
                    Executable{"command_i686", WINDOWS_COMMAND_I686,
                               "Orvane Fast Intro remote control", "orvanefi-command"},
                    Executable{"command_x86_64", WINDOWS_COMMAND_X86_64,
                               "Orvane Fast Intro remote control", "orvanefi-command"}),
    [](const testing::TestParamInfo<Executable>& info) { return info.param.name; });

}  // namespace
