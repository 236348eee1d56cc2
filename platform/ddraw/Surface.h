// A DirectDraw surface. Off-screen surfaces keep their pixels in memory; the primary surface is
// the screen, which in windowed mode means the clipper's window: blits into it land in that
// window's client image.
#ifndef PLATFORM_DDRAW_SURFACE_H
#define PLATFORM_DDRAW_SURFACE_H

#include <QImage>
#include <memory>

#include "platform/com/ComObject.h"
#include "platform/ddraw/Blit.h"
#include "platform/ddraw/Display.h"

namespace ddraw {

class DirectDrawObject;

class Surface final
    : public ComObject<Surface,
                       ComAnswers<IDirectDrawSurface4, IID_IUnknown, IID_IDirectDrawSurface4>> {
 public:
  // Validates the request and makes the surface (one reference) or answers why not.
  static HRESULT Create(DirectDrawObject* owner, const DDSURFACEDESC2& desc, Surface** out);

  HRESULT AddAttachedSurface(IDirectDrawSurface4*) override;
  HRESULT AddOverlayDirtyRect(RECT*) override;
  HRESULT Blt(RECT* lpDestRect, IDirectDrawSurface4* lpDDSrcSurface, RECT* lpSrcRect, DWORD dwFlags,
              DDBLTFX* lpDDBltFx) override;
  HRESULT BltBatch(DDBLTBATCH*, DWORD, DWORD) override;
  HRESULT BltFast(DWORD, DWORD, IDirectDrawSurface4*, RECT*, DWORD) override;
  HRESULT DeleteAttachedSurface(DWORD, IDirectDrawSurface4*) override;
  HRESULT EnumAttachedSurfaces(LPVOID, LPDDENUMSURFACESCALLBACK2) override;
  HRESULT EnumOverlayZOrders(DWORD, LPVOID, LPDDENUMSURFACESCALLBACK2) override;
  HRESULT Flip(IDirectDrawSurface4*, DWORD) override;
  HRESULT GetAttachedSurface(DDSCAPS2*, IDirectDrawSurface4**) override;
  HRESULT GetBltStatus(DWORD) override;
  HRESULT GetCaps(DDSCAPS2*) override;
  HRESULT GetClipper(IDirectDrawClipper**) override;
  HRESULT GetColorKey(DWORD, DDCOLORKEY*) override;
  HRESULT GetDC(HDC* lphDC) override;
  HRESULT GetFlipStatus(DWORD) override;
  HRESULT GetOverlayPosition(LONG*, LONG*) override;
  HRESULT GetPalette(IDirectDrawPalette**) override;
  HRESULT GetPixelFormat(DDPIXELFORMAT*) override;
  HRESULT GetSurfaceDesc(DDSURFACEDESC2* lpDDSurfaceDesc) override;
  HRESULT Initialize(IDirectDraw*, DDSURFACEDESC2*) override;
  HRESULT IsLost() override;
  HRESULT Lock(RECT* lpDestRect, DDSURFACEDESC2* lpDDSurfaceDesc, DWORD dwFlags,
               HANDLE hEvent) override;
  HRESULT ReleaseDC(HDC hDC) override;
  HRESULT Restore() override;
  HRESULT SetClipper(IDirectDrawClipper* lpDDClipper) override;
  HRESULT SetColorKey(DWORD, DDCOLORKEY*) override;
  HRESULT SetOverlayPosition(LONG, LONG) override;
  HRESULT SetPalette(IDirectDrawPalette*) override;
  HRESULT Unlock(RECT* lpRect) override;
  HRESULT UpdateOverlay(RECT*, IDirectDrawSurface4*, RECT*, DWORD, DDOVERLAYFX*) override;
  HRESULT UpdateOverlayDisplay(DWORD) override;
  HRESULT UpdateOverlayZOrder(DWORD, IDirectDrawSurface4*) override;
  HRESULT GetDDInterface(LPVOID*) override;
  HRESULT PageLock(DWORD) override;
  HRESULT PageUnlock(DWORD) override;
  HRESULT SetSurfaceDesc(DDSURFACEDESC2*, DWORD) override;
  HRESULT SetPrivateData(REFGUID, LPVOID, DWORD, DWORD) override;
  HRESULT GetPrivateData(REFGUID, LPVOID, DWORD*) override;
  HRESULT FreePrivateData(REFGUID) override;
  HRESULT GetUniquenessValue(DWORD*) override;
  HRESULT ChangeUniquenessValue() override;

  bool IsPrimary() const { return primary_; }
  // The runtime's own surface behind an interface pointer (null for anyone else's).
  static Surface* From(IDirectDrawSurface4* surface);

 private:
  friend ComObject;
  Surface() = default;
  ~Surface();
  void* QueryMore(REFIID riid) override;
  bool Lost();
  bool Busy() const { return locked_ || dc_ != nullptr; }
  PixelBuffer Buffer() const;
  Rect Extent() const { return Rect{0, 0, width_, height_}; }
  void Describe(DDSURFACEDESC2& desc) const;
  HRESULT BltToWindow(const Rect& dest, Surface* source, const Rect& srcRect, bool fill,
                      DWORD fillColor);

  DirectDrawObject* owner_ = nullptr;  // counted: the object lives as long as its surfaces
  bool primary_ = false;
  DWORD caps_ = 0;
  int width_ = 0;
  int height_ = 0;
  int pitch_ = 0;
  PixelLayout layout_ = PixelLayout::XRGB32;
  bool displayFormat_ = true;  // took the display's format (no format was asked for)
  bool canBeLost_ = true;      // system memory survives a change of mode
  DisplayMode mode_;           // the display mode it was made in
  uint64_t generation_ = 0;
  std::unique_ptr<uint8_t[]> bits_;  // off-screen surfaces only
  bool locked_ = false;
  HDC dc_ = nullptr;
  QImage dcImage_;                         // what the device context draws on
  IDirectDrawClipper* clipper_ = nullptr;  // counted
};

}  // namespace ddraw

#endif
