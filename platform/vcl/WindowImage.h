// Inside the platform layer only (it names Qt): the client image behind a window handle, for the
// DirectDraw runtime's primary surface.
#ifndef PLATFORM_VCL_WINDOWIMAGE_H
#define PLATFORM_VCL_WINDOWIMAGE_H

#include <QImage>
#include <QPoint>
#include <QRect>

#include "platform/win32/Types.h"

// The image of the window's client area (Format_RGB32, client size), or null when hWnd is not a
// live window. The pointer stays valid until the window is resized or destroyed.
QImage* WindowClientImage(HWND hWnd);
// The client area's top-left corner in screen coordinates.
QPoint WindowClientOrigin(HWND hWnd);
// Shows the part of the image that was written outside a paint pass; inside a paint pass the
// whole image is shown at its end anyway. Does not start a paint pass (no OnPaint).
void WindowImageUpdated(HWND hWnd, const QRect& clientRect);
bool IsWindowHandle(HWND hWnd);

#endif
