// Basic Windows types with the sizes the Windows API gives them (LONG and
// DWORD are 32 bits, handles and message parameters are pointer-sized).
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define STDMETHODCALLTYPE
#define APIENTRY

#ifndef NULL
// Being nullptr, this does not convert to an integer; a WPARAM or LPARAM argument needs 0 instead.
#define NULL nullptr
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef void VOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef std::int32_t LONG;
typedef std::uint32_t ULONG;
typedef std::int32_t INT;
typedef std::uint32_t UINT;
// An integer and not a bool: test it against zero, since a true value need not equal TRUE.
typedef std::int32_t BOOL;
typedef std::int64_t LONGLONG;
typedef std::uint64_t ULONGLONG;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
// UTF-16 code units, as on Windows (wchar_t is 32 bits on Linux).
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef std::uintptr_t UINT_PTR;
typedef std::intptr_t INT_PTR;
typedef std::intptr_t LONG_PTR;
typedef std::uintptr_t ULONG_PTR;
typedef std::uintptr_t DWORD_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
// Signed, so that the top bit of a failure code makes the value negative.
typedef LONG HRESULT;
typedef WORD ATOM;

typedef void* HANDLE;
// Gives each handle its own pointer type, so passing an HMENU for an HWND fails to compile. They
// all still convert to HANDLE, which is void*, but not back without a cast.
#define WINLAYER_DECLARE_HANDLE(name) \
  struct name##__ {                   \
    int unused;                       \
  };                                  \
  typedef struct name##__* name
WINLAYER_DECLARE_HANDLE(HWND);
WINLAYER_DECLARE_HANDLE(HINSTANCE);
WINLAYER_DECLARE_HANDLE(HMENU);
WINLAYER_DECLARE_HANDLE(HICON);
WINLAYER_DECLARE_HANDLE(HBRUSH);
WINLAYER_DECLARE_HANDLE(HDC);
typedef HICON HCURSOR;
typedef HANDLE HGDIOBJ;
typedef HINSTANCE HMODULE;

// The result is unsigned: a packed coordinate of -1 comes out as 65535 until it is cast to a
// signed 16-bit type.
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
// The first argument is the low half: MAKELONG(640, 480) is 0x01E00280.
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | (((DWORD)((WORD)(b))) << 16)))
// The step through DWORD stops sign extension where WPARAM is 64 bits: a high word of 0x8000 gives
// 0x80000000, not 0xFFFFFFFF80000000.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))

// right and bottom lie just outside the area, so the width is right - left.
typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *LPPOINT;

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE;

#define MAX_PATH 260
