// Process-level services: character conversion, the last-error value, and
// waiting and the time.
#pragma once

#include <cstring>

#include "windef.h"

// On this layer the ANSI code page is UTF-8.
#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);
void WINAPI Sleep(DWORD dwMilliseconds);
DWORD WINAPI GetTickCount(void);

// The program's entry point, called by the layer's start-up.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);

typedef void(CALLBACK* PAPCFUNC)(ULONG_PTR dwParam);

#define ZeroMemory(Destination, Length) std::memset((Destination), 0, (Length))
#define CopyMemory(Destination, Source, Length) std::memcpy((Destination), (Source), (Length))
