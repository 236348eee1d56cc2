#include "tests/fakes/FakeDDraw.h"

#include <algorithm>

#include "platform/win32/GdiImage.h"

// ---- Surface ------------------------------------------------------------------------------------

FakeSurface::FakeSurface(std::string n, const DDSURFACEDESC2& d) : name(std::move(n)), desc(d) {
  desc.lpSurface = nullptr;
  image = QImage(std::max<int>(1, static_cast<int>(desc.dwWidth)),
                 std::max<int>(1, static_cast<int>(desc.dwHeight)), QImage::Format_RGB32);
  image.fill(0);
  // Separate from image: what is drawn through the device context doesn't show up in the locked
  // bytes. At 640x480 with a pitch of 2560 this is 1,228,800 bytes.
  memory.resize(static_cast<size_t>(desc.lPitch) * desc.dwHeight);
}

FakeSurface::~FakeSurface() {
  // The context draws on image, so it has to go before the members are destroyed.
  if (dc) DeleteImageDC(dc);
  if (clipper) clipper->Release();
}

HRESULT FakeSurface::QueryInterface(REFIID riid, void** ppvObject) {
  *ppvObject = nullptr;
  const HRESULT hr = Call("QueryInterface");
  if (FAILED(hr)) return hr;
  const HRESULT found = ComObject::QueryInterface(riid, ppvObject);
  // A failed lookup wins over the set result; otherwise a set success code such as S_FALSE reaches
  // the caller.
  return FAILED(found) ? found : hr;
}

HRESULT FakeSurface::Blt(RECT* lpDestRect, IDirectDrawSurface4* lpDDSrcSurface, RECT* lpSrcRect,
                         DWORD dwFlags, DDBLTFX* lpDDBltFx) {
  // Recorded ahead of the result, so a failing Blt is listed too. Rectangles and effects are
  // copied, as the caller's may be gone when a test looks; source is a bare pointer without a
  // reference.
  FakeBlt b{};
  b.hasDest = lpDestRect != nullptr;
  if (lpDestRect) b.dest = *lpDestRect;
  b.source = lpDDSrcSurface;
  b.hasSourceRect = lpSrcRect != nullptr;
  if (lpSrcRect) b.sourceRect = *lpSrcRect;
  b.flags = dwFlags;
  b.hasFX = lpDDBltFx != nullptr;
  if (lpDDBltFx) b.fx = *lpDDBltFx;
  blts.push_back(b);
  return Call("Blt");
}

HRESULT FakeSurface::GetDC(HDC* lphDC) {
  *lphDC = nullptr;
  const HRESULT hr = Call("GetDC");
  if (FAILED(hr)) return hr;
  if (dc) return DDERR_DCALREADYCREATED;
  dc = CreateImageDC(&image);
  *lphDC = dc;
  return hr;
}

HRESULT FakeSurface::ReleaseDC(HDC hDC) {
  const HRESULT hr = Call("ReleaseDC");
  // A set failure leaves the context out, so the same handle can still be released later.
  if (FAILED(hr)) return hr;
  if (!dc || hDC != dc) return DDERR_NODC;
  DeleteImageDC(dc);
  dc = nullptr;
  return hr;
}

HRESULT FakeSurface::GetSurfaceDesc(DDSURFACEDESC2* d) {
  const HRESULT hr = Call("GetSurfaceDesc");
  if (SUCCEEDED(hr)) {
    const DWORD size = d->dwSize;
    *d = desc;
    d->dwSize = size;
    d->lpSurface = nullptr;
  }
  return hr;
}

HRESULT FakeSurface::Lock(RECT*, DDSURFACEDESC2* d, DWORD, HANDLE) {
  const HRESULT hr = Call("Lock");
  if (SUCCEEDED(hr)) {
    const DWORD size = d->dwSize;
    *d = desc;
    d->dwSize = size;
    // The whole buffer is handed out whatever rectangle was asked for, and no lock is tracked.
    d->lpSurface = memory.data();
  }
  return hr;
}

HRESULT FakeSurface::SetClipper(IDirectDrawClipper* c) {
  const HRESULT hr = Call(c ? "SetClipper" : "SetClipper(null)");
  if (FAILED(hr)) return hr;
  // AddRef comes before Release, or setting the clipper already held could free it in between.
  if (c) c->AddRef();
  if (clipper) clipper->Release();
  clipper = c;
  return hr;
}

// ---- Clipper ------------------------------------------------------------------------------------

HRESULT FakeClipper::GetHWnd(HWND* lphWnd) {
  const HRESULT hr = Call("GetHWnd");
  if (SUCCEEDED(hr)) *lphWnd = window;
  return hr;
}

HRESULT FakeClipper::SetHWnd(DWORD, HWND hWnd) {
  const HRESULT hr = Call("SetHWnd");
  if (SUCCEEDED(hr)) window = hWnd;
  return hr;
}

// ---- DirectDraw ---------------------------------------------------------------------------------

FakeDirectDraw::~FakeDirectDraw() {
  for (FakeSurface* s : surfaces) s->Release();
}

FakeSurface* FakeDirectDraw::Surface(const std::string& name) const {
  for (FakeSurface* s : surfaces)
    if (s->name == name) return s;
  return nullptr;
}

HRESULT FakeDirectDraw::QueryInterface(REFIID riid, void** ppvObject) {
  *ppvObject = nullptr;
  const HRESULT hr = Call("QueryInterface");
  if (FAILED(hr)) return hr;
  const HRESULT found = ComObject::QueryInterface(riid, ppvObject);
  return FAILED(found) ? found : hr;
}

