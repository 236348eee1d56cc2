// COM initialisation per thread, the class table behind CoCreateInstance, and GUIDs.
#include "platform/com/Com.h"

#include <sys/random.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Locks.h"
#include "platform/win32/Win32.h"

namespace {

// Nesting depth of CoInitialize on the calling thread. CoCreateInstance refuses while it is zero,
// and another thread's calls do not count.
thread_local int tInitCount = 0;

struct ClassEntry {
  CLSID clsid;
  std::string library;
  std::string entry;
};

// The system's classes, as the registry names their servers.
// {D1EB6D20-8923-11D0-9D97-00A0C90A43CB} CLSID_DirectPlay
// {2FE8F810-B2A5-11D0-A787-0000F803ABFC} CLSID_DirectPlayLobby
const std::array<ClassEntry, 2>& SystemClasses() {
  // Built on the first call, which C++ makes thread-safe, so another file's static initialisation
  // cannot see it half made.
  static const std::array<ClassEntry, 2> classes = {{
      {{0xD1EB6D20, 0x8923, 0x11D0, {0x9D, 0x97, 0x00, 0xA0, 0xC9, 0x0A, 0x43, 0xCB}},
       "DPlayX.dll",
       DllGetClassObjectName},
      {{0x2FE8F810, 0xB2A5, 0x11D0, {0xA7, 0x87, 0x00, 0x00, 0xF8, 0x03, 0xAB, 0xFC}},
       "DPlayX.dll",
       DllGetClassObjectName},
  }};
  return classes;
}

struct LoadedRuntime {
  std::string library;
  HMODULE module;
};

struct ClassTable {
  win32::Mutex lock;
  // Holds at most one entry per CLSID, because CoRegisterClassEntry overwrites a match in place.
  std::vector<ClassEntry> registered ZB_GUARDED_BY(lock);
  // Loaded on first use and kept: objects made by a runtime may outlive any one call.
  std::vector<LoadedRuntime> loaded ZB_GUARDED_BY(lock);
};

ClassTable& TheClasses() {
  static ClassTable* table = new ClassTable;  // never destroyed: runtimes stay loaded to the end
  return *table;
}

// Registrations are searched before the system's classes, which is how one overrides a known
// class. The entry is copied out so that the caller can use it after releasing the lock; on a miss
// `out` is left as it was.
bool Find(ClassTable& t, REFCLSID clsid, ClassEntry& out) ZB_REQUIRES(t.lock) {
  for (const ClassEntry& e : t.registered)
    if (e.clsid == clsid) {
      out = e;
      return true;
    }
  for (const ClassEntry& e : SystemClasses())
    if (e.clsid == clsid) {
      out = e;
      return true;
    }
  return false;
}

// The comparison is exact, so two spellings of one library name would get two entries.
HMODULE LoadedModule(ClassTable& t, const std::string& library) ZB_REQUIRES(t.lock) {
  for (const LoadedRuntime& r : t.loaded)
    if (r.library == library) return r.module;
  return nullptr;
}

}  // namespace

HRESULT CoInitialize(LPVOID) {
  return tInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  // The test keeps an unmatched call from driving the count to -1, where the next CoInitialize
  // would return S_FALSE and leave the thread at zero.
  if (tInitCount > 0) --tInitCount;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (tInitCount == 0) return CO_E_NOTINITIALIZED;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;

  ClassTable& t = TheClasses();
  ClassEntry entry;
  HMODULE module = nullptr;
  {
    win32::LockGuard g(t.lock);
    if (!Find(t, rclsid, entry)) return REGDB_E_CLASSNOTREG;
    module = LoadedModule(t, entry.library);
  }
  if (!module) {
    // Outside the lock: a runtime's start-up may itself create objects or register classes.
    module = LoadLibraryA(entry.library.c_str());
    if (!module) {
      const DWORD why = GetLastError();
      // HRESULT_FROM_WIN32(0) is S_OK, so a zero error code is replaced; otherwise a failed load
      // would read as success with a null *ppv.
      return HRESULT_FROM_WIN32(why ? why : ERROR_MOD_NOT_FOUND);
    }
    win32::LockGuard g(t.lock);
    // The lock was dropped during the load, so the table has to be searched again before adding to
    // it.
    if (HMODULE first = LoadedModule(t, entry.library)) {
      FreeLibrary(module);  // another thread got there first: keep one reference
      module = first;
    } else {
      t.loaded.push_back({entry.library, module});
    }
  }
  auto getClassObject = GetProcAddressAs<TDllGetClassObject>(module, entry.entry.c_str());
  if (!getClassObject) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  ComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject(rclsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  return factory->CreateInstance(nullptr, riid, ppv);
}

void CoRegisterClassEntry(REFCLSID rclsid, LPCSTR libraryName, LPCSTR entryName) {
  ClassTable& t = TheClasses();
  win32::LockGuard g(t.lock);
  ClassEntry e{rclsid, libraryName ? libraryName : "",
               entryName ? entryName : DllGetClassObjectName};
  for (ClassEntry& r : t.registered)
    if (r.clsid == rclsid) {
      r = e;
      return;
    }
  t.registered.push_back(e);
}

void CoRevokeClassEntries() {
  ClassTable& t = TheClasses();
  win32::LockGuard g(t.lock);
  // The loaded list is left alone, so a library registered again later is found there and not
  // loaded twice.
  t.registered.clear();
}

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_POINTER;
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop carries on from where it stopped.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) return E_FAIL;
    got += static_cast<size_t>(n);
  }
  std::memcpy(&pguid->Data1, bytes, 4);
  std::memcpy(&pguid->Data2, bytes + 4, 2);
  std::memcpy(&pguid->Data3, bytes + 6, 2);
  std::memcpy(pguid->Data4, bytes + 8, 8);
  pguid->Data3 = static_cast<WORD>((pguid->Data3 & 0x0FFF) | 0x4000);    // version 4
  pguid->Data4[0] = static_cast<BYTE>((pguid->Data4[0] & 0x3F) | 0x80);  // standard variant
  return S_OK;
}
