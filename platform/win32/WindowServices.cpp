// The window services: the registry behind HWND, the window in front, the activation listeners,
// the quit message and the cursor's counter. Their state is never destroyed: a runtime unloaded
// at exit may still remove its listener after this library's statics would have gone.
#include <QCursor>
#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/win32/Locks.h"
#include "platform/win32/WindowRegistry.h"

namespace {

// Holds one set of process-wide window state that the framework writes and the runtimes read,
// often from different threads. Separate mutexes guard the windows with their activation
// listeners, the Wayland pointers, and the user notices; the window in front and the quit are
// atomics, and the cursor's counter is plain main-thread data. Calls that take a handle go through
// WindowFromHandle, which looks it up before using it as a pointer. Listeners are copied under
// their lock and called after it is released, while FindWindowWhere and UseWaylandWindow run their
// callbacks with the lock held.
struct Listener {
  int id;
  TActivationListener call;
};

struct Services {
  win32::Mutex lock;  // the registry and the listeners
  std::unordered_set<const Win32Window*> windows ZB_GUARDED_BY(lock);
  std::vector<Listener> listeners ZB_GUARDED_BY(lock);
  // Ids only count up, so removing with an old id cannot hit a listener added later.
  int nextListener ZB_GUARDED_BY(lock) = 1;
  // The Wayland window and its listeners; a lock of its own, held while a runtime uses the
  // surface.
  win32::Mutex waylandLock;
  void* waylandDisplay ZB_GUARDED_BY(waylandLock) = nullptr;
  void* mainSurface ZB_GUARDED_BY(waylandLock) = nullptr;
  bool holdPointer ZB_GUARDED_BY(waylandLock) = false;
  std::vector<std::pair<int, TWaylandWindowListener>> waylandListeners ZB_GUARDED_BY(waylandLock);
  int nextWaylandListener ZB_GUARDED_BY(waylandLock) = 1;
  // The lines told to the user and the program's handler of them.
  win32::Mutex noticeLock;
  std::vector<std::string> notices ZB_GUARDED_BY(noticeLock);
  TUserNoticeHandler noticeHandler ZB_GUARDED_BY(noticeLock) = nullptr;
};

// Built at the first call, which C++ makes safe when several threads arrive together, so static
// constructors elsewhere may already register something.
Services& S() {
  static Services* s = new Services;
  return *s;
}

std::atomic<HWND> gForeground{nullptr};
std::atomic<bool> gQuitPending{false};
std::atomic<TQuitHandler> gQuitHandler{nullptr};
std::atomic<int> gQuitCode{0};  // the exit code of the pending quit
int gCursorCounter = 0;         // main thread
bool gCursorFollows = false;
TCursorHandler gCursorHandler = nullptr;  // main thread

}  // namespace

void RegisterWindow(Win32Window* window) {
  win32::LockGuard l(S().lock);
  S().windows.insert(window);
}

void UnregisterWindow(Win32Window* window) {
  {
    win32::LockGuard l(S().lock);
    S().windows.erase(window);
  }
  HWND h = HandleOfWindow(window);
  // Clears the window in front only if it is the one going away; when another window is in front,
  // the exchange fails and leaves that handle alone.
  gForeground.compare_exchange_strong(h, nullptr);
}

// Compares the address with the set and never dereferences it, so a stale or made-up handle gives
// null. The lock covers the lookup only, not the caller's later use of the window.
Win32Window* WindowFromHandle(HWND hWnd) {
  auto* w = reinterpret_cast<Win32Window*>(hWnd);
  win32::LockGuard l(S().lock);
  return hWnd && S().windows.count(w) ? w : nullptr;
}

HWND FindWindowWhere(const std::function<bool(const Win32Window&)>& match) {
  win32::LockGuard l(S().lock);
  // The set is unordered, so when several windows match, which one is found is not defined.
  for (const Win32Window* w : S().windows)
    if (match(*w)) return HandleOfWindow(w);
  return nullptr;
}

bool IsWindowHandle(HWND hWnd) {
  return WindowFromHandle(hWnd) != nullptr;
}

