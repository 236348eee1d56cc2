// What the win32 sources share and the system's modules never see.
#ifndef PLATFORM_WIN32_WIN32INTERNAL_H
#define PLATFORM_WIN32_WIN32INTERNAL_H

#include <string>

namespace win32_internal {

// The loader's words for the calling thread's last library that was there but did not load;
// FormatMessageA gives them with ERROR_DLL_NOT_FOUND and ERROR_BAD_EXE_FORMAT.
void SetLoaderReason(const std::string& reason);

}  // namespace win32_internal

#endif
