// The results the platform's multimedia streaming gives for failures that
// have no name in our headers.
#pragma once

#include <windows.h>

namespace winlayer::mmstream {

constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);
constexpr HRESULT kReadFault = static_cast<HRESULT>(0x8007001E);
constexpr HRESULT kInvalidFileFormat = static_cast<HRESULT>(0x8004022F);
constexpr HRESULT kUnknownFileType = static_cast<HRESULT>(0x80040240);
constexpr HRESULT kUnsupportedStream = static_cast<HRESULT>(0x80040265);

}  // namespace winlayer::mmstream
