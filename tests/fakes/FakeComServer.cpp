// "FakeCom.dll": a class server for the recording fakes. COM loads classes from a runtime by
// name, so the fakes, which live in the test binary, are served through this module, which
// hands each request to the class-object function the test gave it.
#include "platform/com/Com.h"

namespace {
TDllGetClassObject gClassObject = nullptr;
}

extern "C" {

[[gnu::visibility("default")]] void FakeComSetClassObject(TDllGetClassObject f) {
  gClassObject = f;
}

[[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!gClassObject) return REGDB_E_CLASSNOTREG;
  return gClassObject(rclsid, riid, ppv);
}
}
