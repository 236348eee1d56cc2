// COM as the system's modules use it: IUnknown, the counted reference ComPtr, per-thread
// initialisation and CoCreateInstance through a class table.
#ifndef PLATFORM_COM_COM_H
#define PLATFORM_COM_COM_H

#include <memory>
#include <utility>

#include "platform/win32/Types.h"

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects end through Release
};
using LPUNKNOWN = IUnknown*;

// {00000000-0000-0000-C000-000000000046}
constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// A counted reference. Assigning null (or another interface) releases the one held.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a reference the caller already holds (as an out-parameter returns it).
  static ComPtr Attach(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { Reset(); }
  // The new reference is taken before the old one goes: safe for self-assignment without a test
  // (a test of this against &o could not be written, & being taken for out-parameters).
  ComPtr& operator=(const ComPtr& o) {  // NOLINT(bugprone-unhandled-self-assignment)
    if (o.p_) o.p_->AddRef();
    Reset();
    p_ = o.p_;
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != std::addressof(o)) {  // operator& is taken for out-parameters
      Reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For out-parameters: releases what is held and hands out the slot.
  T** operator&() {
    Reset();
    return &p_;
  }
  T** ReleaseAndGetAddressOf() { return &*this; }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(std::nullptr_t) const { return p_ == nullptr; }
  T* Detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;

// Per thread: the first CoInitialize gives S_OK, a nested one S_FALSE; each must be matched by a
// CoUninitialize.
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();
// The classes come from the class table. An unknown class gives REGDB_E_CLASSNOTREG; a thread
// that has not called CoInitialize gets CO_E_NOTINITIALIZED.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);

// The class factory a runtime hands out for each of its classes.
struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};
// {00000001-0000-0000-C000-000000000046}
constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The class table, as the system registry would hold it: each class names the runtime that
// serves it (a library name such as "DPlayX.dll", loaded with LoadLibraryA) and its class-object
// entry point, DllGetClassObject unless a registration names another. The table knows the
// system's classes (CLSID_DirectPlay and CLSID_DirectPlayLobby, served by "DPlayX.dll");
// CoRegisterClassEntry adds classes or overrides a known one (tests).
// A class whose runtime is missing gives HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), or the loader's
// own code (GetLastError) when the runtime is there but cannot be loaded; one whose entry point
// is missing HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND); otherwise the factory's result.
using TDllGetClassObject = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
constexpr const char* DllGetClassObjectName = "DllGetClassObject";
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}
void CoRegisterClassEntry(REFCLSID rclsid, LPCSTR libraryName,
                          LPCSTR entryName = DllGetClassObjectName);
void CoRevokeClassEntries();  // forgets the registrations; the system's classes stay

// A fresh, random (version 4) GUID.
HRESULT CoCreateGuid(GUID* pguid);

#endif
