// Inside the platform layer only: the window services, as user32 stands beside kernel32. The
// component framework registers its windows here (WindowRegistry.h) and tells the services what
// changes (the window in front, the application's activation, its message loop); the runtimes ask
// them (the client image behind a handle, the window in front, the focus) and never see the
// framework. Defined in WindowServices.cpp, with PostQuitMessage, ShowCursor, MapWindowPoints and
// GetForegroundWindow of Win32.h.
#ifndef PLATFORM_WIN32_WINDOWSERVICES_H
#define PLATFORM_WIN32_WINDOWSERVICES_H

#include <functional>

#include "platform/win32/Win32.h"

// A live window of the framework (registered in WindowRegistry.h).
bool IsWindowHandle(HWND hWnd);

// ---- The window in front and the application's activation ----
// The framework says which of its windows has the focus (null: the program is not the active
// one); GetForegroundWindow gives it on any thread.
void SetForegroundWindowOfProgram(HWND hWnd);
// Those who follow the focus (a runtime that reads devices only while the program is in front).
// Any thread may add and remove; the listeners are called on the main thread, in the order added,
// and a listener may remove itself or others while it is called.
using TActivationListener = std::function<void(bool active)>;
int AddActivationListener(TActivationListener listener);  // gives the id to remove it with
void RemoveActivationListener(int id);
// The framework calls the listeners when the application's activation changes, each through
// `dispatch` (its one dispatch point, which keeps an exception from going further).
void NotifyActivationListeners(bool active,
                               const std::function<void(const std::function<void()>&)>& dispatch);

// ---- The message loop's quit and the cursor ----
// PostQuitMessage marks a quit as pending and calls the loop's handler (any thread); the loop
// takes the pending quit, with its exit code, when it can. Without a handler the quit waits for
// the next loop.
using TQuitHandler = void (*)();
void SetQuitHandler(TQuitHandler handler);
bool TakePendingQuit(int& exitCode);
// ShowCursor's counter hides the cursor only while the framework's application exists: it says
// so here when it starts (the counter is then applied) and before it ends (the cursor comes back).
void SetCursorFollowsCounter(bool follows);
// Whether ShowCursor's counter hides the cursor now.
bool CursorHidden();
// The framework's hook, called on the main thread at every ShowCursor while the counter is
// followed (it holds the pointer in the window while the cursor is hidden, where it must).
using TCursorHandler = void (*)(bool hidden);
void SetCursorHandler(TCursorHandler handler);

// ---- The windows' Wayland surfaces ----
// Where the framework's windows are native Wayland surfaces, it gives the connection it shows
// them on (a wl_display, as the application starts), the main window's wl_surface while that
// exists (null before it is destroyed), and whether the pointer should be held in it now (the
// cursor hidden, the program active, no popup open). Null display: not on Wayland. The runtimes
// read them on their own threads; each change calls the listeners (on the changing thread).
void SetWaylandWindow(void* display, void* mainSurface);
void SetPointerHoldWanted(bool wanted);
void* WaylandDisplay();
// Calls `use` with the main surface and the pointer's wish under the services' lock: the
// framework cannot destroy the surface while `use` sends requests that name it.
void UseWaylandWindow(const std::function<void(void* mainSurface, bool holdPointer)>& use);
using TWaylandWindowListener = std::function<void()>;
int AddWaylandWindowListener(TWaylandWindowListener listener);  // gives the id to remove it with
void RemoveWaylandWindowListener(int id);

#endif
