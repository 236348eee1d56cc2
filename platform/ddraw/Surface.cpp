/*
 * Implements surfaces whose pixels lie in memory and a primary surface that stands for the screen.
 * Create checks a request and fixes size, layout and pitch; afterwards Blt, GetDC and Lock work on
 * the same pixel memory. A lock or an open device context makes the surface busy, which shuts out
 * the other ways in until Unlock or ReleaseDC. Blits to the primary go on to the client image of
 * its clipper's window. A change of display generation makes a surface lost until Restore accepts
 * the current mode, except for one in system memory.
 */
#include "platform/ddraw/Surface.h"

#include <new>

#include "platform/ddraw/Clipper.h"
#include "platform/ddraw/Object.h"
#include "platform/ddraw/Runtime.h"
#include "platform/win32/GdiImage.h"
#include "platform/win32/WindowRegistry.h"

namespace ddraw {

namespace {

constexpr DWORD MaxSide = 16384;
// Both limits are needed: 16384 by 16384 passes MaxSide, but at four bytes a pixel it takes 1 GiB
// and is refused. At two bytes it takes exactly 512 MiB and passes.
constexpr size_t MaxBytes = size_t{512} << 20;
constexpr DWORD AcceptedCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_OFFSCREENPLAIN |
                               DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM |
                               DDSCAPS_VISIBLE | DDSCAPS_FRONTBUFFER;
// Reported for the primary whatever mix of accepted flags the caller asked for.
constexpr DWORD PrimaryCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FRONTBUFFER | DDSCAPS_VISIBLE |
                              DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
// Waiting, asynchrony and a tearing hint are all the same here: a blit is done when it returns.
constexpr DWORD AcceptedBltFlags =
    DDBLT_ASYNC | DDBLT_COLORFILL | DDBLT_DDFX | DDBLT_WAIT | DDBLT_DONOTWAIT;
constexpr DWORD AcceptedBltFX = DDBLTFX_NOTEARING | DDBLTFX_ARITHSTRETCHY;

Rect FromRECT(const RECT& r) {
  return Rect{r.left, r.top, r.right, r.bottom};
}

bool Overlap(const Rect& a, const Rect& b) {
  return !Intersect(a, b).Empty();
}

// Screen positions this far out are no positions on any screen; refusing them keeps the
// arithmetic of clipping and stretching into a window inside int.
constexpr int MaxScreenCoordinate = 1 << 28;

// Two accepted coordinates differ by at most 2^29, or 536,870,912, so widths and heights fit in an
// int.
bool OnSomeScreen(const Rect& r) {
  for (int v : {r.left, r.top, r.right, r.bottom})
    if (v < -MaxScreenCoordinate || v > MaxScreenCoordinate) return false;
  return true;
}

}  // namespace

HRESULT Surface::Create(DirectDrawObject* owner, const DDSURFACEDESC2& desc, Surface** out) {
  // Without DDSD_CAPS the caps field is not read, and the request is handled as one for an
  // off-screen surface in video memory.
  const DWORD asked = (desc.dwFlags & DDSD_CAPS) ? desc.ddsCaps.dwCaps : 0;
  if (asked & ~AcceptedCaps) return DDERR_INVALIDCAPS;
  if ((asked & DDSCAPS_SYSTEMMEMORY) && (asked & DDSCAPS_VIDEOMEMORY)) return DDERR_INVALIDCAPS;
  const bool primary = asked & DDSCAPS_PRIMARYSURFACE;
  if (primary && (asked & DDSCAPS_OFFSCREENPLAIN)) return DDERR_INVALIDCAPS;

  Display& display = Display::Instance();
  const DisplayMode mode = display.Mode();
  // Released on every refusal below.
  ComPtr<Surface> s = ComPtr<Surface>::Attach(new Surface());
  s->primary_ = primary;
  s->mode_ = mode;
  s->generation_ = display.Generation();
  if (primary) {
    // The primary takes its size and format from the display mode, so a caller may not name them.
    if (desc.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT)) return DDERR_INVALIDPARAMS;
    if (owner->HasPrimary()) return DDERR_PRIMARYSURFACEALREADYEXISTS;
    s->width_ = mode.width;
    s->height_ = mode.height;
    s->layout_ = mode.layout;
    s->pitch_ = mode.width * BytesPerPixel(mode.layout);
    s->caps_ = PrimaryCaps;
  } else {
    if ((desc.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT) ||
        desc.dwWidth == 0 || desc.dwHeight == 0)
      return DDERR_INVALIDPARAMS;
    if (desc.dwWidth > MaxSide) return DDERR_TOOBIGWIDTH;
    if (desc.dwHeight > MaxSide) return DDERR_TOOBIGHEIGHT;
    s->layout_ = mode.layout;
    if (desc.dwFlags & DDSD_PIXELFORMAT) {
      const HRESULT hr = Parse(desc.ddpfPixelFormat, s->layout_);
      if (FAILED(hr)) return hr;
      // Set even if the format asked for equals the display's. Restore then no longer ties this
      // surface to the display's layout.
      s->displayFormat_ = false;
    }
    const bool system = asked & DDSCAPS_SYSTEMMEMORY;
    s->width_ = static_cast<int>(desc.dwWidth);
    s->height_ = static_cast<int>(desc.dwHeight);
    // For example, 5 pixels of RGB24 take 15 bytes, and (15 + 3) & ~3 makes the pitch 16.
    s->pitch_ = (s->width_ * BytesPerPixel(s->layout_) + 3) & ~3;  // rows on 4-byte boundaries
    const size_t bytes = static_cast<size_t>(s->pitch_) * static_cast<size_t>(s->height_);
    if (bytes > MaxBytes) return system ? DDERR_OUTOFMEMORY : DDERR_OUTOFVIDEOMEMORY;
    // The trailing () zeroes the pixels, and nothrow turns a failed allocation into a null that
    // the next line reports, instead of an exception leaving through the interface.
    s->bits_.reset(new (std::nothrow) uint8_t[bytes]());
    if (!s->bits_) return DDERR_OUTOFMEMORY;
    s->caps_ = DDSCAPS_OFFSCREENPLAIN |
               (system ? DDSCAPS_SYSTEMMEMORY : DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM);
    s->canBeLost_ = !system;
  }
  // The owner is set only after the last refusal. Until then owner_ is null, so the destructor of
  // a refused surface neither releases a reference it never took nor touches the record of the
  // primary.
  s->owner_ = owner;
  owner->AddRef();
  if (primary) owner->PrimaryMade(s.Get());
  *out = s.Detach();
  return DD_OK;
}

