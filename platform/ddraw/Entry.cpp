// The entry points of "DDraw.dll", and the test-only controls of the display and the clock
// (DDrawTest.h).
#include <type_traits>

#include "platform/ddraw/Clipper.h"
#include "platform/ddraw/DDrawTest.h"
#include "platform/ddraw/Display.h"
#include "platform/ddraw/Object.h"
#include "platform/ddraw/Raster.h"

namespace {

// These are arrays because the enumeration callbacks take pointers to non-const characters, which
// a string literal does not convert to. The calls hand out these same buffers, not copies.
char DriverDescription[] = "Primary Display Driver";
char DriverName[] = "display";
// The wide forms are UTF-16 as on Windows, whatever the width of wchar_t on the platform.
char16_t DriverDescriptionW[] = u"Primary Display Driver";
char16_t DriverNameW[] = u"display";

}  // namespace

extern "C" {

// Reports a single driver under a null GUID, the same null that DirectDrawCreate accepts as the
// default driver. The callback's return value is ignored, since there is no second entry it could
// stop.
[[gnu::visibility("default")]] HRESULT DirectDrawEnumerateA(LPDDENUMCALLBACKA lpCallback,
                                                            LPVOID lpContext) {
  if (!lpCallback) return DDERR_INVALIDPARAMS;
  lpCallback(nullptr, DriverDescription, DriverName, lpContext);
  return DD_OK;
}

[[gnu::visibility("default")]] HRESULT DirectDrawEnumerateW(LPDDENUMCALLBACKW lpCallback,
                                                            LPVOID lpContext) {
  if (!lpCallback) return DDERR_INVALIDPARAMS;
  lpCallback(nullptr, DriverDescriptionW, DriverNameW, lpContext);
  return DD_OK;
}

// The flags are not looked at, so asking for secondary devices still gives the one entry. The last
// callback argument, the monitor handle, is null as for a default device.
[[gnu::visibility("default")]] HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback,
                                                              LPVOID lpContext, DWORD) {
  if (!lpCallback) return DDERR_INVALIDPARAMS;
  lpCallback(nullptr, DriverDescription, DriverName, lpContext, nullptr);
  return DD_OK;
}

[[gnu::visibility("default")]] HRESULT DirectDrawEnumerateExW(LPDDENUMCALLBACKEXW lpCallback,
                                                              LPVOID lpContext, DWORD) {
  if (!lpCallback) return DDERR_INVALIDPARAMS;
  lpCallback(nullptr, DriverDescriptionW, DriverNameW, lpContext, nullptr);
  return DD_OK;
}

// One display driver: the default one (null) and the two special choices of hardware or
// emulation, which are the same thing here.
[[gnu::visibility("default")]] HRESULT DirectDrawCreate(GUID* lpGUID, IDirectDraw** lplpDD,
                                                        IUnknown* pUnkOuter) {
  if (!lplpDD) return DDERR_INVALIDPARAMS;
  *lplpDD = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  // The special choices are pointer values, so lpGUID is compared and never dereferenced. The
  // address of a real GUID is refused, whatever it holds.
  if (lpGUID && lpGUID != DDCREATE_HARDWAREONLY() && lpGUID != DDCREATE_EMULATIONONLY())
    return DDERR_INVALIDDIRECTDRAWGUID;
  *lplpDD = static_cast<IDirectDraw*>(ddraw::DirectDrawObject::Create());
  return DD_OK;
}

// This is the way to get a clipper: DirectDrawObject::CreateClipper returns DDERR_UNSUPPORTED.
[[gnu::visibility("default")]] HRESULT DirectDrawCreateClipper(DWORD dwFlags,
                                                               IDirectDrawClipper** lplpDDClipper,
                                                               IUnknown* pUnkOuter) {
  if (!lplpDDClipper) return DDERR_INVALIDPARAMS;
  *lplpDDClipper = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  // By now the output is already null, so a caller refused for its flags does not keep a stale
  // pointer.
  if (dwFlags != 0) return DDERR_INVALIDPARAMS;
  *lplpDDClipper = ddraw::Clipper::Create();
  return DD_OK;
}

// ---- Tests only ---------------------------------------------------------------------------------

// The one test entry; it carries the table's name, so the table is named as a struct in here.
[[gnu::visibility("default")]] const struct DDrawTestControl* DDrawTestControl() {
  // The entries are matched to the struct's fields by position, so both must keep the same order.
  // The lambdas capture nothing, which lets them convert to plain function pointers.
  static const struct DDrawTestControl control = {
      [](int width, int height, int bitsPerPixel, int refreshHz) {
        ddraw::DisplayMode m;
        m.width = width;
        m.height = height;
        // 24 is settled here, so it gives RGB24 whatever LayoutForDepth makes of a depth of 24.
        m.layout =
            bitsPerPixel == 24 ? ddraw::PixelLayout::RGB24 : ddraw::LayoutForDepth(bitsPerPixel);
        // A new rate alone, say 60 to 75 at the same size and format, leaves the display's
        // generation as it was.
        m.refreshHz = refreshHz;
        ddraw::Display::Instance().Simulate(m);
      },
      [] { ddraw::Display::Instance().UseRealScreen(); },
      [](int64_t startNs) { ddraw::RasterClock::Instance().Drive(startNs); },
      [] { return ddraw::RasterClock::Instance().NowNs(); },
      [] { ddraw::RasterClock::Instance().UseRealTime(); },
  };
  return &control;
}

}  // extern "C"

// The binding looks these up by name with the signatures of DDrawApi.h.
static_assert(std::is_same_v<decltype(&DirectDrawCreate), TDirectDrawCreate>);
// The exported C names carry no types, so a wrong signature would otherwise show only when called.
static_assert(std::is_same_v<decltype(&DirectDrawCreateClipper), TDirectDrawCreateClipper>);
static_assert(std::is_same_v<decltype(&DirectDrawEnumerateA), TDirectDrawEnumerateA>);
static_assert(std::is_same_v<decltype(&DirectDrawEnumerateW), TDirectDrawEnumerateW>);
static_assert(std::is_same_v<decltype(&DirectDrawEnumerateExA), TDirectDrawEnumerateExA>);
static_assert(std::is_same_v<decltype(&DirectDrawEnumerateExW), TDirectDrawEnumerateExW>);
// Guards the cast in DDrawTestControlOf. The bare name means the function here, as it hides the
// struct of the same name.
static_assert(std::is_same_v<decltype(&DDrawTestControl), TDDrawTestControl>);
