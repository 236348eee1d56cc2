// The pointer held by the main form while the cursor is hidden and the program is in front, on
// an X server that runs under a Wayland compositor (XWayland) only. There the relative motion the
// mouse reads (XInput 2 raw motion) comes only while the pointer is over one of our windows: a
// grab confined to the window with the cursor hidden makes XWayland ask the compositor to lock
// the pointer, and the compositor's relative motion then keeps coming, unbounded, as it does on
// X. On X itself nothing is grabbed: raw motion comes wherever the pointer is.
//
// The grab is made on Qt's own connection, so that the windows go on getting their pointer
// events; a popup menu's grab replaces it, and the next focus change takes it again.
//
// XWayland makes the lock only for a pointer its seat has when the grab begins: a pointer that
// comes later (a remote desktop's virtual one, a mouse plugged in) would move freely and take
// the relative motion off the window with it. So once the server has enabled an input device,
// the next motion over the held window (a locked pointer makes none) has the grab made again,
// once: while the pointer is over the window, XWayland locks it. Not at once: the new pointer
// may be elsewhere, and a device that comes to a seat whose pointer is locked already (a
// keyboard) would only undo the lock. Once only: motion still on its way would undo it too.
//
// On Wayland itself the DirectInput runtime locks the pointer on Qt's connection: the window
// services are told the connection, the main window's surface and whether it is to be held now.
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/qpa/qplatformnativeinterface.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QtCore/QAbstractNativeEventFilter>

#include "platform/vcl/ControlImpl.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/VclInternal.h"
#include "platform/win32/WindowServices.h"

// After Qt: Xlib's macros (None, Bool, ...) would break Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <cstring>

namespace vcl_internal {

namespace {

struct LockState {
  Display* display = nullptr;  // Qt's, while we know it
  bool checked = false;        // the server was asked whether it is XWayland
  bool xwayland = false;
  bool fixes = false;
  Window held = 0;  // the window grabbed and the cursor hidden in, or 0
  bool hidden = false;
  int xinput = 0;               // the XInput extension's major opcode, 0 without it
  bool regrabOnMotion = false;  // a device appeared since the last grab made for one
};
LockState gLock;

void Grab(Window window);

// XWayland names its screen's outputs after itself ("XWAYLAND0"); its 22.1 has no extension of
// its own to ask, and its input devices are named only once the compositor's seat has them.
bool ServerIsXWayland(Display* d) {
  int event = 0, error = 0;
  if (!XRRQueryExtension(d, &event, &error)) return false;
  XRRScreenResources* screen = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
  if (!screen) return false;
  bool found = false;
  for (int i = 0; i < screen->noutput && !found; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(d, screen, screen->outputs[i]);
    if (!output) continue;
    found = output->name && std::strncmp(output->name, "XWAYLAND", 8) == 0;
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(screen);
  return found;
}

Display* QtDisplay() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

// The top-level X window of the main form, or 0.
Window MainWindow(bool wanted) {
  if (!wanted || !Application || !Application->MainForm()) return 0;
  TControl::Impl* impl = ImplOfHandle(Application->MainForm()->Handle());
  if (!impl || !impl->widget || !impl->widget->isVisible()) return 0;
  QWidget* top = impl->widget->window();
  return top->testAttribute(Qt::WA_WState_Created) ? static_cast<Window>(top->winId()) : 0;
}

void Release() {
  if (!gLock.display) return;
  if (gLock.held) XUngrabPointer(gLock.display, CurrentTime);
  if (gLock.hidden) XFixesShowCursor(gLock.display, gLock.held);
  XFlush(gLock.display);
  gLock.held = 0;
  gLock.hidden = false;
}

// XInput 2's events as they come off the wire: generic events with their type at byte 8; the
// hierarchy event's flags (at byte 16) gather those of every device it tells of.
constexpr uint8_t kGenericEvent = 35;
constexpr uint16_t kPointerMoved = 6, kPointerEntered = 7, kHierarchyChanged = 11;
constexpr uint32_t kDeviceAppeared = 0x04 | 0x40;  // a slave added, a device enabled

// The XInput 2 event type of `message`, or 0.
uint16_t XInputType(const void* message) {
  const auto* bytes = static_cast<const uint8_t*>(message);
  if ((bytes[0] & 0x7f) != kGenericEvent || bytes[1] != gLock.xinput) return 0;
  uint16_t type = 0;
  std::memcpy(&type, bytes + 8, sizeof type);
  return type;
}

bool DeviceAppeared(const void* message) {
  if (XInputType(message) != kHierarchyChanged) return false;
  uint32_t flags = 0;
  std::memcpy(&flags, static_cast<const uint8_t*>(message) + 16, sizeof flags);
  return (flags & kDeviceAppeared) != 0;
}

// The pointer moved over the window we hold (Qt reads it through XInput 2, else the core
// events); the event's window is at byte 24 of XInput 2's events, at byte 12 of the core ones.
bool PointerOverHeld(const void* message) {
  const auto* bytes = static_cast<const uint8_t*>(message);
  const uint16_t type = XInputType(message);
  const uint8_t core = bytes[0] & 0x7f;
  size_t at = 0;
  if (type == kPointerMoved || type == kPointerEntered) {
    at = 24;
  } else if (core == MotionNotify || core == EnterNotify) {
    at = 12;
  } else {
    return false;
  }
  uint32_t window = 0;
  std::memcpy(&window, bytes + at, sizeof window);
  return window == gLock.held;
}

void Regrab() {
  const Window window = gLock.held;
  Release();
  Grab(window);
}

// Qt selects the hierarchy's changes and the pointer's motion for itself; we only look at them on
// their way.
class DeviceWatch final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (!gLock.held || type != "xcb_generic_event_t") return false;
    if (DeviceAppeared(message)) {
      gLock.regrabOnMotion = true;
    } else if (gLock.regrabOnMotion && PointerOverHeld(message)) {
      gLock.regrabOnMotion = false;
      Regrab();
    }
    return false;
  }
};
DeviceWatch* gDeviceWatch = nullptr;

bool OnWayland() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// The main form's wl_surface as it is now (Qt makes a new one each time the window is shown), or
// null.
void* MainSurface() {
  if (!Application || !Application->MainForm()) return nullptr;
  TControl::Impl* impl = ImplOfHandle(Application->MainForm()->Handle());
  if (!impl || !impl->widget || !impl->widget->isVisible()) return nullptr;
  QWindow* window = impl->widget->window()->windowHandle();
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  return window && native ? native->nativeResourceForWindow("surface", window) : nullptr;
}

}  // namespace

