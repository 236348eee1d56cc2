// The receive queue: what came for the local players (messages and system messages), in the
// order it came, until the application reads it. It is bounded in messages and bytes, so that an
// application that never reads loses messages, not memory; and it sets the local players' events
// as messages come for them, after a transport's turn when one is running.
//
// Threads and the lock: the queue has a lock of its own, the innermost of the runtime. It is
// taken inside the session's lock (Push, BeginTurn) or alone (Receive, EndTurn), so that a reader
// polling Receive never waits for a service turn's system calls. No call runs the application,
// and no event is set with the lock held.
#ifndef PLATFORM_DPLAY_RECEIVEQUEUE_H
#define PLATFORM_DPLAY_RECEIVEQUEUE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/dplay/DPlayApi.h"
#include "platform/dplay/SysMsg.h"
#include "platform/win32/Locks.h"

namespace dplay {

struct Queued {
  DPID from = 0;
  DPID to = 0;
  bool system = false;
  std::vector<uint8_t> bytes;
  SystemMessage sys;
  std::chrono::steady_clock::time_point arrived;  // when it was queued
};

struct MessageFilter {
  bool toPlayer = false;  // only messages to `to`
  DPID to = 0;
  bool fromPlayer = false;  // only messages from `from` (no system message)
  DPID from = 0;
};

struct Received {
  DPID from = 0;  // DPID_SYSMSG for a system message
  DPID to = 0;
  size_t size = 0;  // its bytes, as an application reads them
  bool copied = false;
  std::chrono::steady_clock::time_point arrived;
};

// On cache lines of its own: a reader that polls Receive would otherwise slow the service
// thread's turns, whose session state would share its lines.
class alignas(64) ReceiveQueue {
 public:
  static constexpr size_t MaxBytes = 8u << 20;  // what an application that never reads may cost
  static constexpr size_t MaxMessages = 65536;

  // What a message counts against MaxBytes: its bytes and a share for its record.
  static size_t Cost(const Queued& q);

  // Queues the message, stamped now; false when the queue is full and it is dropped. Then
  // `eachEvent(set)` is called once, with `set(HANDLE)` to set a player's event: at once, or
  // when the turn running now ends.
  template <typename EachEvent>
  bool Push(Queued q, EachEvent&& eachEvent) ZB_EXCLUDES(m_);
  bool Push(Queued q) ZB_EXCLUDES(m_) {
    return Push(std::move(q), [](auto&&) {});
  }

  // The first queued message the filter takes, none when nothing is queued for it. When `out`
  // holds `capacity` bytes or more it is copied there and leaves the queue (unless `peek`);
  // otherwise only its size is told.
  std::optional<Received> Receive(const MessageFilter& f, void* out, size_t capacity, bool peek)
      ZB_EXCLUDES(m_);
  void Clear() ZB_EXCLUDES(m_);

  // A transport's turn: the events due meanwhile are set when it ends, after the session's lock
  // is let go (EndTurn runs without it), so that the readers they wake do not wait for it.
  void BeginTurn() ZB_EXCLUDES(m_);
  void EndTurn() ZB_EXCLUDES(m_);

  size_t Size() const ZB_EXCLUDES(m_);
  size_t Bytes() const ZB_EXCLUDES(m_);

 private:
  void Set(HANDLE event) ZB_REQUIRES(m_);

  mutable win32::Mutex m_;
  std::deque<Queued> queue_ ZB_GUARDED_BY(m_);
  size_t bytes_ ZB_GUARDED_BY(m_) = 0;
  bool inTurn_ ZB_GUARDED_BY(m_) = false;
  std::vector<HANDLE> toSignal_ ZB_GUARDED_BY(m_);  // the events to set when the turn ends
};

template <typename EachEvent>
bool ReceiveQueue::Push(Queued q, EachEvent&& eachEvent) {
  const size_t cost = Cost(q);
  win32::LockGuard g(m_);
  if (queue_.size() >= MaxMessages || bytes_ + cost > MaxBytes) return false;
  bytes_ += cost;
  q.arrived = std::chrono::steady_clock::now();
  queue_.push_back(std::move(q));
  // The caller's callback runs here, with this lock held, though the analysis cannot see it.
  eachEvent([this](HANDLE event) {
    m_.AssertHeld();
    Set(event);
  });
  return true;
}

}  // namespace dplay

#endif