// The device context goes first, while dcImage_ still exists. PrimaryGone must come before
// Release, since that may drop the last reference to the owner. The members follow in reverse
// order of declaration, so dcImage_ goes before bits_, whose memory it may wrap.
Surface::~Surface() {
  if (dc_) DeleteImageDC(dc_);
  if (clipper_) clipper_->Release();
  if (owner_) {
    if (primary_) owner_->PrimaryGone(this);
    owner_->Release();
  }
}

// The result is borrowed: it stays valid only as long as the caller's own reference does.
Surface* Surface::From(IDirectDrawSurface4* surface) {
  if (!surface) return nullptr;
  void* self = nullptr;
  if (FAILED(surface->QueryInterface(IID_RuntimeObject, &self))) return nullptr;
  auto* s = static_cast<Surface*>(self);
  s->Release();  // the caller holds a reference of its own
  return s;
}

// Hands out the Surface pointer itself as void*, and From casts it straight back to Surface*.
// Returning a pointer to an interface base here would need a matching change there.
void* Surface::QueryMore(REFIID riid) {
  return riid == IID_RuntimeObject ? this : nullptr;
}

// Worked out afresh on each call, with no stored flag. Surfaces in system memory have canBeLost_
// false and so are never lost.
bool Surface::Lost() {
  return canBeLost_ && generation_ != Display::Instance().Generation();
}