QImage* WindowClientImage(HWND hWnd) {
  Win32Window* w = WindowFromHandle(hWnd);
  return w ? w->ClientImage() : nullptr;
}

QPoint WindowClientOrigin(HWND hWnd) {
  Win32Window* w = WindowFromHandle(hWnd);
  QPoint origin(0, 0);
  // ClientOrigin may have written to origin before returning false, hence the fresh point.
  if (!w || !w->ClientOrigin(origin)) return QPoint(0, 0);
  return origin;
}

void WindowImageUpdated(HWND hWnd, const QRect& clientRect) {
  if (Win32Window* w = WindowFromHandle(hWnd)) w->ImageUpdated(clientRect);
}

// Adds the difference of the two origins to each point. From an origin of (100, 50) to one of
// (130, 40), dx is -30 and dy is 10: the point (5, 5) becomes (-25, 15) and the result is
// 0x000AFFE2.
int MapWindowPoints(HWND hWndFrom, HWND hWndTo, POINT* lpPoints, UINT cPoints) {
  // The screen is the desktop's client area, with its origin at (0, 0).
  auto origin = [](HWND h, QPoint& o) {
    if (!h) {
      o = QPoint(0, 0);
      return true;
    }
    Win32Window* w = WindowFromHandle(h);
    return w && w->ClientOrigin(o);
  };
  QPoint from, to;
  // Both origins are known before any point is touched, so a failed call leaves the array
  // unchanged.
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

void SetForegroundWindowOfProgram(HWND hWnd) {
  gForeground.store(hWnd);
}

HWND GetForegroundWindow() {
  return gForeground.load();
}

int AddActivationListener(TActivationListener listener) {
  win32::LockGuard l(S().lock);
  const int id = S().nextListener++;
  S().listeners.push_back({id, std::move(listener)});
  return id;
}

void RemoveActivationListener(int id) {
  win32::LockGuard l(S().lock);
  auto& v = S().listeners;
  v.erase(std::remove_if(v.begin(), v.end(), [id](const Listener& x) { return x.id == id; }),
          v.end());
}

void NotifyActivationListeners(bool active,
                               const std::function<void(const std::function<void()>&)>& dispatch) {
  // A copy, called outside the lock: a listener may add or remove listeners.
  std::vector<Listener> copy;
  {
    win32::LockGuard l(S().lock);
    copy = S().listeners;
  }
  // Membership is checked again before each call: a listener removed by an earlier one in this
  // round is skipped, and one added during the round waits for the next.
  for (const Listener& listener : copy) {
    bool stillThere;
    {
      win32::LockGuard l(S().lock);
      stillThere = std::any_of(S().listeners.begin(), S().listeners.end(),
                               [&](const Listener& x) { return x.id == listener.id; });
    }
    // The closure refers to locals of this call, so dispatch must run it before returning and not
    // queue it.
    if (stillThere) dispatch([&] { listener.call(active); });
  }
}

void SetQuitHandler(TQuitHandler handler) {
  gQuitHandler.store(handler);
}

bool TakePendingQuit(int& exitCode) {
  // Reads and clears the flag in one step, so a pending quit goes to one caller only. Without one,
  // exitCode is left as it was.
  if (!gQuitPending.exchange(false)) return false;
  exitCode = gQuitCode.load();
  return true;
}

void PostQuitMessage(int nExitCode) {
  // Stored before the flag, so whoever takes the quit finds its code in place. Two posts before a
  // take become one quit with the later code.
  gQuitCode.store(nExitCode);
  gQuitPending.store(true);
  if (TQuitHandler handler = gQuitHandler.load()) handler();
}

void SetCursorFollowsCounter(bool follows) {
  // Qt keeps override cursors on a stack, so each set needs exactly one restore. Returning when
  // nothing changes keeps a repeated call from pushing or popping twice.
  if (follows == gCursorFollows) return;
  gCursorFollows = follows;
  if (gCursorCounter >= 0) return;
  if (follows)
    QGuiApplication::setOverrideCursor(Qt::BlankCursor);
  else
    QGuiApplication::restoreOverrideCursor();
}

int ShowCursor(BOOL bShow) {
  const int before = gCursorCounter;
  gCursorCounter += bShow ? 1 : -1;
  if (gCursorFollows) {
    // Acts only when the counter crosses zero: 0 to -1 pushes the blank cursor, -1 to -2 and back
    // does nothing, and -1 to 0 pops it.
    if (before >= 0 && gCursorCounter < 0) {
      QGuiApplication::setOverrideCursor(Qt::BlankCursor);
    } else if (before < 0 && gCursorCounter >= 0) {
      QGuiApplication::restoreOverrideCursor();
    }
    if (gCursorHandler) gCursorHandler(gCursorCounter < 0);
  }
  return gCursorCounter;
}

bool CursorHidden() {
  // Looks at the counter alone, whether or not the cursor follows it.
  return gCursorCounter < 0;
}

void SetCursorHandler(TCursorHandler handler) {
  gCursorHandler = handler;
}

namespace {

// Takes waylandLock itself, so callers release it first; the listeners can then call
// UseWaylandWindow.
void WaylandWindowChanged() {
  std::vector<std::pair<int, TWaylandWindowListener>> copy;
  {
    win32::LockGuard l(S().waylandLock);
    copy = S().waylandListeners;
  }
  for (const auto& listener : copy) listener.second();
}

}  // namespace

void SetWaylandWindow(void* display, void* mainSurface) {
  {
    win32::LockGuard l(S().waylandLock);
    if (S().waylandDisplay == display && S().mainSurface == mainSurface) return;
    S().waylandDisplay = display;
    // Without a display the surface is dropped too, so no surface is kept without its connection.
    S().mainSurface = display ? mainSurface : nullptr;
  }
  WaylandWindowChanged();
}

void SetPointerHoldWanted(bool wanted) {
  {
    win32::LockGuard l(S().waylandLock);
    if (S().holdPointer == wanted) return;
    S().holdPointer = wanted;
  }
  WaylandWindowChanged();
}

void* WaylandDisplay() {
  win32::LockGuard l(S().waylandLock);
  return S().waylandDisplay;
}

void UseWaylandWindow(const std::function<void(void* mainSurface, bool holdPointer)>& use) {
  win32::LockGuard l(S().waylandLock);
  // The surface may be null. The callback must not call the other Wayland functions here, which
  // take the same lock, and it holds up SetWaylandWindow until it returns.
  use(S().mainSurface, S().holdPointer);
}

int AddWaylandWindowListener(TWaylandWindowListener listener) {
  win32::LockGuard l(S().waylandLock);
  const int id = S().nextWaylandListener++;
  S().waylandListeners.emplace_back(id, std::move(listener));
  return id;
}

void RemoveWaylandWindowListener(int id) {
  win32::LockGuard l(S().waylandLock);
  auto& v = S().waylandListeners;
  v.erase(std::remove_if(v.begin(), v.end(), [id](const auto& x) { return x.first == id; }),
          v.end());
}

void SetUserNoticeHandler(TUserNoticeHandler handler) {
  std::vector<std::string> told;
  {
    win32::LockGuard l(S().noticeLock);
    S().noticeHandler = handler;
    // Copied in the same hold of the lock that sets the handler, so a line told at that moment
    // reaches the new handler once: from this copy or from TellUserOnce.
    told = S().notices;
  }
  if (handler)
    for (const std::string& line : told) handler(line.c_str());
}

void TellUserOnce(const char* line) {
  TUserNoticeHandler handler;
  {
    win32::LockGuard l(S().noticeLock);
    // Compares the text, not the pointer, so a line with a changing number in it counts as new
    // each time.
    if (std::find(S().notices.begin(), S().notices.end(), line) != S().notices.end()) return;
    S().notices.emplace_back(line);
    handler = S().noticeHandler;
  }
  // The program's name as its user knows it (Zabbo): the executable's, capitalised.
  std::string name = program_invocation_short_name;
  // toupper is defined only for unsigned char values and EOF; a plain char may be negative.
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  std::fprintf(stderr, "%s: %s\n", name.c_str(), line);
  // Called without the lock, so the handler may itself call TellUserOnce; the same line returns
  // early because it is already listed.
  if (handler) handler(line);
}
