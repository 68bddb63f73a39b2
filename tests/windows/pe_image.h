// Reads what the Windows build produced: executables (PE images) and
// compiled resource files, as far as the tests look into them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A resource identified by numbers; a type or name given as a string reads
// as kNamedResource.
struct Resource {
  int type = 0;
  int name = 0;
  std::uint16_t language = 0;
  std::vector<std::uint8_t> data;
};
inline constexpr int kNamedResource = -1;

struct PeImage {
  std::uint16_t machine = 0;
  std::uint16_t subsystem = 0;
  std::uint32_t symbolCount = 0;
  std::vector<std::string> sectionNames;
  std::vector<std::string> importedDlls;
  std::vector<Resource> resources;
};

// Both throw std::runtime_error saying what is wrong with the file.
PeImage ReadPeImage(const std::string& path);
std::vector<Resource> ReadResFile(const std::string& path);
