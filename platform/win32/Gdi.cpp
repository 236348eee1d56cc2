// Device contexts over images: every HDC of the platform draws into one QImage with Qt's painter.
#include <QImage>
#include <QPainter>
#include <memory>
#include <unordered_set>

#include "platform/win32/GdiImage.h"
#include "platform/win32/Locks.h"

namespace {

struct ImageDC {
  QImage* image = nullptr;
  std::unique_ptr<QPainter> painter;
  UINT textAlign = TA_LEFT | TA_TOP;
  std::function<void(const QRect&)> onChanged;
};

// Contexts are handed out as raw handles; only those in this table are ours.
win32::Mutex gLock;
std::unordered_set<ImageDC*> gContexts ZB_GUARDED_BY(gLock);

ImageDC* Lookup(HDC dc) {
  if (!dc) return nullptr;
  auto* p = reinterpret_cast<ImageDC*>(dc);
  win32::LockGuard lock(gLock);
  return gContexts.count(p) ? p : nullptr;
}

void EndPainter(ImageDC* c) {
  if (c->painter && c->painter->isActive()) c->painter->end();
}

void Notify(ImageDC* c, const QRect& r) {
  if (c->onChanged && !r.isEmpty()) c->onChanged(r);
}

COLORREF ToColorRef(QRgb rgb) {
  return RGB(static_cast<BYTE>(qRed(rgb)), static_cast<BYTE>(qGreen(rgb)),
             static_cast<BYTE>(qBlue(rgb)));
}

}  // namespace

HDC CreateImageDC(QImage* image, std::function<void(const QRect&)> onChanged) {
  if (!image) return nullptr;
  auto c = std::make_unique<ImageDC>();
  c->image = image;
  c->onChanged = std::move(onChanged);
  win32::LockGuard lock(gLock);
  ImageDC* raw = c.release();
  gContexts.insert(raw);
  return reinterpret_cast<HDC>(raw);
}

BOOL DeleteImageDC(HDC dc) {
  ImageDC* c = Lookup(dc);
  if (!c) return FALSE;
  EndPainter(c);
  {
    win32::LockGuard lock(gLock);
    gContexts.erase(c);
  }
  std::unique_ptr<ImageDC> owner(c);  // the table held it; it goes now
  return TRUE;
}

QImage* ImageOfDC(HDC dc) {
  ImageDC* c = Lookup(dc);
  return c ? c->image : nullptr;
}

QPainter* PainterOfDC(HDC dc) {
  ImageDC* c = Lookup(dc);
  if (!c) return nullptr;
  // An empty image cannot be painted on: callers treat that like a context without a surface.
  if (c->image->isNull()) return nullptr;
  if (!c->painter) c->painter = std::make_unique<QPainter>();
  if (!c->painter->isActive() && !c->painter->begin(c->image)) return nullptr;
  return c->painter.get();
}

void EndImageDCPainter(HDC dc) {
  if (ImageDC* c = Lookup(dc)) EndPainter(c);
}

void NotifyImageDCChanged(HDC dc, const QRect& r) {
  if (ImageDC* c = Lookup(dc)) Notify(c, r.intersected(c->image->rect()));
}

UINT SetTextAlign(HDC hdc, UINT align) {
  ImageDC* c = Lookup(hdc);
  if (!c) return GDI_ERROR;
  UINT previous = c->textAlign;
  c->textAlign = align;
  return previous;
}

UINT GetTextAlign(HDC hdc) {
  ImageDC* c = Lookup(hdc);
  return c ? c->textAlign : GDI_ERROR;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  ImageDC* dst = Lookup(hdc);
  ImageDC* src = Lookup(hdcSrc);
  if (!dst || !src) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (cx <= 0 || cy <= 0) return TRUE;
  // Clip the source rectangle to the source image and move the destination with it; the
  // destination painter clips to its own image.
  QRect from = QRect(x1, y1, cx, cy).intersected(src->image->rect());
  if (from.isEmpty()) return TRUE;
  QPoint to(x + (from.x() - x1), y + (from.y() - y1));
  QRect target = QRect(to, from.size()).intersected(dst->image->rect());
  if (target.isEmpty()) return TRUE;
  // A copy first: source and destination may be the same image, and the copy is taken while
  // no painter writes into it.
  QImage part = src->image->copy(from);
  QPainter* p = PainterOfDC(hdc);
  if (!p) return FALSE;
  p->save();
  p->setCompositionMode(QPainter::CompositionMode_Source);
  p->drawImage(to, part);
  p->restore();
  Notify(dst, target);
  return TRUE;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  ImageDC* c = Lookup(hdc);
  if (!c || !c->image->valid(x, y)) return CLR_INVALID;
  return ToColorRef(c->image->pixel(x, y));
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  ImageDC* c = Lookup(hdc);
  if (!c || !c->image->valid(x, y)) return CLR_INVALID;
  // Written through the painter, so that a painter that is active keeps seeing the same bits.
  QPainter* p = PainterOfDC(hdc);
  if (!p) return CLR_INVALID;
  p->save();
  p->setCompositionMode(QPainter::CompositionMode_Source);
  p->fillRect(QRect(x, y, 1, 1), QColor(GetRValue(color), GetGValue(color), GetBValue(color)));
  p->restore();
  Notify(c, QRect(x, y, 1, 1));
  // The colour the pixel really has in the image's format.
  return ToColorRef(c->image->pixel(x, y));
}
