// What the framework's own sources share and the system's modules never see.
#ifndef PLATFORM_VCL_VCLINTERNAL_H
#define PLATFORM_VCL_VCLINTERNAL_H

#include <functional>
#include <string>

namespace vcl_internal {

// The program's name as its user knows it ("Zabbo"), for what it says on the standard error.
const char* ProgramName();

// The thread that created the application object (Qt's GUI thread).
bool IsMainThread();

// The main-thread side of Synchronize, wired up by TApplication: Open accepts calls and records
// the main thread; Close stops accepting and releases every waiting caller without running its
// method (the application is going away).
void OpenSynchronize();
void CloseSynchronize();
// Runs the methods that workers are waiting for (main thread only).
void CheckSynchronize();
// A worker waits in Synchronize for the main thread to run its method (for tests that must act
// while it does).
bool SynchronizeWaiting();

// Runs `fn` on the main thread later, from its event loop, through DispatchEvent (any thread; no
// waiting). False when the application is gone and nothing will run.
bool PostToMainThread(std::function<void()> fn);

// The message box behind TApplication::MessageBox and ShowMessage (any thread).
int RunMessageBox(const std::string& text, const std::string& caption, int flags);

// The pointer lock of a hidden cursor (PointerLock.cpp): followed at every change of the
// cursor's visibility, the activation and the focus window; ended with the application.
void FollowPointerLock(bool cursorHidden, bool active);
// Tells the window services the Wayland connection and the main window's surface as they are now
// (nothing off Wayland).
void FollowWaylandWindow();
void EndPointerLock();

}  // namespace vcl_internal

#endif
