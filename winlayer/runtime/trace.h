// The call trace and the fault rules at the layer's API boundary. Every
// function or method the program calls opens a TracedCall; the line
// "Name(arguments) = result" is written once the call has finished, in the
// order the calls began.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <ddraw.h>
#include <windows.h>

namespace winlayer::trace {

// Printed in hex; plain integers are printed in decimal.
struct Hex {
  std::uint64_t value;
};

std::string FormatArg(const char* text);
std::string FormatArg(const WCHAR* text);
std::string FormatArg(const void* pointer);
std::string FormatArg(Hex value);
std::string FormatArg(const GUID& guid);
std::string FormatArg(const GUID* guid);
std::string FormatArg(const RECT* rect);
std::string FormatArg(const POINT* point);
std::string FormatArg(const DDSURFACEDESC* desc);
std::string FormatSigned(std::int64_t value);
std::string FormatUnsigned(std::uint64_t value);

template <class T>
requires std::is_integral_v<T> std::string FormatArg(T value) {
  if constexpr (std::is_signed_v<T>) {
    return FormatSigned(value);
  } else {
    return FormatUnsigned(value);
  }
}

template <class T>
requires std::is_enum_v<T> std::string FormatArg(T value) {
  return FormatArg(static_cast<std::underlying_type_t<T>>(value));
}

template <class T>
requires(!std::is_same_v<std::remove_cv_t<T>, char> &&
         !std::is_same_v<std::remove_cv_t<T>, WCHAR> &&
         !std::is_same_v<std::remove_cv_t<T>, void>) std::string FormatArg(T* pointer) {
  return FormatArg(static_cast<const void*>(pointer));
}

// Whether a trace is written or captured. Arguments are formatted only
// then, so that an untraced call allocates nothing for them.
bool Active();

inline std::string Args() { return std::string(); }

template <class First, class... Rest>
std::string Args(const First& first, const Rest&... rest) {
  if (!Active()) {
    return std::string();
  }
  std::string text = FormatArg(first);
  ((text += ", ", text += FormatArg(rest)), ...);
  return text;
}

// Names a GUID in the trace (e.g. "IID_IDirectDraw3"); services register
// the identifiers they know.
void NameGuid(const GUID& guid, const char* name);

// Stops keeping the trace in memory and forgets what was kept; the trace
// file stays as it is.
void Reset();

class TracedCall {
 public:
  TracedCall(const char* name, std::string arguments);
  ~TracedCall();
  TracedCall(const TracedCall&) = delete;
  TracedCall& operator=(const TracedCall&) = delete;

  // The result a fault rule gives this call, if one matches it.
  std::optional<std::int64_t> fault() const { return fault_; }

  template <class T>
  T finish(T result) {
    if constexpr (std::is_pointer_v<T>) {
      complete(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(result)), nullptr);
    } else if constexpr (sizeof(T) > 4) {
      complete(static_cast<std::uint64_t>(result), nullptr);
    } else {
      complete(static_cast<std::uint32_t>(result), nullptr);
    }
    return result;
  }
  // For functions without a result.
  void finish() { complete(0, ""); }
  // For a call that went through a released reference.
  HRESULT finishReleased();

  // A fault's result converted to the function's result type.
  template <class T>
  T faultAs() const {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<T>(static_cast<std::uintptr_t>(*fault_));
    } else {
      return static_cast<T>(*fault_);
    }
  }

 private:
  void complete(std::uint64_t result, const char* text);

  const char* name_;
  std::size_t slot_;
  std::optional<std::int64_t> fault_;
  bool finished_ = false;
};

// The boundary of a function the program calls, as Facet::traced is for
// COM methods: the call is traced, and a fault rule that matches it gives
// its result (a function without one just returns) without work being
// done.
template <class Work>
std::invoke_result_t<Work> Traced(const char* name, std::string arguments, Work&& work) {
  using Result = std::invoke_result_t<Work>;
  TracedCall call(name, std::move(arguments));
  if constexpr (std::is_void_v<Result>) {
    if (!call.fault()) {
      std::forward<Work>(work)();
    }
    call.finish();
  } else {
    if (call.fault()) {
      return call.finish(call.faultAs<Result>());
    }
    return call.finish(std::forward<Work>(work)());
  }
}

}  // namespace winlayer::trace
