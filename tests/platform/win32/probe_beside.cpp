#include <chrono>
#include <future>
#include <thread>

#include "tests/platform/win32/probe_impl.h"

namespace {

// Whether a class could be registered while this runtime was being loaded: a runtime's start-up
// may use COM, so the class table must not be locked while CoCreateInstance loads one.
bool gRegisteredWhileLoading = false;

[[gnu::constructor]] void RegisterWhileLoading() {
  auto done = std::async(std::launch::async,
                         [] { CoRegisterClassEntry(CLSID_ZbProbeLoaded, "ZbProbe.dll"); });
  gRegisteredWhileLoading = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // A registration stuck behind the table's lock would outlive this library: leave it.
  if (!gRegisteredWhileLoading) new std::future<void>(std::move(done));
}

}  // namespace

extern "C" {
[[gnu::visibility("default")]] int ProbeWhere() {
  return 1;
}
[[gnu::visibility("default")]] bool ProbeRegisteredWhileLoading() {
  return gRegisteredWhileLoading;
}
[[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return ProbeClassObject(1, rclsid, riid, ppv);
}
}
