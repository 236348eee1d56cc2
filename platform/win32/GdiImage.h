// Inside the platform layer only (it names Qt): device contexts over images. An HDC draws into
// one QImage with Qt's painter; the canvas, the DirectDraw surfaces and the windows' client
// images all hand out such contexts.
#ifndef PLATFORM_WIN32_GDIIMAGE_H
#define PLATFORM_WIN32_GDIIMAGE_H

#include <QImage>
#include <QPainter>
#include <functional>

#include "platform/win32/Win32.h"

// A context drawing into `image`, which must outlive it. `onChanged` (optional) runs after each
// drawing call with the rectangle touched (windows show their image again).
HDC CreateImageDC(QImage* image, std::function<void(const QRect&)> onChanged = nullptr);
BOOL DeleteImageDC(HDC dc);
// The image and a painter on it (begun on first use, ended by DeleteImageDC or by
// EndImageDCPainter), or null for a context that is not one of ours.
QImage* ImageOfDC(HDC dc);
QPainter* PainterOfDC(HDC dc);
void EndImageDCPainter(HDC dc);  // before the image is read or written by other means
void NotifyImageDCChanged(HDC dc, const QRect& r);

#endif
