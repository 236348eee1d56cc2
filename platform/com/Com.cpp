// COM initialisation per thread and the class table behind CoCreateInstance.
#include "platform/com/Com.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/Win32.h"

namespace {

thread_local int tInitCount = 0;

struct ClassEntry {
  CLSID clsid;
  std::string library;
  std::string entry;
  // Loaded on first use and kept: objects made by the runtime may outlive any one call.
  HMODULE module = nullptr;
};

struct ClassTable {
  std::mutex lock;
  std::vector<ClassEntry> entries;
};

ClassTable& TheClasses() {
  static ClassTable* table = new ClassTable;  // never destroyed: runtimes stay loaded to the end
  return *table;
}

}  // namespace

HRESULT CoInitialize(LPVOID) {
  return tInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (tInitCount > 0) --tInitCount;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (tInitCount == 0) return CO_E_NOTINITIALIZED;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;

  ComCreateFn create = nullptr;
  {
    ClassTable& t = TheClasses();
    std::lock_guard<std::mutex> g(t.lock);
    ClassEntry* found = nullptr;
    for (ClassEntry& e : t.entries)
      if (e.clsid == rclsid) found = &e;
    if (!found) return REGDB_E_CLASSNOTREG;
    if (!found->module) found->module = LoadLibraryA(found->library.c_str());
    if (!found->module) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    create = reinterpret_cast<ComCreateFn>(GetProcAddress(found->module, found->entry.c_str()));
    if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  return create(rclsid, riid, ppv);
}

void CoRegisterClassEntry(REFCLSID rclsid, LPCSTR libraryName, LPCSTR entryName) {
  ClassTable& t = TheClasses();
  std::lock_guard<std::mutex> g(t.lock);
  for (ClassEntry& e : t.entries)
    if (e.clsid == rclsid) {
      e.library = libraryName ? libraryName : "";
      e.entry = entryName ? entryName : "";
      e.module = nullptr;
      return;
    }
  t.entries.push_back(
      {rclsid, libraryName ? libraryName : "", entryName ? entryName : "", nullptr});
}

void CoRevokeClassEntries() {
  ClassTable& t = TheClasses();
  std::lock_guard<std::mutex> g(t.lock);
  t.entries.clear();
}
