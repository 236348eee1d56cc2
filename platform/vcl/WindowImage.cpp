// Window handles for the rest of the platform: the client image behind a form's handle for the
// DirectDraw runtime, and client coordinates between windows and the screen.
#include "platform/vcl/WindowImage.h"

#include "platform/vcl/ControlImpl.h"
#include "platform/win32/Win32.h"

QImage* WindowClientImage(HWND hWnd) {
  TControl::Impl* impl = ImplOfHandle(hWnd);
  return impl ? impl->ClientImage() : nullptr;
}

QPoint WindowClientOrigin(HWND hWnd) {
  TControl::Impl* impl = ImplOfHandle(hWnd);
  if (!impl || !impl->ClientWidget()) return QPoint(0, 0);
  return impl->ClientWidget()->mapToGlobal(QPoint(0, 0));
}

void WindowImageUpdated(HWND hWnd, const QRect& clientRect) {
  if (TControl::Impl* impl = ImplOfHandle(hWnd)) impl->ImageUpdated(clientRect);
}

bool IsWindowHandle(HWND hWnd) {
  return ImplOfHandle(hWnd) != nullptr;
}

int MapWindowPoints(HWND hWndFrom, HWND hWndTo, POINT* lpPoints, UINT cPoints) {
  // The screen is the desktop's client area, with its origin at (0, 0).
  auto origin = [](HWND h, QPoint& o) {
    if (!h) {
      o = QPoint(0, 0);
      return true;
    }
    TControl::Impl* impl = ImplOfHandle(h);
    if (!impl || !impl->ClientWidget()) return false;
    o = impl->ClientWidget()->mapToGlobal(QPoint(0, 0));
    return true;
  };
  QPoint from, to;
  if (!origin(hWndFrom, from) || !origin(hWndTo, to)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);  // a result of 0 is also a valid offset
  int dx = from.x() - to.x();
  int dy = from.y() - to.y();
  for (UINT i = 0; lpPoints && i < cPoints; ++i) {
    lpPoints[i].x += dx;
    lpPoints[i].y += dy;
  }
  // The horizontal offset in the low word, the vertical one in the high word.
  return static_cast<int>((static_cast<uint32_t>(dx) & 0xFFFFu) |
                          ((static_cast<uint32_t>(dy) & 0xFFFFu) << 16));
}
