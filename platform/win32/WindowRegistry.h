// Inside the platform layer only (it names Qt): the windows behind HWND and their client images.
// The component framework registers its windows; the DirectDraw runtime's primary surface draws
// into their images. Defined in WindowServices.cpp.
#ifndef PLATFORM_WIN32_WINDOWREGISTRY_H
#define PLATFORM_WIN32_WINDOWREGISTRY_H

#include <QImage>
#include <QPoint>
#include <QRect>
#include <functional>

#include "platform/win32/WindowServices.h"

// A window as the services see it; the framework's windows implement it. Its handle is its
// address, and only a registered window is a live handle.
class Win32Window {
 public:
  virtual ~Win32Window() = default;
  // The image of the client area (Format_RGB32, client size), or null for a window without one.
  // The pointer stays valid until the window is resized or destroyed.
  virtual QImage* ClientImage() { return nullptr; }
  // Shows the part of the image that was written outside a paint pass; inside a paint pass the
  // whole image is shown at its end anyway. Starts no paint pass.
  virtual void ImageUpdated(const QRect& clientRect) {}
  // The client area's top-left corner in screen coordinates; false when there is none.
  virtual bool ClientOrigin(QPoint& origin) const = 0;
};

// ---- The registry behind HWND (the framework registers on the main thread; any thread asks) ----
inline HWND HandleOfWindow(const Win32Window* window) {
  return reinterpret_cast<HWND>(const_cast<Win32Window*>(window));
}
void RegisterWindow(Win32Window* window);
void UnregisterWindow(Win32Window* window);
// The live window behind a handle, or null.
Win32Window* WindowFromHandle(HWND hWnd);
// The handle of the first live window that `match` accepts, or null. `match` must not register
// or unregister windows.
HWND FindWindowWhere(const std::function<bool(const Win32Window&)>& match);

// ---- Client images (the DirectDraw runtime's primary surface draws into them) ----
// Null when hWnd is not a live window or has no image.
QImage* WindowClientImage(HWND hWnd);
// (0, 0) when hWnd is not a live window with a client area.
QPoint WindowClientOrigin(HWND hWnd);
void WindowImageUpdated(HWND hWnd, const QRect& clientRect);

#endif
