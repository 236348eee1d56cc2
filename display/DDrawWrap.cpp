#include "display/DDrawWrap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/vcl/AppObject.h"
#include "platform/win32/Win32.h"

TDDraw* DDrawObj = nullptr;
ComPtr<IDirectDraw4> DDraw4;
ComPtr<IDirectDrawClipper> DDrawClipper;
bool ShadowMode = false;
bool IdleCheckInstalled = false;
int CheckDepth = 0;
bool TearingDown = false;

namespace {

// An entry point left null by the binding (no "DDraw.dll", or a name it lacks) fails like any
// other DirectDraw step.
std::string MissingEntry(const char* entry) {
  return std::string(entry) + ": DirectDraw is not available (\"DDraw.dll\" could not be loaded)";
}

bool IsRegistered(TDDSurface* surface) {
  if (!DDrawObj) return false;
  const auto& list = DDrawObj->FSurfaces;
  return std::find(list.begin(), list.end(), surface) != list.end();
}

LONG Width(const TDDSurface* s) {
  return static_cast<LONG>(s->FDesc.dwWidth);
}
LONG Height(const TDDSurface* s) {
  return static_cast<LONG>(s->FDesc.dwHeight);
}

}  // namespace

// ---- The DirectDraw object ----------------------------------------------------------------------

TDDraw::TDDraw(TComponent* AOwner) : TComponent(AOwner) {}

TDDraw::~TDDraw() {
  while (!FSurfaces.empty()) {
    TDDSurface* last = FSurfaces.back();
    last->Free();  // removes itself from the registry
    if (!FSurfaces.empty() && FSurfaces.back() == last) FSurfaces.pop_back();
  }
  DDrawClipper = nullptr;
  DDraw4 = nullptr;
}

void TDDraw::IdleCheck(TObject* Sender, bool& Done) {
  Done = true;
  for (TDDSurface* s : FSurfaces)
    if (s->FLocked) {
      DDError("IdleCheck: Locked Surface(s)!");
      return;
    }
}

void InitDDraw(GUID* guid, DWORD coopFlags, HWND window, bool shadowMode, bool installIdleCheck) {
  // A second set-up without FreeDDraw would orphan the first object and its surfaces.
  if (DDrawObj) FreeDDraw();
  ShadowMode = shadowMode;
  IdleCheckInstalled = installIdleCheck;
  DDrawObj = New<TDDraw>(nullptr);
  if (IdleCheckInstalled && Application) Application->OnIdle = Method(DDrawObj, &TDDraw::IdleCheck);

  ComPtr<IDirectDraw> dd;  // released on every way out; only DDraw4 stays
  if (!DirectDrawCreate) DDError(MissingEntry("DirectDrawCreate"));
  DDCheck("DirectDrawCreate", DirectDrawCreate(guid, &dd, nullptr));
  DDraw4 = nullptr;
  DDCheck("DirectDraw.QueryInterface for DirectDraw4",
          dd->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void**>(&DDraw4)));
  DDCheck("SetCooperativeLevel", DDraw4->SetCooperativeLevel(window, coopFlags));
}

void FreeDDraw() {
  if (IdleCheckInstalled && Application) Application->OnIdle = nullptr;
  // Not again while the object is being destroyed (a failing check inside its tear-down).
  if (DDrawObj && !DDrawObj->Destroying()) {
    DDrawObj->Free();
    DDrawObj = nullptr;
  }
}