// The pointer is null for the primary, which has no bits_; its callers turn the primary away or
// branch off before they get here.
PixelBuffer Surface::Buffer() const {
  return PixelBuffer{bits_.get(), width_, height_, pitch_, layout_};
}

// Clears the whole structure but keeps the caller's dwSize. lpSurface therefore stays null unless
// Lock fills it in afterwards.
void Surface::Describe(DDSURFACEDESC2& d) const {
  const DWORD size = d.dwSize;
  d = DDSURFACEDESC2{};
  d.dwSize = size;
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
  d.dwWidth = static_cast<DWORD>(width_);
  d.dwHeight = static_cast<DWORD>(height_);
  d.lPitch = pitch_;
  d.ddpfPixelFormat = ddraw::Describe(layout_);
  d.ddsCaps.dwCaps = caps_;
}

HRESULT Surface::GetSurfaceDesc(DDSURFACEDESC2* desc) {
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
  Describe(*desc);
  return DD_OK;
}

// ---- Blits --------------------------------------------------------------------------------------

HRESULT Surface::Blt(RECT* lpDestRect, IDirectDrawSurface4* lpDDSrcSurface, RECT* lpSrcRect,
                     DWORD dwFlags, DDBLTFX* fx) {
  // Checks flags first, then the source, then the destination, and touches pixels only after that,
  // so a refused blit has drawn nothing.
  if (dwFlags & ~AcceptedBltFlags) return DDERR_UNSUPPORTED;
  const bool fill = dwFlags & DDBLT_COLORFILL;
  // fx is read only for a fill or with DDBLT_DDFX; otherwise it may be null and is ignored.
  if ((fill || (dwFlags & DDBLT_DDFX)) && (!fx || fx->dwSize != sizeof(DDBLTFX)))
    return DDERR_INVALIDPARAMS;
  if ((dwFlags & DDBLT_DDFX) && (fx->dwDDFX & ~AcceptedBltFX)) return DDERR_UNSUPPORTED;

  Surface* source = nullptr;
  Rect s;
  // For a fill, source stays null and the source arguments are ignored.
  if (!fill) {
    if (!lpDDSrcSurface) return DDERR_INVALIDPARAMS;
    source = From(lpDDSrcSurface);
    if (!source) return DDERR_INVALIDOBJECT;
    // The screen is not ours to read back.
    if (source->primary_) return DDERR_UNSUPPORTED;
    if (source->Lost()) return DDERR_SURFACELOST;
    if (source->Busy()) return DDERR_SURFACEBUSY;
    s = lpSrcRect ? FromRECT(*lpSrcRect) : source->Extent();
    if (!Inside(s, source->width_, source->height_)) return DDERR_INVALIDRECT;
  }
  if (Lost()) return DDERR_SURFACELOST;
  if (Busy()) return DDERR_SURFACEBUSY;

  const Rect d = lpDestRect ? FromRECT(*lpDestRect) : Extent();
  if (primary_) {
    // The rectangle is in screen coordinates and may reach past the screen's edges, so it is
    // tested for range only; BltToWindow clips it to the window.
    if (d.Empty() || !OnSomeScreen(d)) return DDERR_INVALIDRECT;
    return BltToWindow(d, source, s, fill, fill ? fx->dwFillColor : 0);
  }
  // Off-screen destinations are not clipped: a rectangle that does not fit is refused.
  if (!Inside(d, width_, height_)) return DDERR_INVALIDRECT;
  if (fill) {
    // The fill colour is a raw pixel value in this surface's own layout, not an RGB colour.
    FillRect(Buffer(), d, fx->dwFillColor);
  } else if (source == this && Overlap(d, s)) {
    // Within one surface: through a copy of the source part.
    const int rowBytes = (s.Width() * BytesPerPixel(layout_) + 3) & ~3;
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size_t(rowBytes) * s.Height()]);
    if (!copy) return DDERR_OUTOFMEMORY;
    const PixelBuffer part{copy.get(), s.Width(), s.Height(), rowBytes, layout_};
    const Rect whole{0, 0, s.Width(), s.Height()};
    // The first copy keeps the size and any stretching happens in the second. Copying directly
    // could overwrite source pixels before they are read.
    CopyRect(part, whole, whole, Buffer(), s);
    CopyRect(Buffer(), d, d, part, whole);
  } else {
    CopyRect(Buffer(), d, d, source->Buffer(), s);
  }
  return DD_OK;
}

