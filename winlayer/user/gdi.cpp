// Stock brushes, the arrow cursor, and erasing with a class brush.
#include <algorithm>
#include <array>

#include "kernel/last_error.h"
#include "runtime/trace.h"
#include "user_state.h"
#include "video/screen.h"
#include "window_ops.h"

using winlayer::trace::Args;

namespace {

// Handles of the stock brushes, WHITE_BRUSH .. NULL_BRUSH, and their colours.
constexpr std::uintptr_t kStockBrushBase = 0x01900010;
constexpr std::array<std::uint32_t, 5> kStockBrushColours = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040,
                                                             0x000000};
constexpr int kStockBrushes = NULL_BRUSH + 1;

// The one cursor of the layer: the system's arrow, shared by every caller.
const HCURSOR kArrowCursor = reinterpret_cast<HCURSOR>(std::uintptr_t{0x00010003});

bool Intersect(const RECT& a, const RECT& b, RECT& out) {
  out = RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  return out.left < out.right && out.top < out.bottom;
}

void Fill(const winlayer::video::Pixels& screen, const RECT& area, std::uint32_t colour) {
  for (int y = area.top; y < area.bottom; ++y) {
    std::uint32_t* row = screen.bits + static_cast<std::size_t>(y) * (screen.pitch / 4);
    std::fill(row + area.left, row + area.right, colour);
  }
}

}  // namespace

namespace winlayer::user {

bool BrushColour(HBRUSH brush, std::uint32_t& colour) {
  auto index = reinterpret_cast<std::uintptr_t>(brush) - kStockBrushBase;
  if (index >= kStockBrushColours.size()) {
    return false;
  }
  colour = kStockBrushColours[index];
  return true;
}

bool EraseWithClassBrush(HWND hwnd) {
  RECT area{};
  std::uint32_t colour = 0;
  {
    UserState& state = State();
    MutexLock lock(state.mutex);
    const Window* window = FindWindowLocked(state, hwnd);
    if (window == nullptr || !BrushColour(window->background, colour)) {
      return false;
    }
    area = ScreenRectLocked(state, *window);
  }
  video::Pixels screen = video::WritableScreen();
  RECT visible;
  if (Intersect(area, RECT{0, 0, screen.width, screen.height}, visible)) {
    Fill(screen, visible, colour);
    video::Present(visible);
  }
  return true;
}

}  // namespace winlayer::user

HGDIOBJ WINAPI GetStockObject(int i) {
  return winlayer::user::UserCall("GetStockObject", Args(i), [&]() -> HGDIOBJ {
    // Pens, fonts and palettes are not part of this layer.
    if (i < 0 || i >= kStockBrushes) {
      return HGDIOBJ{nullptr};
    }
    return reinterpret_cast<HGDIOBJ>(kStockBrushBase + i);
  });
}

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  return winlayer::user::UserCall("LoadCursorA", Args(hInstance, lpCursorName), [&]() -> HCURSOR {
    // The program has no cursor resources; of the system's, the device shows
    // the arrow only.
    if (hInstance != nullptr || lpCursorName != IDC_ARROW) {
      winlayer::kernel::SetLastErrorValue(ERROR_RESOURCE_NAME_NOT_FOUND);
      return HCURSOR{nullptr};
    }
    return kArrowCursor;
  });
}
