// A small bitmap font with the letters of the demo's title.
#pragma once

#include <functional>
#include <string_view>

namespace bitmap_font {

// Dots from the top of a capital to the bottom of a descender; the baseline
// is below row kBaselineRow.
inline constexpr int kHeight = 9;
inline constexpr int kBaselineRow = 6;

bool HasGlyph(char character);

// The width of `text` in dots, one dot between letters.
int TextWidth(std::string_view text);

// Calls dot(index, x, y) for every set dot of `text`, laid out from (0, 0)
// (index: the character's position in text); throws std::invalid_argument
// for a character without a glyph.
void ForEachDot(std::string_view text, const std::function<void(int index, int x, int y)>& dot);

}  // namespace bitmap_font