void DDCheck(const std::string& step, HRESULT result) {
  if (result >= 0) return;
  std::string message = step;

  if (CheckDepth <= 1) {
    // Give back what the surfaces hold, so that the program can show the error.
    ++CheckDepth;
    for (size_t i = 0; DDrawObj && i < DDrawObj->FSurfaces.size(); ++i) {
      TDDSurface* s = DDrawObj->FSurfaces[i];
      try {
        if (s->FSurface) {
          if (s->FDesc.lpSurface)
            s->UnlockBits(false);
          else if (s->FCanvas && s->FCanvas->FDC)
            s->FCanvas->ReleaseDC();
        }
      } catch (...) {
        // A failure here must not hide the first one.
      }
      if (CheckDepth > 1) break;  // a nested pass handles the first surface only
    }
    --CheckDepth;
  } else {
    // Failing inside a nested cleanup: give up on DirectDraw.
    if (TearingDown) return;
    TearingDown = true;
    FreeDDraw();
  }

  if (TearingDown) message += "(DDraw uninitialized)";
  TearingDown = false;
  if (result == -1) throw DDrawException(message);
  throw DDrawException(message + ": " + DDResultText(result));
}

void DDError(const std::string& message) {
  DDCheck(message, -1);
}

void FinalizeDDrawWrapModule() {
  IdleCheckInstalled = false;
  FreeDDraw();
  DDrawClipper = nullptr;
  DDraw4 = nullptr;
}

void ReportDDrawError(TObject* sender, const std::string& message) {
  try {
    DDError(message);
  } catch (const std::exception& e) {
    if (Application)
      Application->HandleException(sender);
    else
      std::fprintf(stderr, "%s\n", e.what());
  }
}

// ---- Surfaces -----------------------------------------------------------------------------------

TDDSurface::TDDSurface(TComponent* AOwner) : TComponent(AOwner) {
  if (!DDrawObj) DDError("TDDSurface.Create: No DirectDraw object");
  FCanvas = New<TDDCanvas>(this);
  DDrawObj->FSurfaces.push_back(this);
  FDesc = {};
}

