/*
 * Exports a test runtime whose entry points answer 2, marking which copy was loaded.
 */
#include "tests/platform/win32/probe_impl.h"

extern "C" {
[[gnu::visibility("default")]] int ProbeWhere() {
  return 2;
}
[[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return ProbeClassObject(2, rclsid, riid, ppv);
}
}
