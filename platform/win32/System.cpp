// Errors, version, names and system message texts.
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Win32.h"
#include "platform/win32/Win32Internal.h"

namespace {

thread_local DWORD tLastError = ERROR_SUCCESS;
thread_local std::string tLoaderReason;

// The texts of the Win32 codes this layer itself sets; their numbers mean other things as errno
// values, so they are looked up here first.
struct Win32Text {
  DWORD code;
  const char* text;
};
constexpr Win32Text kWin32Texts[] = {
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_BAD_EXE_FORMAT, "The library is not a valid shared object."},
    {ERROR_DLL_NOT_FOUND,
     "One of the library files needed to run this application cannot be found."},
};

constexpr DWORD kErrorMrMidNotFound = 317;  // no text for the number

// The Win32 size contract shared by the name calls. `withZero` says whether a successful call
// reports the length with the terminating zero (the user name) or without (the computer name).
BOOL CopyName(const std::string& name, LPSTR buffer, DWORD* size, DWORD overflowError,
              bool withZero) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto needed = static_cast<DWORD>(name.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(overflowError);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), needed);
  *size = withZero ? needed : needed - 1;
  return TRUE;
}

}  // namespace

DWORD GetLastError() {
  return tLastError;
}
void SetLastError(DWORD dwErrCode) {
  tLastError = dwErrCode;
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // The kernel's release stands in for the version: "6.1.0-18-amd64" is 6.1, build 0.
  DWORD major = 0, minor = 0, build = 0;
  utsname u{};
  if (uname(&u) == 0) {
    unsigned a = 0, b = 0, c = 0;
    if (std::sscanf(u.release, "%u.%u.%u", &a, &b, &c) >= 1) {
      major = a;
      minor = b;
      build = c;
    }
  }
  info->dwMajorVersion = major;
  info->dwMinorVersion = minor;
  info->dwBuildNumber = build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  return TRUE;
}

// The host's name up to its first dot, in the host's own case.
BOOL GetComputerNameA(LPSTR lpBuffer, DWORD* nSize) {
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name = host;
  if (const size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  return CopyName(name, lpBuffer, nSize, ERROR_BUFFER_OVERFLOW, false);
}

BOOL GetUserNameA(LPSTR lpBuffer, DWORD* pcbBuffer) {
  std::string name;
  std::vector<char> scratch(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, scratch.data(), scratch.size(), &found) == 0 && found &&
      found->pw_name)
    name = found->pw_name;
  if (name.empty()) {
    if (const char* user = std::getenv("USER")) name = user;
  }
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return CopyName(name, lpBuffer, pcbBuffer, ERROR_INSUFFICIENT_BUFFER, true);
}

// Only system texts of error numbers in the errno range exist; HRESULTs and unknown numbers have
// none, which callers show as an empty text.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize,
                     void*) {
  if (lpBuffer && nSize > 0) lpBuffer[0] = '\0';
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) ||
      !lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text;
  for (const Win32Text& t : kWin32Texts)
    if (t.code == dwMessageId) text = t.text;
  if (!text.empty() &&
      (dwMessageId == ERROR_DLL_NOT_FOUND || dwMessageId == ERROR_BAD_EXE_FORMAT) &&
      !tLoaderReason.empty())
    text += " (" + tLoaderReason + ")";
  constexpr DWORD kErrnoLimit = 4096;
  if (text.empty() && dwMessageId < kErrnoLimit) {
    if (const char* e = strerrordesc_np(static_cast<int>(dwMessageId))) text = e;
  }
  if (text.empty()) {
    SetLastError(kErrorMrMidNotFound);
    return 0;
  }
  if (text.size() + 1 > nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

void win32_internal::SetLoaderReason(const std::string& reason) {
  tLoaderReason = reason;
}