void FollowWaylandWindow() {
  if (!OnWayland()) return;
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  void* display = native ? native->nativeResourceForIntegration("wl_display") : nullptr;
  SetWaylandWindow(display, MainSurface());
}

void FollowPointerLock(bool cursorHidden, bool active) {
  if (OnWayland()) {
    FollowWaylandWindow();
    SetPointerHoldWanted(cursorHidden && active && !QApplication::activePopupWidget());
    return;
  }
  if (!gLock.checked) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    gLock.display = QtDisplay();
    if (!gLock.display) return;
    gLock.checked = true;
    int event = 0, error = 0;
    gLock.xwayland = ServerIsXWayland(gLock.display);
    gLock.fixes = XFixesQueryExtension(gLock.display, &event, &error);
    if (gLock.xwayland && gLock.fixes && !gDeviceWatch &&
        XQueryExtension(gLock.display, "XInputExtension", &gLock.xinput, &event, &error)) {
      gDeviceWatch = new DeviceWatch;
      qApp->installNativeEventFilter(gDeviceWatch);
    }
  }
  if (!gLock.xwayland || !gLock.fixes) return;
  // A popup menu holds the pointer of its own while it is open.
  const bool wanted = cursorHidden && active && !QApplication::activePopupWidget();
  const Window window = MainWindow(wanted);
  if (!window) {
    Release();
    return;
  }
  if (gLock.held && gLock.held != window) Release();
  // Asked again at every change: a popup's grab may have replaced ours since.
  Grab(window);
}

namespace {

void Grab(Window window) {
  const int grabbed = XGrabPointer(gLock.display, window, True,
                                   ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                   GrabModeAsync, GrabModeAsync, window, None, CurrentTime);
  if (grabbed != GrabSuccess) {
    Release();
    return;
  }
  gLock.held = window;
  if (!gLock.hidden) {
    // Hidden by the server, not by a blank cursor image: only a hidden cursor makes the lock.
    XFixesHideCursor(gLock.display, window);
    gLock.hidden = true;
  }
  XFlush(gLock.display);
}

}  // namespace

void EndPointerLock() {
  if (OnWayland()) {
    SetPointerHoldWanted(false);
    SetWaylandWindow(nullptr, nullptr);
  }
  Release();
  if (gDeviceWatch) {
    if (qApp) qApp->removeNativeEventFilter(gDeviceWatch);
    delete gDeviceWatch;
    gDeviceWatch = nullptr;
  }
  gLock = LockState{};
}

}  // namespace vcl_internal
