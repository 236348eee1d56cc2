/*
 * Implements the DirectDraw object: it reports capabilities, gates surface creation and answers
 * questions about the raster. A successful SetCooperativeLevel must come before CreateSurface, and
 * one flag carries that state between them. The raster methods build a timeline from the current
 * display mode and place the shared clock's reading on it, so a mode change takes effect at the
 * next call. The remaining methods return DDERR_UNSUPPORTED without touching their arguments.
 */
#include "platform/ddraw/Object.h"

#include "platform/ddraw/Display.h"
#include "platform/ddraw/Raster.h"
#include "platform/ddraw/Surface.h"
#include "platform/win32/WindowServices.h"

namespace ddraw {

namespace {

// A nominal 268,435,456 bytes, reported as both total and free, so the free figure does not shrink
// as surfaces are made. The value must stay below 4096u << 20, which would wrap to 0 in 32 bits.
constexpr DWORD VideoMemoryBytes = 256u << 20;
// Levels a window may ask for. Exclusive and full-screen modes are not offered, nor calls from
// several threads: the runtime's objects belong to the main thread and take no locks.
constexpr DWORD AcceptedLevelFlags =
    DDSCL_NORMAL | DDSCL_ALLOWREBOOT | DDSCL_NOWINDOWCHANGES | DDSCL_FPUSETUP;

// Overwrites the whole structure, dwSize included, so the caller's size has to be checked before
// this runs.
void FillCaps(DDCAPS& c, bool driver) {
  c = DDCAPS{};
  c.dwSize = sizeof(DDCAPS);
  c.dwCaps = DDCAPS_BLT | DDCAPS_BLTCOLORFILL | DDCAPS_BLTSTRETCH | DDCAPS_CANCLIP |
             DDCAPS_CANCLIPSTRETCHED | DDCAPS_CANBLTSYSMEM;
  // Only the driver follows the raster; the emulation layer cannot.
  if (driver) c.dwCaps |= DDCAPS_READSCANLINE;
  c.dwCaps2 = DDCAPS2_NOPAGELOCKREQUIRED | DDCAPS2_WIDESURFACES | DDCAPS2_CANRENDERWINDOWED;
  c.dwVidMemTotal = VideoMemoryBytes;
  c.dwVidMemFree = VideoMemoryBytes;
  const DWORD surfaceCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY |
                            DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_FRONTBUFFER |
                            DDSCAPS_VISIBLE;
  // The old and the new capability fields get the same bits, so a program reading either one sees
  // the same surface kinds.
  c.ddsOldCaps.dwCaps = surfaceCaps;
  c.ddsCaps.dwCaps = surfaceCaps;
  // System to video, video to system and system to system copies are all reported alike, with
  // plain and stretched blits.
  c.dwSVBCaps = c.dwVSBCaps = c.dwSSBCaps = DDCAPS_BLT | DDCAPS_BLTSTRETCH;
}

// Asking for the mode also polls the display, so even a raster query can notice a mode change and
// count up the generation.
RasterTimeline Timeline() {
  return RasterTimeline(Display::Instance().Mode());
}

}  // namespace

DirectDrawObject* DirectDrawObject::Create() {
  return new DirectDrawObject();
}

HRESULT DirectDrawObject::SetCooperativeLevel(HWND hWnd, DWORD dwFlags) {
  // Flags of 0 give DDERR_INVALIDPARAMS, while exclusive with full-screen but without normal gives
  // DDERR_UNSUPPORTED. Normal combined with exclusive passes this test and is refused by the mask
  // below.
  if (!(dwFlags & DDSCL_NORMAL)) {
    // Exclusive full-screen use is not offered; anything without a level is a mistake.
    return (dwFlags & (DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN)) ? DDERR_UNSUPPORTED
                                                            : DDERR_INVALIDPARAMS;
  }
  if (dwFlags & ~AcceptedLevelFlags) return DDERR_UNSUPPORTED;
  // A null window is accepted. The handle is only checked here, not kept.
  if (hWnd && !IsWindowHandle(hWnd)) return DDERR_INVALIDPARAMS;
  // Reached only when all checks pass. A later call that fails leaves the flag set, so surfaces
  // can still be created.
  cooperativeLevelSet_ = true;
  return DD_OK;
}

HRESULT DirectDrawObject::GetCaps(DDCAPS* driver, DDCAPS* hel) {
  if (!driver && !hel) return DDERR_INVALIDPARAMS;
  // Both sizes are checked before either structure is filled, so a bad size in one leaves the
  // other untouched. The caller must set dwSize beforehand, and only an exact match is accepted.
  if ((driver && driver->dwSize != sizeof(DDCAPS)) || (hel && hel->dwSize != sizeof(DDCAPS)))
    return DDERR_INVALIDPARAMS;
  if (driver) FillCaps(*driver, true);
  if (hel) FillCaps(*hel, false);
  return DD_OK;
}

HRESULT DirectDrawObject::CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface4** out,
                                        IUnknown* pUnkOuter) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
  // Tested after the arguments, so a bad descriptor is reported as such even when no level has
  // been set.
  if (!cooperativeLevelSet_) return DDERR_NOCOOPERATIVELEVELSET;
  Surface* s = nullptr;
  const HRESULT hr = Surface::Create(this, *desc, &s);
  // The output is still null here, and the surface's own error code reaches the caller unchanged.
  if (FAILED(hr)) return hr;
  *out = s;
  return DD_OK;
}

