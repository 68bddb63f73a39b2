/*
 * Draws text as dots by looking each character up in a table of row patterns and reporting its '#'
 * cells through a callback. The advance of a letter comes from its pattern, so the table alone
 * decides how wide it is. TextWidth and ForEachDot step by the same advance plus one dot, so a
 * caller can centre text with the first and draw it with the second. A space has no pattern and is
 * handled apart from the table.
 */
#include "bitmap_font.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace bitmap_font {
namespace {

constexpr int kCellWidth = 5;
constexpr int kSpaceWidth = 3;

struct Glyph {
  char character;
  // Each string needs at least kCellWidth characters, since the loops read that many without
  // looking for an end, and a row left out would be a null pointer.
  std::array<const char*, kHeight> rows;
};

// Designed on a 5 x 9 grid; letters are as wide as their widest row.
constexpr Glyph kGlyphs[] = {
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### ", "     ", "     "}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    ", "     ", "     "}},
    {'I', {"###  ", " #   ", " #   ", " #   ", " #   ", " #   ", "###  ", "     ", "     "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    ", "     ", "     "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### ", "     ", "     "}},
    {'a', {"     ", "     ", " ### ", "    #", " ####", "#   #", " ####", "     ", "     "}},
    {'b', {"#    ", "#    ", "# ## ", "##  #", "#   #", "#   #", "#### ", "     ", "     "}},
    {'e', {"     ", "     ", " ### ", "#   #", "#####", "#    ", " ### ", "     ", "     "}},
    {'i', {" #   ", "     ", "##   ", " #   ", " #   ", " #   ", "###  ", "     ", "     "}},
    {'k', {"#    ", "#    ", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "     ", "     "}},
    {'l', {"##   ", " #   ", " #   ", " #   ", " #   ", " #   ", "###  ", "     ", "     "}},
    {'m', {"     ", "     ", "## # ", "# # #", "# # #", "# # #", "#   #", "     ", "     "}},
    {'n', {"     ", "     ", "# ## ", "##  #", "#   #", "#   #", "#   #", "     ", "     "}},
    {'o', {"     ", "     ", " ### ", "#   #", "#   #", "#   #", " ### ", "     ", "     "}},
    {'r', {"     ", "     ", "# ## ", "##  #", "#    ", "#    ", "#    ", "     ", "     "}},
    {'s', {"     ", "     ", " ####", "#    ", " ### ", "    #", "#### ", "     ", "     "}},
    {'t', {" #   ", " #   ", "#### ", " #   ", " #   ", " #  #", "  ## ", "     ", "     "}},
    {'v', {"     ", "     ", "#   #", "#   #", "#   #", " # # ", "  #  ", "     ", "     "}},
    {'y', {"     ", "     ", "#   #", "#   #", "#   #", "#   #", " ####", "    #", " ### "}},
    {'/', {"    #", "    #", "   # ", "  #  ", " #   ", "#    ", "#    ", "     ", "     "}},
};

// Case matters: 'O' and 'o' are separate entries, and 'A' has none.
const Glyph* FindGlyph(char character) {
  for (const Glyph& glyph : kGlyphs) {
    if (glyph.character == character) {
      return &glyph;
    }
  }
  return nullptr;
}

// The rightmost '#' of any row sets the width, so blank columns on the right don't count: 'I'
// gives 3 and 'k' gives 4.
int GlyphWidth(const Glyph& glyph) {
  int width = 0;
  for (const char* row : glyph.rows) {
    for (int x = 0; x < kCellWidth; ++x) {
      if (row[x] == '#') {
        width = std::max(width, x + 1);
      }
    }
  }
  return width;
}

const Glyph& GlyphOf(char character) {
  const Glyph* glyph = FindGlyph(character);
  if (!glyph) {
    throw std::invalid_argument(std::string("no glyph for '") + character + "'");
  }
  return *glyph;
}

int AdvanceOf(char character) {
  return character == ' ' ? kSpaceWidth : GlyphWidth(GlyphOf(character));
}

}  // namespace

bool HasGlyph(char character) { return character == ' ' || FindGlyph(character) != nullptr; }

// The gap after the last letter is taken off again: "FI" is 6 + 4 - 1 = 9. Throws as ForEachDot
// does.
int TextWidth(std::string_view text) {
  int width = 0;
  for (char character : text) {
    width += AdvanceOf(character) + 1;
  }
  return text.empty() ? 0 : width - 1;
}

void ForEachDot(std::string_view text, const std::function<void(int index, int x, int y)>& dot) {
  int left = 0;
  for (int index = 0; index < static_cast<int>(text.size()); ++index) {
    const char character = text[index];
    if (character != ' ') {
      // By the time this throws, the dots of the letters before it have been reported.
      const Glyph& glyph = GlyphOf(character);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kCellWidth; ++x) {
          if (glyph.rows[y][x] == '#') {
            dot(index, left + x, y);
          }
        }
      }
    }
    left += AdvanceOf(character) + 1;
  }
}

}  // namespace bitmap_font