// Called from Blt for the primary only. source is null when fill is set, and otherwise has already
// been checked for loss, locks and its rectangle.
HRESULT Surface::BltToWindow(const Rect& dest, Surface* source, const Rect& s, bool fill,
                             DWORD fillColor) {
  Clipper* clipper = Clipper::From(clipper_);
  const HWND window = clipper ? clipper->Window() : nullptr;
  if (!window) {
    // Without a window the blit would go to the screen at large, which is not ours to draw on.
    return Inside(dest, width_, height_) ? DD_OK : DDERR_INVALIDRECT;
  }
  QImage* image = WindowClientImage(window);
  if (!image || image->isNull()) return DD_OK;  // nothing of the window is visible
  // The client buffer below is described as four bytes a pixel, so an image of another depth would
  // be addressed wrongly.
  if (image->depth() != 32) return DDERR_UNSUPPORTEDMODE;

  // Screen coordinates to the window's client area, clipped to it.
  const QPoint origin = WindowClientOrigin(window);
  // With the client origin at (100, 50), a destination of (90, 60, 290, 160) becomes (-10, 10,
  // 190, 110). In a client area of 150 by 100 the visible part is then (0, 10, 150, 100).
  const Rect d{dest.left - origin.x(), dest.top - origin.y(), dest.right - origin.x(),
               dest.bottom - origin.y()};
  const Rect visible = Intersect(d, Rect{0, 0, image->width(), image->height()});
  if (visible.Empty()) return DD_OK;

  const PixelBuffer client{image->bits(), image->width(), image->height(),
                           static_cast<int>(image->bytesPerLine()), PixelLayout::Window32};
  // The colour comes in the display's layout and is converted to the window's: on an RGB565
  // display 0xF800 becomes 0xFF0000 and then 0xFFFF0000. For a copy, the unclipped d goes along
  // with visible so that clipping does not change the scale of the stretch.
  if (fill)
    FillRect(client, visible, FromRGB(PixelLayout::Window32, ToRGB(layout_, fillColor)));
  else
    CopyRect(client, d, visible, source->Buffer(), s);
  // Reported after the pixels are written, and in client coordinates, for the clipped part only.
  WindowImageUpdated(window, QRect(visible.left, visible.top, visible.Width(), visible.Height()));
  return DD_OK;
}

// ---- Device contexts and locks ------------------------------------------------------------------

HRESULT Surface::GetDC(HDC* lphDC) {
  if (!lphDC) return DDERR_INVALIDPARAMS;
  *lphDC = nullptr;
  // The primary has no pixel memory that an image could wrap.
  if (primary_) return DDERR_UNSUPPORTED;
  if (Lost()) return DDERR_SURFACELOST;
  if (dc_) return DDERR_DCALREADYCREATED;
  if (locked_) return DDERR_SURFACEBUSY;
  if (layout_ == PixelLayout::Indexed8) {
    // The painter cannot draw on palette indices: it draws on a copy, mapped back on release.
    dcImage_ = QImage(width_, height_, QImage::Format_RGB32);
    if (dcImage_.isNull()) return DDERR_OUTOFMEMORY;
    const PixelBuffer copy{dcImage_.bits(), width_, height_,
                           static_cast<int>(dcImage_.bytesPerLine()), PixelLayout::Window32};
    CopyRect(copy, Extent(), Extent(), Buffer(), Extent());
  } else {
    // This image wraps bits_ without copying, so drawing lands in the surface at once and
    // ReleaseDC has nothing to copy back.
    dcImage_ = QImage(bits_.get(), width_, height_, pitch_, QtFormat(layout_));
  }
  // The context is given the address of dcImage_, so the image must not be replaced before
  // DeleteImageDC. A non-null dc_ also makes the surface busy.
  dc_ = CreateImageDC(&dcImage_);
  if (!dc_) {
    dcImage_ = QImage();
    return DDERR_CANTCREATEDC;
  }
  *lphDC = dc_;
  return DD_OK;
}

