// The object behind IZbProbe and its class factory, compiled into each test runtime.
#ifndef TESTS_PLATFORM_WIN32_PROBE_IMPL_H
#define TESTS_PLATFORM_WIN32_PROBE_IMPL_H

#include "platform/com/ComObject.h"
#include "tests/platform/win32/probe.h"

class Probe final : public ComObject<Probe, ComAnswers<IZbProbe, IID_IUnknown, IID_IZbProbe>> {
 public:
  explicit Probe(int where) : where_(where) {}
  int Where() override { return where_; }

 private:
  friend ComObject;
  ~Probe() = default;
  int where_;
};

class ProbeFactory final
    : public ComObject<ProbeFactory, ComAnswers<IClassFactory, IID_IUnknown, IID_IClassFactory>> {
 public:
  explicit ProbeFactory(int where) : where_(where) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Probe* p = new Probe(where_);
    const HRESULT hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  friend ComObject;
  ~ProbeFactory() = default;
  int where_;
};

// Serves any class the table sends it to (it stands in for a system runtime in the tests).
inline HRESULT ProbeClassObject(int where, REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* f = new ProbeFactory(where);
  const HRESULT hr = f->QueryInterface(riid, ppv);
  f->Release();
  return hr;
}

#endif
