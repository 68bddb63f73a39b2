// The layer's services on a fresh headless device, with a window class whose
// procedure records every message it gets before handing it on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <windows.h>

#include "layer_session.h"
#include "winlayer/com.h"
#include "winlayer/devices.h"
#include "winlayer/trace.h"
#include "winlayer/user.h"

// Lets gtest compare and print RECT and POINT, and gives each test a window class whose messages
// can be inspected or answered. Windows made by CreateTestWindow deliver to RecordingProc, which
// appends each message to received, offers it to handler and falls back to DefWindowProcA. A
// window procedure has no fixture pointer, so both are static and outlast a single test; SetUp
// therefore resets them before it registers the class.
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }
inline void PrintTo(const RECT& rect, std::ostream* out) {
  *out << "{" << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom << "}";
}
inline void PrintTo(const POINT& point, std::ostream* out) {
  *out << "{" << point.x << ", " << point.y << "}";
}

struct Received {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

inline constexpr const char* kTestClass = "LayerTestWindow";

class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    received.clear();
    handler = nullptr;
    RegisterTestClass(kTestClass, BLACK_BRUSH);
  }

  // The handler may capture locals of the test body, which are gone by now, while layer_ is
  // destroyed only later; a message arriving in between must not reach it.
  void TearDown() override { handler = nullptr; }

  static ATOM RegisterTestClass(const char* name, int stockBrush) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(stockBrush));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    return RegisterClassA(&windowClass);
  }

  static HWND CreateTestWindow(RECT rect = {0, 0, 640, 480}, DWORD style = WS_POPUP | WS_VISIBLE,
                               HWND parent = nullptr, const char* className = kTestClass,
                               const char* title = "test") {
    // The rectangle holds corners but the call wants a size: {10, 20, 110, 70} becomes a 100 by 50
    // window at (10, 20).
    return CreateWindowExA(0, className, title, style, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, parent, nullptr, nullptr, nullptr);
  }

  // A shown window already painted, so that no WM_PAINT is due for it.
  static HWND CreatePaintedWindow() {
    HWND hwnd = CreateTestWindow();
    // What creation and painting sent stays in received, so a test interested only in later
    // messages has to clear it first.
    UpdateWindow(hwnd);
    return hwnd;
  }

  // The recorded messages of the given kinds, in the order they came.
  static std::vector<Received> Messages(std::vector<UINT> kinds) {
    std::vector<Received> matching;
    for (const Received& message : received) {
      if (std::find(kinds.begin(), kinds.end(), message.message) != kinds.end()) {
        matching.push_back(message);
      }
    }
    return matching;
  }

  // Keeps arrival order and repeats for one window, so a test can compare the whole sequence.
  static std::vector<UINT> MessageKinds(HWND hwnd) {
    std::vector<UINT> kinds;
    for (const Received& message : received) {
      if (message.hwnd == hwnd) {
        kinds.push_back(message.message);
      }
    }
    return kinds;
  }

  static LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Recorded before anything answers it, so messages sent while this one is handled come after
    // it in the list.
    received.push_back({hwnd, message, wParam, lParam});
    if (handler) {
      // An optional holding 0 still counts as an answer; only an empty one lets the message
      // through to DefWindowProcA.
      if (std::optional<LRESULT> result = handler(received.back())) {
        return *result;
      }
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }

  support::LayerSession layer_{support::LayerSetup{.captureTrace = true}};

  static inline std::vector<Received> received;
  // Answers a message instead of DefWindowProcA when it returns a value.
  static inline std::function<std::optional<LRESULT>(const Received&)> handler;
};
