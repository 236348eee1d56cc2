// The Win32 calls the system's modules make, on Linux. Implemented in this folder:
// DynLib.cpp (dlopen), Events.cpp (event table and waits), System.cpp (version, names, messages),
// WindowServices.cpp (the window manager's calls, over the windows that the component framework
// registers), Gdi.cpp (device contexts over images, on Qt's painter).
#ifndef PLATFORM_WIN32_WIN32_H
#define PLATFORM_WIN32_WIN32_H

#include <string>

#include "platform/win32/Types.h"

// ---- Dynamic libraries -------------------------------------------------------------------------
// "DDraw.dll" maps to "ddraw.so" beside the executable (lower case, ".dll" replaced by ".so").
// The environment setting WIN32_LIBRARY_DIR names another folder to look in first (tests).
// A library that is not there gives 0 with ERROR_MOD_NOT_FOUND; one that is there but cannot be
// loaded (a library it needs is missing, or it is no shared object) gives 0 with
// ERROR_DLL_NOT_FOUND or ERROR_BAD_EXE_FORMAT, and FormatMessageA of that code then carries the
// loader's reason. GetProcAddress(0, ...) gives null.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// GetProcAddress cast to the entry point's type: the one place where the cast is made.
template <class F>
F GetProcAddressAs(HMODULE hModule, LPCSTR lpProcName) {
  return reinterpret_cast<F>(GetProcAddress(hModule, lpProcName));
}
BOOL FreeLibrary(HMODULE hLibModule);
// The file a library name maps to (without checking that it exists).
std::string LibraryPathFor(LPCSTR lpLibFileName);

// ---- Events and waits --------------------------------------------------------------------------
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
// A timed wait ends when timeGetTime has advanced by dwMilliseconds, on a millisecond boundary of
// that clock, as Windows waits end on timer ticks. A closed or unknown handle gives WAIT_FAILED,
// also to a thread that was already waiting on it when it was closed.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Waits for any one (bWaitAll FALSE: WAIT_OBJECT_0 + the lowest index signalled, which alone is
// taken) or for all at once (TRUE: WAIT_OBJECT_0, every auto-reset event taken together) of 1 to
// MAXIMUM_WAIT_OBJECTS events. Time-outs as WaitForSingleObject; a closed or unknown handle, also
// one closed during the wait, gives WAIT_FAILED.
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds);
BOOL CloseHandle(HANDLE hObject);

// ---- Errors ------------------------------------------------------------------------------------
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_DLL_NOT_FOUND = 1157;
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// ---- System information ------------------------------------------------------------------------
constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);
// Fails (FALSE, ERROR_INSUFFICIENT_BUFFER) unless dwOSVersionInfoSize is at least 148.
BOOL GetVersionExA(OSVERSIONINFOA* lpVersionInformation);

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
constexpr DWORD UNLEN = 256;
// Size contract of Win32: *nSize is the buffer's size in characters. When the name and its
// terminating zero fit, the name is copied and *nSize becomes its length, without the zero for
// the computer name and with it for the user name (as Win32 reports them); otherwise the call
// fails with ERROR_BUFFER_OVERFLOW (computer name) or ERROR_INSUFFICIENT_BUFFER (user name) and
// *nSize says how much is needed, the zero included. The computer name is the host's name up to
// its first dot.
BOOL GetComputerNameA(LPSTR lpBuffer, DWORD* nSize);
BOOL GetUserNameA(LPSTR lpBuffer, DWORD* pcbBuffer);

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
// FORMAT_MESSAGE_FROM_SYSTEM: the system's text for an error number (strerror for the
// errno-like range, nothing for others). Returns the number of characters written, 0 when there
// is no text (the buffer then holds an empty string).
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPSTR lpBuffer, DWORD nSize, void* Arguments);

// ---- Window manager ----------------------------------------------------------------------------
// Posts the quit message to the main thread's message loop (TApplication); honoured also when it
// is posted before the loop runs.
void PostQuitMessage(int nExitCode);
// The display counter of the cursor: the cursor shows while the counter is 0 or more.
int ShowCursor(BOOL bShow);
// Client coordinates of hWndFrom to those of hWndTo; 0 (HWND_DESKTOP) means the screen.
constexpr HWND HWND_DESKTOP = nullptr;
int MapWindowPoints(HWND hWndFrom, HWND hWndTo, POINT* lpPoints, UINT cPoints);
// The window of ours that has the focus, null while the program is not the active one. Any
// thread may ask (a runtime that follows focus); the answer changes on the main thread.
HWND GetForegroundWindow();
// What the platform tells the user where the desktop lacks a piece (and what to use instead):
// written once on the standard error with the program's name, and handed to the program's
// handler, which may keep it in its log. A handler set later is given the lines told before it;
// it is called on the thread that tells (the runtimes tell on the program's own thread).
using TUserNoticeHandler = void (*)(const char* line);
void SetUserNoticeHandler(TUserNoticeHandler handler);
void TellUserOnce(const char* line);

// ---- GDI ---------------------------------------------------------------------------------------
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;
constexpr UINT GDI_ERROR = 0xFFFFFFFFu;
// Returns the previous alignment, GDI_ERROR for a bad device context.
UINT SetTextAlign(HDC hdc, UINT align);
UINT GetTextAlign(HDC hdc);

constexpr DWORD SRCCOPY = 0x00CC0020;
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) {
  return static_cast<BYTE>(c & 0xFF);
}
constexpr BYTE GetGValue(COLORREF c) {
  return static_cast<BYTE>((c >> 8) & 0xFF);
}
constexpr BYTE GetBValue(COLORREF c) {
  return static_cast<BYTE>((c >> 16) & 0xFF);
}
// GetPixel and SetPixel give CLR_INVALID for a bad context or a point outside the image.
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;
COLORREF GetPixel(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);

// ---- Window messages used by the system --------------------------------------------------------
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

// ---- Virtual keys (shortcuts) ------------------------------------------------------------------
constexpr WORD VK_RETURN = 0x0D;
constexpr WORD VK_ESCAPE = 0x1B;
constexpr WORD VK_F1 = 0x70;
constexpr WORD VK_F2 = 0x71;
constexpr WORD VK_F3 = 0x72;
constexpr WORD VK_F4 = 0x73;
constexpr WORD VK_F5 = 0x74;
constexpr WORD VK_F6 = 0x75;
constexpr WORD VK_F7 = 0x76;
constexpr WORD VK_F8 = 0x77;
constexpr WORD VK_F9 = 0x78;
constexpr WORD VK_F10 = 0x79;
constexpr WORD VK_F11 = 0x7A;
constexpr WORD VK_F12 = 0x7B;
// Letters and digits are their upper-case ASCII codes ('A', '0').

#endif