TDDSurface::~TDDSurface() {
  if (!DDrawObj) {
    ReportDDrawError(this, "TDDSurface.Destroy: No DirectDraw object");
  } else {
    auto& list = DDrawObj->FSurfaces;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  if (FSurface) FSurface->SetClipper(nullptr);
  // The canvas goes before the surface object, so that a device context still held is given
  // back to the surface that handed it out.
  FreeAndNil(FCanvas);
  FSurface = nullptr;
}

void TDDSurface::CreateSurface() {
  FDesc.dwSize = sizeof(DDSURFACEDESC2);
  FSurface = nullptr;
  if (!DDraw4) DDError("CreateSurface (IDirectDrawSurface4): DirectDraw is not initialized");
  IDirectDrawSurface4* created = nullptr;
  HRESULT hr = DDraw4->CreateSurface(&FDesc, &created, nullptr);
  DDCheck("CreateSurface (IDirectDrawSurface4)", hr);
  FSurface = ComPtr<IDirectDrawSurface4>::Attach(created);
  FSurface->GetSurfaceDesc(&FDesc);  // what DirectDraw actually made
}

void TDDSurface::SetClipWnd(HWND window) {
  if (window == FClipWnd) return;  // every frame: nothing to do
  if (!FSurface) DDError("SetClipWnd: no surface!");
  if (!(FDesc.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE))
    DDError("SetClipWnd: only for primary surfaces");
  if (!window) {
    FSurface->SetClipper(nullptr);
  } else {
    if (!DDrawClipper) {
      if (!DirectDrawCreateClipper) DDError(MissingEntry("DirectDrawCreateClipper"));
      DDCheck("DirectDrawCreateClipper", DirectDrawCreateClipper(0, &DDrawClipper, nullptr));
    }
    if (!FClipWnd) DDCheck("SetClipper", FSurface->SetClipper(DDrawClipper.Get()));
    DDCheck("DirectDrawClipper.SetHWnd", DDrawClipper->SetHWnd(0, window));
  }
  FClipWnd = window;
}

void TDDSurface::CheckDrawable(TDDSurface* source) const {
  if (!FSurface) DDError("TDDSurface.Draw: No surface object");
  if (!source || !source->FSurface) DDError("TDDSurface.Draw: No source/source surface object");
  if (FLocked || source->FLocked) DDError("TDDSurface.Draw: Surface locked");
}

HRESULT TDDSurface::Blit(RECT dest, TDDSurface* source, RECT* sourceRect) {
  if ((FDesc.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) && FClipWnd) {
    POINT corners[2] = {{dest.left, dest.top}, {dest.right, dest.bottom}};
    MapWindowPoints(FClipWnd, HWND_DESKTOP, corners, 2);
    dest = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  }
  FBltFX.dwSize = sizeof(DDBLTFX);
  return FSurface->Blt(&dest, source->FSurface.Get(), sourceRect,
                       FBltFlags | DDBLT_WAIT | DDBLT_DDFX, &FBltFX);
}

HRESULT TDDSurface::Draw(int x, int y, TDDSurface* source) {
  CheckDrawable(source);
  RECT dest{x, y, static_cast<LONG>(int64_t{x} + Width(source)),
            static_cast<LONG>(int64_t{y} + Height(source))};
  return Blit(dest, source, nullptr);
}

HRESULT TDDSurface::DrawClipped(int x, int y, TDDSurface* source) {
  CheckDrawable(source);
  // 64 bits, so that a position far outside cannot overflow the sums.
  const int64_t sw = Width(source), sh = Height(source), dw = Width(this), dh = Height(this);
  int64_t dl = x, dt = y, dr = x + sw, db = y + sh;
  int64_t sl = 0, st = 0, sr = sw, sb = sh;
  bool clipped = false;
  if (x < 0) {
    sl = -int64_t{x};
    dl = 0;
    clipped = true;
  }
  if (y < 0) {
    st = -int64_t{y};
    dt = 0;
    clipped = true;
  }
  if (x + sw > dw) {
    sr = sw - (x + sw - dw);
    dr = dw;
    clipped = true;
  }
  if (y + sh > dh) {
    sb = sh - (y + sh - dh);
    db = dh;
    clipped = true;
  }
  if (clipped && (sr <= sl || sb <= st)) return DD_OK;  // wholly outside

  RECT dest{static_cast<LONG>(dl), static_cast<LONG>(dt), static_cast<LONG>(dr),
            static_cast<LONG>(db)};
  RECT src{static_cast<LONG>(sl), static_cast<LONG>(st), static_cast<LONG>(sr),
           static_cast<LONG>(sb)};
  return Blit(dest, source, clipped ? &src : nullptr);
}

void TDDSurface::UnlockBits(bool writeBack) {
  // Without a surface object there is nothing to unlock or write back into.
  if (ShadowMode) {
    if (!FShadowBits) DDError("UnlockBits: Two calls in a row");
    if (writeBack) {
      if (!FSurface) DDError("UnlockBits: No surface object");
      DDCheck("UnlockBits (WriteBack): Surface.Lock",
              FSurface->Lock(nullptr, &FDesc, DDLOCK_WAIT, nullptr));
      // Never past the end of the surface's memory, whatever FBitsSize claims.
      const size_t capacity =
          FDesc.lPitch > 0 ? static_cast<size_t>(FDesc.lPitch) * FDesc.dwHeight : 0;
      if (FDesc.lpSurface)
        std::memcpy(FDesc.lpSurface, FShadowBits.get(), std::min<size_t>(FBitsSize, capacity));
      DDCheck("UnlockBits (WriteBack): Surface.Unlock", FSurface->Unlock(nullptr));
    }
    FShadowBits.reset();
  } else {
    if (!FSurface) DDError("UnlockBits: No surface object");
    FSurface->Unlock(nullptr);
  }
  FDesc.lpSurface = nullptr;
  FLocked = false;
}

TDDSurface* CreatePrimarySurface(HWND window) {
  TDDSurface* s = New<TDDSurface>(DDrawObj);
  s->FDesc.dwFlags = DDSD_CAPS;
  s->FDesc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  s->CreateSurface();
  s->SetClipWnd(window);
  return s;
}

// ---- The surface canvas -------------------------------------------------------------------------

TDDCanvas::TDDCanvas(TDDSurface* surface) : FOwnerSurface(surface) {}

TDDCanvas::~TDDCanvas() {
  const bool held = FDC != nullptr;
  if (held) {
    SetHandle(nullptr);
    if (!ShadowMode && FOwnerSurface->FSurface) FOwnerSurface->FSurface->ReleaseDC(FDC);
  }
  FreeAndNil(FBitmap);
  if (held) ReportDDrawError(this, "TDDCanvas.Destroy: DC in use!");
}

void TDDCanvas::CreateHandle() {
  TDDSurface* owner = FOwnerSurface;
  if (!owner->FSurface) DDError("TDDCanvas.CreateHandle: No owner surface object");
  if (owner->FLocked) DDError("TDDCanvas.CreateHandle: Surface locked");

  if (!ShadowMode) {
    HDC dc = nullptr;
    DDCheck("TDDCanvas.CreateHandle: SurfaceObject.GetDC", owner->FSurface->GetDC(&dc));
    FDC = dc;
  } else {
    if (!FBitmap) FBitmap = New<TBitmap>();
    FBitmap->SetSize(Width(owner), Height(owner));
    HDC bitmapDC = FBitmap->Canvas()->Handle();

    // Video memory is copied through a system-memory surface first.
    TDDSurface* source = owner;
    TDDSurface* temp = nullptr;
    struct DropTemp {
      TDDSurface*& temp;
      ~DropTemp() {
        if (temp && IsRegistered(temp)) temp->Free();  // a tear-down may have taken it
      }
    } dropTemp{temp};
    if (ShadowViaSysMem && (owner->FDesc.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY)) {
      temp = New<TDDSurface>(nullptr);
      temp->FDesc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
      temp->FDesc.dwWidth = static_cast<DWORD>(FBitmap->Width());
      temp->FDesc.dwHeight = static_cast<DWORD>(FBitmap->Height());
      temp->FDesc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
      temp->CreateSurface();
      temp->Draw(0, 0, owner);
      source = temp;
    }
    HDC sourceDC = nullptr;
    DDCheck("TDDCanvas.CreateHandle: SurfaceObject.GetDC", source->FSurface->GetDC(&sourceDC));
    BitBlt(bitmapDC, 0, 0, Width(source), Height(source), sourceDC, 0, 0, SRCCOPY);
    DDCheck("TDDCanvas.GetDC: SurfaceObject.ReleaseDC", source->FSurface->ReleaseDC(sourceDC));
    // Held only once the copy is complete: a cleanup pass must never write back a bitmap that
    // was not filled from the surface.
    FDC = bitmapDC;
  }
  SetHandle(FDC);
  owner->FLocked = true;
}

void TDDCanvas::ReleaseDC() {
  TDDSurface* owner = FOwnerSurface;
  if (!owner->FSurface) DDError("TDDCanvas.ReleaseDC: No owning surface");
  if (!FDC) return;

  if (!ShadowMode) {
    // The canvas lets go of the context before the surface takes it back.
    SetHandle(nullptr);
    HRESULT hr = owner->FSurface->ReleaseDC(FDC);
    if (FAILED(hr)) SetHandle(FDC);  // still held
    DDCheck("TDDCanvas.ReleaseDC: SurfaceObject.ReleaseDC", hr);
  } else {
    HDC dc = nullptr;
    DDCheck("TDDCanvas.ReleaseDC, GetDC for writeback", owner->FSurface->GetDC(&dc));
    BitBlt(dc, 0, 0, Width(owner), Height(owner), FDC, 0, 0, SRCCOPY);
    DDCheck("TDDCanvas.ReleaseDC, SurfaceObject.ReleaseDC", owner->FSurface->ReleaseDC(dc));
    SetHandle(nullptr);
  }
  FDC = nullptr;
  owner->FLocked = false;
}