// ---- The raster ---------------------------------------------------------------------------------

HRESULT DirectDrawObject::WaitForVerticalBlank(DWORD dwFlags, HANDLE) {
  RasterClock& clock = RasterClock::Instance();
  const RasterTimeline timeline = Timeline();
  // One reading serves the whole calculation, so the test for being in a blank and the end time
  // worked out from it refer to the same instant.
  const int64_t now = clock.NowNs();
  switch (dwFlags) {
    case DDWAITVB_BLOCKBEGIN:
      clock.SleepUntilNs(timeline.NextBlankBegin(now));
      return DD_OK;
    // Suppose the next blank runs from 15 to 16 ms. A call at 3 ms first finds the begin at 15 and
    // then the end at 16; a call at 15.5 ms is already inside and goes straight to 16.
    case DDWAITVB_BLOCKEND:
      // The end of the blank in progress, or of the next one.
      clock.SleepUntilNs(timeline.At(now).inBlank
                             ? timeline.NextBlankEnd(now)
                             : timeline.NextBlankEnd(timeline.NextBlankBegin(now)));
      return DD_OK;
    // The event form would need the handle to be signalled later, and this method ignores its
    // handle.
    case DDWAITVB_BLOCKBEGINEVENT:
      return DDERR_UNSUPPORTED;
    // The flags are compared as a whole value, so begin and end combined also land here.
    default:
      return DDERR_INVALIDPARAMS;
  }
}

HRESULT DirectDrawObject::GetVerticalBlankStatus(BOOL* lpbIsInVB) {
  if (!lpbIsInVB) return DDERR_INVALIDPARAMS;
  *lpbIsInVB = Timeline().At(RasterClock::Instance().NowNs()).inBlank ? TRUE : FALSE;
  return DD_OK;
}

HRESULT DirectDrawObject::GetScanLine(DWORD* lpdwScanLine) {
  if (!lpdwScanLine) return DDERR_INVALIDPARAMS;
  // The line and the blank state come from one position, so they cannot disagree.
  const RasterPosition p = Timeline().At(RasterClock::Instance().NowNs());
  *lpdwScanLine = static_cast<DWORD>(p.line);
  // The line number has been written even when this returns the blank-in-progress error, which
  // callers should tell apart from a real failure.
  return p.inBlank ? DDERR_VERTICALBLANKINPROGRESS : DD_OK;
}

// ---- Not offered --------------------------------------------------------------------------------

HRESULT DirectDrawObject::Compact() {
  return DDERR_UNSUPPORTED;
}
// The output pointer is not cleared, unlike in DirectDrawCreateClipper, so callers must go by the
// result.
HRESULT DirectDrawObject::CreateClipper(DWORD, IDirectDrawClipper**, IUnknown*) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::CreatePalette(DWORD, void*, IDirectDrawPalette**, IUnknown*) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::FlipToGDISurface() {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::GetFourCCCodes(DWORD*, DWORD*) {
  return DDERR_UNSUPPORTED;
}
// The refresh rate still shapes the raster timeline; it just cannot be asked for here.
HRESULT DirectDrawObject::GetMonitorFrequency(DWORD*) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::Initialize(GUID*) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::RestoreDisplayMode() {
  return DDERR_UNSUPPORTED;
}
// Only the overload taking DDSURFACEDESC2 creates surfaces.
HRESULT DirectDrawObject::CreateSurface(DDSURFACEDESC*, IDirectDrawSurface**, IUnknown*) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::DuplicateSurface(IDirectDrawSurface*, IDirectDrawSurface**) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::EnumDisplayModes(DWORD, DDSURFACEDESC*, LPVOID, LPDDENUMMODESCALLBACK) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::EnumSurfaces(DWORD, DDSURFACEDESC*, LPVOID, LPDDENUMSURFACESCALLBACK) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::GetDisplayMode(DDSURFACEDESC*) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::GetGDISurface(IDirectDrawSurface**) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::SetDisplayMode(DWORD, DWORD, DWORD) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::DuplicateSurface(IDirectDrawSurface4*, IDirectDrawSurface4**) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::EnumDisplayModes(DWORD, DDSURFACEDESC2*, LPVOID, LPDDENUMMODESCALLBACK2) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::EnumSurfaces(DWORD, DDSURFACEDESC2*, LPVOID, LPDDENUMSURFACESCALLBACK2) {
  return DDERR_UNSUPPORTED;
}
// The descriptor is left unwritten, so its contents mean nothing after this call.
HRESULT DirectDrawObject::GetDisplayMode(DDSURFACEDESC2*) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::GetGDISurface(IDirectDrawSurface4**) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::SetDisplayMode(DWORD, DWORD, DWORD, DWORD, DWORD) {
  return DDERR_UNSUPPORTED;
}
// Memory figures are available through GetCaps only.
HRESULT DirectDrawObject::GetAvailableVidMem(DDSCAPS2*, DWORD*, DWORD*) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::GetSurfaceFromDC(HDC, IDirectDrawSurface4**) {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::RestoreAllSurfaces() {
  return DDERR_UNSUPPORTED;
}
// Returns the same error whether or not a level has been set, so it says nothing about the
// object's state.
HRESULT DirectDrawObject::TestCooperativeLevel() {
  return DDERR_UNSUPPORTED;
}
HRESULT DirectDrawObject::GetDeviceIdentifier(DDDEVICEIDENTIFIER*, DWORD) {
  return DDERR_UNSUPPORTED;
}

}  // namespace ddraw
