#include "tests/platform/win32/probe_impl.h"

extern "C" int ProbeWhere() {
  return 2;
}
extern "C" HRESULT ProbeCreate(REFCLSID rclsid, REFIID riid, void** ppv) {
  return MakeProbe(2, rclsid, riid, ppv);
}
