// GUIDs and the interface identifiers built on them.
#pragma once

#include <cstring>

#include "windef.h"

// The members add up to 4 + 2 + 2 + 8 = 16 bytes with no padding, which is what lets operator==
// compare whole objects with memcmp.
typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef GUID* LPGUID;

inline bool operator==(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
// Interface and class identifiers are plain GUIDs, so one comparison serves both.
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
