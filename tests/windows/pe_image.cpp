/*
 * Parses PE executables and compiled .res files, each loaded whole into memory and read through
 * one bounds-checked reader that throws with the file's path. For an executable the headers come
 * first, since they yield the section table by which addresses in the import and resource
 * directories turn into file offsets. A .res file needs no such mapping: its entries are walked in
 * sequence, each starting on a multiple of four.
 */
#include "pe_image.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// Little-endian fields of a file held in memory; reading past its end
// throws instead of running off the buffer.
class Bytes {
 public:
  Bytes(const std::string& path) : path_(path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      throw std::runtime_error("cannot open " + path);
    }
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::size_t size() const { return bytes_.size(); }

  std::uint32_t U8(std::size_t offset) const {
    Check(offset, 1);
    return bytes_[offset];
  }
  // The low byte comes first: 4C 01 reads as 0x14C. Each byte is checked on its own, so a field
  // cut off by the end of the file throws too.
  std::uint32_t U16(std::size_t offset) const { return U8(offset) | U8(offset + 1) << 8; }
  std::uint32_t U32(std::size_t offset) const { return U16(offset) | U16(offset + 2) << 16; }

  std::vector<std::uint8_t> Slice(std::size_t offset, std::size_t length) const {
    Check(offset, length);
    return {bytes_.begin() + offset, bytes_.begin() + offset + length};
  }

  // A zero-terminated 8-bit string at offset.
  std::string String(std::size_t offset) const {
    std::string text;
    // A string without its terminator runs into the end of the file and throws there.
    for (std::uint32_t c; (c = U8(offset)) != 0; ++offset) {
      text += static_cast<char>(c);
    }
    return text;
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(path_ + ": " + what);
  }

 private:
  void Check(std::size_t offset, std::size_t length) const {
    // Subtracting instead of adding offset and length keeps a huge value from wrapping around.
    // With 10 bytes, offset 8 and length 4 fail as 4 > 2, while offset 10 with length 0 passes.
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
      Fail("truncated (" + std::to_string(length) + " bytes at " + std::to_string(offset) + ")");
    }
  }

  std::string path_;
  std::vector<std::uint8_t> bytes_;
};

struct Section {
  std::string name;
  std::uint32_t address;
  std::uint32_t extent;
  std::uint32_t fileOffset;
};

// The headers of an image that locate everything else in it.
struct Layout {
  std::vector<Section> sections;
  // Zero in either address means that the image has no such directory.
  std::uint32_t importsAddress = 0;
  std::uint32_t resourcesAddress = 0;
};

constexpr std::uint32_t kPe32Magic = 0x10B;
constexpr std::uint32_t kPe32PlusMagic = 0x20B;
constexpr int kImportDirectory = 1;
constexpr int kResourceDirectory = 2;

// Names longer than eight characters stand in the COFF string table as "/offset".
std::string SectionName(const Bytes& file, std::size_t header, std::size_t stringTable) {
  std::string name;
  // The field is padded with zeros, but a name of exactly eight characters has no terminator,
  // hence the limit.
  for (std::size_t i = 0; i < 8 && file.U8(header + i) != 0; ++i) {
    name += static_cast<char>(file.U8(header + i));
  }
  // "/4" is looked up 4 bytes into the string table. Without a table the name stays as it stands.
  if (name.size() > 1 && name[0] == '/' && stringTable != 0) {
    return file.String(stringTable + std::stoul(name.substr(1)));
  }
  return name;
}

// Maps an address in the loaded image to its place in the file. With a section at address 0x2000,
// extent 0x600 and file offset 0x800, address 0x2010 gives 0x810.
std::size_t FileOffset(const Bytes& file, const Layout& layout, std::uint32_t address) {
  for (const Section& section : layout.sections) {
    if (address >= section.address && address - section.address < section.extent) {
      return section.fileOffset + (address - section.address);
    }
  }
  file.Fail("address " + std::to_string(address) + " is in no section");
}

// Fills in the machine, subsystem, symbol count and section names of image, and returns what the
// later steps need to find imports and resources.
Layout ReadHeaders(const Bytes& file, PeImage& image) {
  if (file.U16(0) != ('M' | 'Z' << 8)) {
    file.Fail("not an executable (no MZ header)");
  }
  const std::size_t pe = file.U32(0x3C);
  if (file.U32(pe) != ('P' | 'E' << 8)) {
    file.Fail("no PE header");
  }
  const std::size_t coff = pe + 4;
  image.machine = static_cast<std::uint16_t>(file.U16(coff));
  const std::uint32_t sectionCount = file.U16(coff + 2);
  const std::uint32_t symbolTable = file.U32(coff + 8);
  image.symbolCount = file.U32(coff + 12);
  const std::size_t optional = coff + 20;
  const std::uint32_t optionalSize = file.U16(coff + 16);

  const std::uint32_t magic = file.U16(optional);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) {
    file.Fail("unknown optional header");
  }
  image.subsystem = static_cast<std::uint16_t>(file.U16(optional + 68));
  // The 64-bit format widens five fields by 4 bytes each and drops one of 4, which moves the count
  // from 92 to 108. The subsystem lies before the widened sizes and stays at 68 in both.
  const std::size_t directoryCount = optional + (magic == kPe32Magic ? 92 : 108);
  const std::size_t directories = directoryCount + 4;
  Layout layout;
  const std::uint32_t count = file.U32(directoryCount);
  // The directory table may be shorter than usual; beyond its count the bytes belong to something
  // else.
  if (count > kImportDirectory) {
    layout.importsAddress = file.U32(directories + 8 * kImportDirectory);
  }
  if (count > kResourceDirectory) {
    layout.resourcesAddress = file.U32(directories + 8 * kResourceDirectory);
  }

  // The string table directly follows the symbol records of 18 bytes each.
  const std::size_t stringTable = symbolTable == 0 ? 0 : symbolTable + 18 * image.symbolCount;
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    // Section headers begin where the optional header ends by its own stated size, not at a fixed
    // offset.
    const std::size_t header = optional + optionalSize + 40 * i;
    Section section{SectionName(file, header, stringTable), file.U32(header + 12),
                    std::max(file.U32(header + 8), file.U32(header + 16)), file.U32(header + 20)};
    image.sectionNames.push_back(section.name);
    layout.sections.push_back(section);
  }
  return layout;
}

