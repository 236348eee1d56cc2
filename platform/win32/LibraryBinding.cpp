/*
 * Fills a library's entry variables once, and nulls them on release.
 */
#include "platform/win32/LibraryBinding.h"

void TLibraryBinding::Bind(bool load) {
  if (started_) return;
  // Set before the test, so Bind(false) also rules out later loading.
  started_ = true;
  if (!load) return;
  module_ = LoadLibraryA(library_);
  for (const TEntryPoint& e : entries_) e.BindFrom(module_);
}

void TLibraryBinding::Unbind() {
  for (const TEntryPoint& e : entries_) e.BindFrom(nullptr);
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
}
