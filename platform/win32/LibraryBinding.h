// A binding module's hold on its runtime: the library it loads by name and the table of its entry
// points, each the variable it lands in and the name it is exported under. One object per binding
// module, so that loading and letting go are written once for all of them.
#ifndef PLATFORM_WIN32_LIBRARYBINDING_H
#define PLATFORM_WIN32_LIBRARYBINDING_H

#include <initializer_list>
#include <vector>

#include "platform/win32/Win32.h"

// One entry of the table. An alias (the A form under a name without A) is one more entry with
// the same exported name.
class TEntryPoint {
 public:
  template <class F>
  TEntryPoint(F& variable, LPCSTR name)
      : variable_(&variable), name_(name), bind_([](void* v, HMODULE m, LPCSTR n) {
          *static_cast<F*>(v) = GetProcAddressAs<F>(m, n);
        }) {}
  // The entry from `module`; null for a missing module or entry.
  void BindFrom(HMODULE module) const { bind_(variable_, module, name_); }

 private:
  void* variable_;
  LPCSTR name_;
  void (*bind_)(void* variable, HMODULE module, LPCSTR name);
};

class TLibraryBinding {
 public:
  // `module` and the entries' variables are the binding module's globals, which outlive it.
  TLibraryBinding(LPCSTR library, HMODULE& module, std::initializer_list<TEntryPoint> entries)
      : library_(library), module_(module), entries_(entries) {}
  TLibraryBinding(const TLibraryBinding&) = delete;
  TLibraryBinding& operator=(const TLibraryBinding&) = delete;

  // The first call loads the library (unless `load` is false: the entries then stay null) and
  // fills every entry; later calls do nothing. A missing library or entry leaves its variable
  // null.
  void Bind(bool load = true);
  // Clears every entry, then frees the library if one is held (the entries point into it). A
  // later Bind does not load it again.
  void Unbind();

 private:
  LPCSTR library_;
  HMODULE& module_;
  std::vector<TEntryPoint> entries_;
  bool started_ = false;
};

#endif