std::vector<std::string> ReadImports(const Bytes& file, const Layout& layout) {
  std::vector<std::string> dlls;
  if (layout.importsAddress == 0) {
    return dlls;
  }
  // Descriptors of 20 bytes, the name's address at 12, up to an empty one.
  for (std::size_t descriptor = FileOffset(file, layout, layout.importsAddress);;
       descriptor += 20) {
    const std::uint32_t name = file.U32(descriptor + 12);
    if (name == 0) {
      return dlls;
    }
    dlls.push_back(file.String(FileOffset(file, layout, name)));
  }
}

// The resource tree: type, then name, then language, then the data entry.
void ReadResourceLevel(const Bytes& file, const Layout& layout, std::size_t root,
                       std::size_t directory, int depth, Resource path,
                       std::vector<Resource>& resources) {
  // Entries with string names and entries with numbers are counted separately but form one array.
  const std::uint32_t entries = file.U16(directory + 12) + file.U16(directory + 14);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t entry = directory + 16 + 8 * i;
    const std::uint32_t id = file.U32(entry);
    const std::uint32_t target = file.U32(entry + 4);
    // The high bit marks a string name: 0x80000010 gives kNamedResource, 0x65 gives 101.
    const int number = id & 0x80000000 ? kNamedResource : static_cast<int>(id & 0xFFFF);
    // A fresh copy per entry keeps the numbers of the levels above without passing on those of a
    // sibling.
    Resource resource = path;
    if (depth == 0) {
      resource.type = number;
    } else if (depth == 1) {
      resource.name = number;
    } else {
      resource.language = static_cast<std::uint16_t>(id);
    }
    const bool subdirectory = target & 0x80000000;
    // The first two levels must lead to subdirectories and the third to data, which also limits
    // the recursion to three levels, even if offsets form a loop.
    if (subdirectory != (depth < 2)) {
      file.Fail("malformed resource tree");
    }
    if (subdirectory) {
      ReadResourceLevel(file, layout, root, root + (target & 0x7FFFFFFF), depth + 1, resource,
                        resources);
    } else {
      // Offsets within the tree count from its root, but the data entry holds an image address, so
      // that one goes through FileOffset.
      const std::size_t data = root + target;
      resource.data = file.Slice(FileOffset(file, layout, file.U32(data)), file.U32(data + 4));
      resources.push_back(resource);
    }
  }
}

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
std::size_t AlignToFour(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// A type or name in a .res header: 0xFFFF and a number, or a string.
int ReadResId(const Bytes& file, std::size_t& offset) {
  if (file.U16(offset) == 0xFFFF) {
    const int number = static_cast<int>(file.U16(offset + 2));
    offset += 4;
    return number;
  }
  // Skips the 16-bit characters of a string without keeping them; offset must end up past the
  // terminator, where the next field starts.
  while (file.U16(offset) != 0) {
    offset += 2;
  }
  offset += 2;
  return kNamedResource;
}

}  // namespace

PeImage ReadPeImage(const std::string& path) {
  const Bytes file(path);
  PeImage image;
  const Layout layout = ReadHeaders(file, image);
  image.importedDlls = ReadImports(file, layout);
  if (layout.resourcesAddress != 0) {
    const std::size_t root = FileOffset(file, layout, layout.resourcesAddress);
    ReadResourceLevel(file, layout, root, root, 0, Resource{}, image.resources);
  }
  return image;
}

std::vector<Resource> ReadResFile(const std::string& path) {
  const Bytes file(path);
  std::vector<Resource> resources;
  for (std::size_t entry = 0; entry < file.size();) {
    const std::uint32_t dataSize = file.U32(entry);
    const std::uint32_t headerSize = file.U32(entry + 4);
    // The smallest header: sizes, two numbered ids and the fixed fields.
    if (headerSize < 32) {
      file.Fail("malformed resource header at " + std::to_string(entry));
    }
    std::size_t offset = entry + 8;
    Resource resource;
    resource.type = ReadResId(file, offset);
    resource.name = ReadResId(file, offset);
    // After the names: data version (4), memory flags (2), language (2).
    offset = AlignToFour(offset);
    resource.language = static_cast<std::uint16_t>(file.U16(offset + 6));
    resource.data = file.Slice(entry + headerSize, dataSize);
    // The file starts with an empty entry that marks it as a 32-bit .res.
    if (!(resource.type == 0 && dataSize == 0)) {
      resources.push_back(resource);
    }
    // The padding after the data is not part of dataSize: an entry at 0 with a 32-byte header and
    // 5 bytes of data puts the next one at 40.
    entry = AlignToFour(entry + headerSize + dataSize);
  }
  return resources;
}
