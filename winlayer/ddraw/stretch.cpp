#include "stretch.h"

#include <cstring>

namespace winlayer::ddraw {
namespace {

using Pixel = std::uint32_t;

// Where a clipped blit starts and how far it goes, relative to `to`.
struct Span {
  std::int64_t first;   // first destination offset written
  std::int64_t end;     // one past the last
  std::int64_t length;  // extent of `to`
  std::int64_t sourceLength;
};

Span ColumnSpan(const RECT& from, const RECT& to, const RECT& clip) {
  return {std::int64_t{clip.left} - to.left, std::int64_t{clip.right} - to.left,
          std::int64_t{to.right} - to.left, std::int64_t{from.right} - from.left};
}

Span RowSpan(const RECT& from, const RECT& to, const RECT& clip) {
  return {std::int64_t{clip.top} - to.top, std::int64_t{clip.bottom} - to.top,
          std::int64_t{to.bottom} - to.top, std::int64_t{from.bottom} - from.top};
}

const Pixel* SourceRow(const Plane& src, const RECT& from, std::int64_t row) {
  return reinterpret_cast<const Pixel*>(src.bits + (from.top + row) * src.pitch) + from.left;
}

Pixel* ClipRow(const Plane& dst, const RECT& clip, std::int64_t y) {
  return reinterpret_cast<Pixel*>(dst.bits + y * dst.pitch) + clip.left;
}

// One row of a stretch of any ratio: an exact integer walk of the mapping,
// without a division per pixel.
void StretchColumns(const Pixel* source, Pixel* out, const Span& columns) {
  std::int64_t start = columns.first * columns.sourceLength;
  std::int64_t index = start / columns.length;
  std::int64_t rest = start % columns.length;
  std::int64_t wholeStep = columns.sourceLength / columns.length;
  std::int64_t restStep = columns.sourceLength % columns.length;
  for (std::int64_t x = columns.first; x < columns.end; ++x) {
    *out++ = source[index];
    index += wholeStep;
    rest += restStep;
    if (rest >= columns.length) {
      rest -= columns.length;
      ++index;
    }
  }
}

// Rows whose source row is the one of the row above are copies of it.
void StretchAny(const Plane& src, const RECT& from, const Plane& dst, const RECT& clip,
                const Span& columns, const Span& rows) {
  std::size_t rowBytes = static_cast<std::size_t>(columns.end - columns.first) * sizeof(Pixel);
  std::int64_t previous = -1;
  for (std::int64_t row = rows.first; row < rows.end; ++row) {
    std::int64_t sourceRow = row * rows.sourceLength / rows.length;
    Pixel* out = ClipRow(dst, clip, clip.top + (row - rows.first));
    if (sourceRow == previous) {
      std::memcpy(out, ClipRow(dst, clip, clip.top + (row - rows.first) - 1), rowBytes);
      continue;
    }
    const Pixel* source = SourceRow(src, from, sourceRow);
    if (columns.sourceLength == columns.length) {
      std::memcpy(out, source + columns.first, rowBytes);
    } else {
      StretchColumns(source, out, columns);
    }
    previous = sourceRow;
  }
}

// Columns [first, end) of one source row doubled into two rows at once; a
// lone row passes the same pointer twice.
void DoubleColumns(const Pixel* source, Pixel* top, Pixel* bottom, std::int64_t first,
                   std::int64_t end) {
  std::int64_t x = first;
  if (x % 2 != 0 && x < end) {
    *top++ = *bottom++ = source[x / 2];
    ++x;
  }
  for (; x + 1 < end; x += 2) {
    Pixel pixel = source[x / 2];
    top[0] = top[1] = bottom[0] = bottom[1] = pixel;
    top += 2;
    bottom += 2;
  }
  if (x < end) {
    *top = *bottom = source[x / 2];
  }
}

void Double(const Plane& src, const RECT& from, const Plane& dst, const RECT& clip,
            const Span& columns, const Span& rows) {
  std::int64_t row = rows.first;
  while (row < rows.end) {
    bool pair = row % 2 == 0 && row + 1 < rows.end;
    Pixel* top = ClipRow(dst, clip, clip.top + (row - rows.first));
    Pixel* bottom = pair ? ClipRow(dst, clip, clip.top + (row - rows.first) + 1) : top;
    DoubleColumns(SourceRow(src, from, row / 2), top, bottom, columns.first, columns.end);
    row += pair ? 2 : 1;
  }
}

}  // namespace

void Stretch(const Plane& src, const RECT& from, const Plane& dst, const RECT& to,
             const RECT& clip) {
  Span columns = ColumnSpan(from, to, clip);
  Span rows = RowSpan(from, to, clip);
  if (columns.length == 2 * columns.sourceLength && rows.length == 2 * rows.sourceLength) {
    Double(src, from, dst, clip, columns, rows);
  } else {
    StretchAny(src, from, dst, clip, columns, rows);
  }
}

}  // namespace winlayer::ddraw