// Does not ask whether the surface is lost: a context taken before a change of mode must still be
// given back, or the surface would stay busy.
HRESULT Surface::ReleaseDC(HDC hDC) {
  if (!dc_) return DDERR_NODC;
  if (hDC != dc_) return DDERR_INVALIDPARAMS;
  // The context goes before the image it draws on is read back or reset.
  DeleteImageDC(dc_);
  dc_ = nullptr;
  if (layout_ == PixelLayout::Indexed8) {
    const PixelBuffer copy{dcImage_.bits(), width_, height_,
                           static_cast<int>(dcImage_.bytesPerLine()), PixelLayout::Window32};
    // Maps the whole copy back to palette indices, so colours drawn in between are reduced to the
    // 3-3-2 palette.
    CopyRect(Buffer(), Extent(), Extent(), copy, Extent());
  } else if (layout_ == PixelLayout::XRGB32) {
    // The painter leaves 0xFF in the unused top byte; drawing leaves 0 there.
    for (int y = 0; y < height_; ++y) {
      uint8_t* row = bits_.get() + static_cast<ptrdiff_t>(y) * pitch_;
      // Byte 3 is the top byte of a little-endian 32-bit pixel.
      for (int x = 0; x < width_; ++x) row[4 * x + 3] = 0;
    }
  }
  dcImage_ = QImage();
  return DD_OK;
}

// Never waits: a surface already in use is answered with DDERR_SURFACEBUSY at once. Apart from
// DDLOCK_EVENT, the flags are not looked at.
HRESULT Surface::Lock(RECT* lpDestRect, DDSURFACEDESC2* desc, DWORD dwFlags, HANDLE) {
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
  if (dwFlags & DDLOCK_EVENT) return DDERR_UNSUPPORTED;
  if (primary_) return DDERR_UNSUPPORTED;
  if (Lost()) return DDERR_SURFACELOST;
  if (Busy()) return DDERR_SURFACEBUSY;
  const Rect r = lpDestRect ? FromRECT(*lpDestRect) : Extent();
  if (!Inside(r, width_, height_)) return DDERR_INVALIDRECT;
  // Width and height describe the whole surface even when a part is locked; only lpSurface depends
  // on the rectangle.
  Describe(*desc);
  desc->dwFlags |= DDSD_LPSURFACE;
  // For RGB565 with a pitch of 1280, left 10 and top 2 give an offset of 2 * 1280 + 10 * 2 = 2580
  // bytes.
  desc->lpSurface = bits_.get() + static_cast<ptrdiff_t>(r.top) * pitch_ +
                    static_cast<ptrdiff_t>(r.left) * BytesPerPixel(layout_);
  // One flag covers the whole surface, so a second lock is refused even for a separate rectangle.
  locked_ = true;
  return DD_OK;
}

// The rectangle is ignored because there is at most one lock to end.
HRESULT Surface::Unlock(RECT*) {
  if (!locked_) return DDERR_NOTLOCKED;
  locked_ = false;
  return DD_OK;
}

// ---- Lost surfaces ------------------------------------------------------------------------------

HRESULT Surface::IsLost() {
  return Lost() ? DDERR_SURFACELOST : DD_OK;
}

// Brings the surface up to the current generation and leaves its pixels alone. A surface that took
// the RGB565 of the display gets DDERR_WRONGMODE while the display is XRGB32, and can be restored
// once it is RGB565 again. One made with a format of its own is restored in any mode.
HRESULT Surface::Restore() {
  if (!Lost()) return DD_OK;
  Display& display = Display::Instance();
  const DisplayMode now = display.Mode();
  // The primary is the screen as it was; a surface in the display's format needs that format.
  const bool wrongMode = primary_ ? !now.SameMode(mode_) : displayFormat_ && now.layout != layout_;
  if (wrongMode) return DDERR_WRONGMODE;
  mode_ = now;
  generation_ = display.Generation();
  return DD_OK;
}

