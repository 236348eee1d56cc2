// The modal message box.
#ifndef PLATFORM_VCL_DIALOGS_H
#define PLATFORM_VCL_DIALOGS_H

#include <functional>
#include <string>

constexpr int MB_OK = 0x0;
constexpr int MB_OKCANCEL = 0x1;
constexpr int MB_YESNO = 0x4;
constexpr int MB_ICONERROR = 0x10;
constexpr int MB_ICONWARNING = 0x30;
constexpr int MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// A modal message box with an OK button, captioned with the application's title.
void ShowMessage(const std::string& text);

// Tests answer message boxes through this hook instead of a person: while it is set, every
// message box calls it (on the main thread, from inside a modal loop that keeps serving
// Synchronize calls and timers until the hook returns) and returns what it returns.
struct TMessageBoxCall {
  std::string text;
  std::string caption;
  int flags;
};
using TMessageBoxHook = std::function<int(const TMessageBoxCall& call)>;
void SetMessageBoxHook(TMessageBoxHook hook);
// The message boxes open at this moment (nested boxes count each).
int OpenMessageBoxCount();

#endif
