// The DirectDraw object. It answers as IDirectDraw (what DirectDrawCreate hands out) and as
// IDirectDraw4 (through QueryInterface); both share one reference count.
#ifndef PLATFORM_DDRAW_OBJECT_H
#define PLATFORM_DDRAW_OBJECT_H

#include "platform/com/ComObject.h"
#include "platform/ddraw/DDrawApi.h"

namespace ddraw {

class Surface;

// Surfaces and this object refer to each other unequally: a surface counts its reference to the
// object, while the object keeps a plain pointer to its primary surface. The object therefore
// outlives its surfaces, and no cycle keeps the pair alive.
class DirectDrawObject final
    : public ComObject<DirectDrawObject, ComAnswers<IDirectDraw, IID_IUnknown, IID_IDirectDraw>,
                       ComAnswers<IDirectDraw4, IID_IDirectDraw4>> {
 public:
  static DirectDrawObject* Create();  // one reference

  // Both interfaces.
  HRESULT Compact() override;
  // One body here overrides the method of both interfaces, because the parameter types are the
  // same in each.
  HRESULT CreateClipper(DWORD, IDirectDrawClipper**, IUnknown*) override;
  HRESULT CreatePalette(DWORD, void*, IDirectDrawPalette**, IUnknown*) override;
  HRESULT FlipToGDISurface() override;
  HRESULT GetCaps(DDCAPS* lpDDDriverCaps, DDCAPS* lpDDHELCaps) override;
  HRESULT GetFourCCCodes(DWORD*, DWORD*) override;
  HRESULT GetMonitorFrequency(DWORD*) override;
  HRESULT GetScanLine(DWORD* lpdwScanLine) override;
  HRESULT GetVerticalBlankStatus(BOOL* lpbIsInVB) override;
  HRESULT Initialize(GUID*) override;
  HRESULT RestoreDisplayMode() override;
  HRESULT SetCooperativeLevel(HWND hWnd, DWORD dwFlags) override;
  HRESULT WaitForVerticalBlank(DWORD dwFlags, HANDLE hEvent) override;

  // IDirectDraw.
  HRESULT CreateSurface(DDSURFACEDESC*, IDirectDrawSurface**, IUnknown*) override;
  HRESULT DuplicateSurface(IDirectDrawSurface*, IDirectDrawSurface**) override;
  HRESULT EnumDisplayModes(DWORD, DDSURFACEDESC*, LPVOID, LPDDENUMMODESCALLBACK) override;
  HRESULT EnumSurfaces(DWORD, DDSURFACEDESC*, LPVOID, LPDDENUMSURFACESCALLBACK) override;
  HRESULT GetDisplayMode(DDSURFACEDESC*) override;
  // The overload is chosen by pointer type alone, so a bare nullptr argument would be ambiguous
  // with the IDirectDrawSurface4 version.
  HRESULT GetGDISurface(IDirectDrawSurface**) override;
  HRESULT SetDisplayMode(DWORD, DWORD, DWORD) override;

  // IDirectDraw4.
  HRESULT CreateSurface(DDSURFACEDESC2* lpDDSurfaceDesc2, IDirectDrawSurface4** lplpDDSurface,
                        IUnknown* pUnkOuter) override;
  HRESULT DuplicateSurface(IDirectDrawSurface4*, IDirectDrawSurface4**) override;
  HRESULT EnumDisplayModes(DWORD, DDSURFACEDESC2*, LPVOID, LPDDENUMMODESCALLBACK2) override;
  HRESULT EnumSurfaces(DWORD, DDSURFACEDESC2*, LPVOID, LPDDENUMSURFACESCALLBACK2) override;
  HRESULT GetDisplayMode(DDSURFACEDESC2*) override;
  HRESULT GetGDISurface(IDirectDrawSurface4**) override;
  HRESULT SetDisplayMode(DWORD, DWORD, DWORD, DWORD, DWORD) override;
  HRESULT GetAvailableVidMem(DDSCAPS2*, DWORD*, DWORD*) override;
  HRESULT GetSurfaceFromDC(HDC, IDirectDrawSurface4**) override;
  HRESULT RestoreAllSurfaces() override;
  HRESULT TestCooperativeLevel() override;
  HRESULT GetDeviceIdentifier(DDDEVICEIDENTIFIER*, DWORD) override;

  // One primary surface per object.
  bool HasPrimary() const { return primary_ != nullptr; }
  // Surface::Create calls this as its last step, after its last possible refusal, so a failed
  // creation leaves the slot empty for another try.
  void PrimaryMade(Surface* s) { primary_ = s; }
  // Called from the surface's destructor while it still holds its reference to this object. The
  // comparison keeps a surface that is not the recorded one from emptying the slot.
  void PrimaryGone(Surface* s) {
    if (primary_ == s) primary_ = nullptr;
  }

 private:
  // The constructor and destructor are private, so the reference-counting base needs friendship to
  // reach them.
  friend ComObject;
  DirectDrawObject() = default;
  ~DirectDrawObject() = default;
  bool cooperativeLevelSet_ = false;
  // Counting this pointer would make a cycle with Surface::owner_, and neither object would be
  // freed.
  Surface* primary_ = nullptr;  // not counted: the surface tells when it goes
};

}  // namespace ddraw

#endif