HRESULT FakeDirectDraw::CreateSurface(DDSURFACEDESC2* d, IDirectDrawSurface4** out, IUnknown*) {
  *out = nullptr;
  lastRequest = *d;
  const HRESULT hr = Call("CreateSurface");
  if (FAILED(hr)) return hr;
  // What a 32-bit display would make of the request.
  DDSURFACEDESC2 made = *d;
  const bool primary = d->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE;
  made.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
  if (primary) {
    made.dwWidth = 640;
    made.dwHeight = 480;
    made.ddsCaps.dwCaps |= DDSCAPS_VIDEOMEMORY;
  } else if (!(d->ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY)) {
    made.ddsCaps.dwCaps |= DDSCAPS_VIDEOMEMORY;
  }
  made.ddpfPixelFormat = surfaceFormat;
  // Rows are padded to whole DWORDs, with at least 8 bits a pixel: 5 pixels at 8 bits take 5 bytes
  // and become 8, and 3 pixels at 16 bits take 6 and become 8.
  made.lPitch = static_cast<LONG>(
      (made.dwWidth * std::max<DWORD>(8, surfaceFormat.dwRGBBitCount) / 8 + 3) & ~3u);
  // The primary takes no number, so the first other surface is surface1 whether or not a primary
  // came before.
  int ordinary = 0;
  for (FakeSurface* s : surfaces)
    if (s->name != "primary") ++ordinary;
  auto* s = new FakeSurface(primary ? "primary" : "surface" + std::to_string(ordinary + 1), made);
  surfaces.push_back(s);  // the fake's reference
  s->AddRef();            // the caller's
  *out = s;
  return hr;
}

DDPIXELFORMAT FakeDirectDraw::XRGB32Format() {
  DDPIXELFORMAT f{};
  f.dwSize = sizeof(DDPIXELFORMAT);
  f.dwFlags = DDPF_RGB;
  f.dwRGBBitCount = 32;
  f.dwRBitMask = 0xFF0000;
  f.dwGBitMask = 0xFF00;
  f.dwBBitMask = 0xFF;
  return f;
}

HRESULT FakeDirectDraw::GetCaps(DDCAPS* driver, DDCAPS* hel) {
  const HRESULT hr = Call("GetCaps");
  if (SUCCEEDED(hr)) {
    if (driver) driver->dwCaps = driverCaps;
    if (hel) hel->dwCaps = 0;
  }
  return hr;
}

HRESULT FakeDirectDraw::GetVerticalBlankStatus(BOOL* lpbIsInVB) {
  const HRESULT hr = Call("GetVerticalBlankStatus");
  if (SUCCEEDED(hr) && lpbIsInVB) *lpbIsInVB = inVerticalBlank;
  return hr;
}

HRESULT FakeDirectDraw::GetScanLine(DWORD* lpdwScanLine) {
  const HRESULT hr = Call("GetScanLine");
  if (lpdwScanLine) *lpdwScanLine = scanLine;
  return hr;
}

// ---- Entry points -------------------------------------------------------------------------------

namespace {

FakeDDraw* Current = nullptr;
TDirectDrawCreate SavedCreate = nullptr;
TDirectDrawCreateClipper SavedCreateClipper = nullptr;

HRESULT FakeDirectDrawCreate(GUID*, IDirectDraw** lplpDD, IUnknown*) {
  *lplpDD = nullptr;
  const HRESULT hr = Recorder().Call("", "DirectDrawCreate");
  if (FAILED(hr)) return hr;
  // dd tracks the last object made; an earlier one lives on only through its callers' references.
  if (Current->dd) Current->dd->Release();
  Current->dd = new FakeDirectDraw();  // the fake's reference
  // Copied now, so later changes to Current's settings reach just the objects made afterwards.
  Current->dd->driverCaps = Current->driverCaps;
  Current->dd->surfaceFormat = Current->surfaceFormat;
  Current->dd->AddRef();
  *lplpDD = static_cast<IDirectDraw*>(Current->dd);
  return hr;
}

HRESULT FakeDirectDrawCreateClipper(DWORD, IDirectDrawClipper** out, IUnknown*) {
  *out = nullptr;
  const HRESULT hr = Recorder().Call("", "DirectDrawCreateClipper");
  if (FAILED(hr)) return hr;
  auto* c = new FakeClipper();
  Current->clippers.push_back(c);
  c->AddRef();
  *out = c;
  return hr;
}

}  // namespace

FakeDDraw& FakeDDraw::Install() {
  Uninstall();
  Current = new FakeDDraw();
  SavedCreate = DirectDrawCreate;
  SavedCreateClipper = DirectDrawCreateClipper;
  DirectDrawCreate = &FakeDirectDrawCreate;
  DirectDrawCreateClipper = &FakeDirectDrawCreateClipper;
  Recorder().Reset();
  return *Current;
}

void FakeDDraw::Uninstall() {
  if (!Current) return;
  DirectDrawCreate = SavedCreate;
  DirectDrawCreateClipper = SavedCreateClipper;
  if (Current->dd) Current->dd->Release();
  for (FakeClipper* c : Current->clippers) c->Release();
  delete Current;
  Current = nullptr;
}

FakeDDraw& FakeDDraw::Get() {
  // Needs an Install() first, and the reference dies with the next Install() or Uninstall().
  return *Current;
}
