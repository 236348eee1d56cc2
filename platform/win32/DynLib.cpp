// Dynamic libraries on dlopen. A library name of the system ("DDraw.dll") maps to a shared object
// of ours ("ddraw.so") beside the executable (or in lib/zabbo of an installed copy), or in
// WIN32_LIBRARY_DIR when that folder has it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/win32/Win32.h"
#include "platform/win32/Win32Internal.h"

namespace {

std::string ExecutableDir() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return "./";
  path.resize(static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// The installed runtimes' folder under the prefix (cmake/Install.cmake installs them there).
constexpr const char* InstalledLibraryDir = "lib/zabbo";

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "DDraw.dll" -> "ddraw.so"; a name without an extension gets ".so", as Windows adds ".dll".
std::string SharedObjectName(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::string_view kDll = ".dll";
  if (name.size() > kDll.size() && name.compare(name.size() - kDll.size(), kDll.size(), kDll) == 0)
    name.replace(name.size() - kDll.size(), kDll.size(), ".so");
  else if (name.find('.') == std::string::npos)
    name += ".so";
  return name;
}

}  // namespace

std::string LibraryPathFor(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) return std::string();
  std::string name = lpLibFileName;
  std::replace(name.begin(), name.end(), '\\', '/');
  // A path is taken as it is; only a bare name is searched for.
  if (name.find('/') != std::string::npos) return name;
  name = SharedObjectName(name);
  if (const char* dir = std::getenv("WIN32_LIBRARY_DIR"); dir && *dir) {
    std::string candidate = dir;
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (FileExists(candidate)) return candidate;
  }
  // Beside the program (a build tree), or where an installed copy keeps them: lib/zabbo beside
  // its bin/.
  std::string beside = ExecutableDir() + name;  // not const: returned by moving
  std::string installed = ExecutableDir() + "../" + InstalledLibraryDir + "/" + name;
  if (!FileExists(beside) && FileExists(installed)) return installed;
  return beside;
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  const std::string path = LibraryPathFor(lpLibFileName);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // dlopen would otherwise search the system's folders for a name it cannot find here.
  if (!FileExists(path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // There but not loadable: the user must learn which, so the loader's reason is kept.
    const char* why = dlerror();
    const std::string reason = why ? why : "";
    win32_internal::SetLoaderReason(reason);
    SetLastError(reason.find("cannot open shared object file") != std::string::npos
                     ? ERROR_DLL_NOT_FOUND
                     : ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (!hModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!lpProcName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  dlerror();
  void* sym = dlsym(static_cast<void*>(hModule), lpProcName);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (!hLibModule || dlclose(static_cast<void*>(hLibModule)) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
