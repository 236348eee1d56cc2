// The object behind IZbProbe, compiled into each test runtime.
#ifndef TESTS_PLATFORM_WIN32_PROBE_IMPL_H
#define TESTS_PLATFORM_WIN32_PROBE_IMPL_H

#include <atomic>

#include "tests/platform/win32/probe.h"

class Probe final : public IZbProbe {
 public:
  explicit Probe(int where) : where_(where) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IZbProbe) {
      AddRef();
      *ppv = static_cast<IZbProbe*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  int Where() override { return where_; }

 private:
  ~Probe() = default;
  std::atomic<ULONG> refs_{1};
  int where_;
};

inline HRESULT MakeProbe(int where, REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!(rclsid == CLSID_ZbProbe)) return REGDB_E_CLASSNOTREG;
  Probe* p = new Probe(where);
  const HRESULT hr = p->QueryInterface(riid, ppv);
  p->Release();
  return hr;
}

#endif
