// Handles whose wait can do work. A runtime that sets an event from a service thread of its own
// (a transport's) may let the thread that waits on that event serve in the service thread's
// place: the waiter then runs the turns that set the event, and the datagram that makes a
// message wakes the thread that reads it, with no hand-off between threads in between.
//
// Only WaitForSingleObject consults a server; every other wait on the handle, and every handle
// without one, waits as before. A wait that serves still ends as a wait does: when the event is
// signalled or closed, or at its time-out.
//
// Threads and the lock: the event table's lock is held for BeginServe, EndServe and Wake, which
// may take only locks of their own (innermost) and never set an event; ServeOnce runs without it.
#ifndef PLATFORM_WIN32_WAITSERVER_H
#define PLATFORM_WIN32_WAITSERVER_H

#include <chrono>
#include <memory>

#include "platform/win32/Types.h"

namespace win32 {

class WaitServer {
 public:
  virtual ~WaitServer() = default;
  // Whether the waiting thread serves now (false: another thread does, or nothing is left to
  // serve); if it does, EndServe follows when its wait ends.
  virtual bool BeginServe() = 0;
  // One step: sleeps until there is work, Wake, or `until` (none: no time-out), and does the
  // work. False when the thread is to serve no more (EndServe follows, then a plain wait).
  virtual bool ServeOnce(const std::chrono::steady_clock::time_point* until) = 0;
  virtual void EndServe() = 0;
  // The handle was signalled or closed, or the clock's test controls changed: a ServeOnce in
  // progress returns.
  virtual void Wake() = 0;
};

// The server consulted by waits on the event (null: none). The table keeps it until the handle
// is closed or another is set.
void SetWaitServer(HANDLE hEvent, std::shared_ptr<WaitServer> server);

}  // namespace win32

#endif