HRESULT Surface::SetClipper(IDirectDrawClipper* lpDDClipper) {
  if (lpDDClipper && !Clipper::From(lpDDClipper)) return DDERR_INVALIDOBJECT;
  // The new clipper is counted before the old one is released, so setting the same clipper again
  // cannot free it in between. Null detaches the current one.
  if (lpDDClipper) lpDDClipper->AddRef();
  if (clipper_) clipper_->Release();
  clipper_ = lpDDClipper;
  return DD_OK;
}

// ---- Not offered --------------------------------------------------------------------------------

HRESULT Surface::AddAttachedSurface(IDirectDrawSurface4*) {
  return DDERR_UNSUPPORTED;
}
// The methods from here on refuse without reading their arguments or writing to any output
// pointer, so a caller must check the result before using one.
HRESULT Surface::AddOverlayDirtyRect(RECT*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::BltBatch(DDBLTBATCH*, DWORD, DWORD) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::BltFast(DWORD, DWORD, IDirectDrawSurface4*, RECT*, DWORD) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::DeleteAttachedSurface(DWORD, IDirectDrawSurface4*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::EnumAttachedSurfaces(LPVOID, LPDDENUMSURFACESCALLBACK2) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::EnumOverlayZOrders(DWORD, LPVOID, LPDDENUMSURFACESCALLBACK2) {
  return DDERR_UNSUPPORTED;
}
// Create accepts no caps for flipping chains or back buffers, so there is nothing to flip to.
HRESULT Surface::Flip(IDirectDrawSurface4*, DWORD) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::GetAttachedSurface(DDSCAPS2*, IDirectDrawSurface4**) {
  return DDERR_UNSUPPORTED;
}
// No blit is ever pending, because Blt finishes its work before it returns.
HRESULT Surface::GetBltStatus(DWORD) {
  return DDERR_UNSUPPORTED;
}
// The caps are available from GetSurfaceDesc instead, as is the pixel format.
HRESULT Surface::GetCaps(DDSCAPS2*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::GetClipper(IDirectDrawClipper**) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::GetColorKey(DWORD, DDCOLORKEY*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::GetFlipStatus(DWORD) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::GetOverlayPosition(LONG*, LONG*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::GetPalette(IDirectDrawPalette**) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::GetPixelFormat(DDPIXELFORMAT*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::Initialize(IDirectDraw*, DDSURFACEDESC2*) {
  return DDERR_UNSUPPORTED;
}
// Blt likewise refuses the colour key flags, which are not among AcceptedBltFlags.
HRESULT Surface::SetColorKey(DWORD, DDCOLORKEY*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::SetOverlayPosition(LONG, LONG) {
  return DDERR_UNSUPPORTED;
}
// 8-bit surfaces use the fixed 3-3-2 palette of ToRGB and FromRGB.
HRESULT Surface::SetPalette(IDirectDrawPalette*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::UpdateOverlay(RECT*, IDirectDrawSurface4*, RECT*, DWORD, DDOVERLAYFX*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::UpdateOverlayDisplay(DWORD) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::UpdateOverlayZOrder(DWORD, IDirectDrawSurface4*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::GetDDInterface(LPVOID*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::PageLock(DWORD) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::PageUnlock(DWORD) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::SetSurfaceDesc(DDSURFACEDESC2*, DWORD) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::SetPrivateData(REFGUID, LPVOID, DWORD, DWORD) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::GetPrivateData(REFGUID, LPVOID, DWORD*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::FreePrivateData(REFGUID) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::GetUniquenessValue(DWORD*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Surface::ChangeUniquenessValue() {
  return DDERR_UNSUPPORTED;
}

}  // namespace ddraw
