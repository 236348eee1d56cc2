// The receive queue (ReceiveQueue.h).
#include "platform/dplay/ReceiveQueue.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/Win32.h"

namespace dplay {

// The fixed 64 stands for the record itself, so a 20-byte message counts 84 and even an empty one
// uses up some of MaxBytes.
size_t ReceiveQueue::Cost(const Queued& q) {
  return q.bytes.size() + q.sys.shortName.size() + q.sys.longName.size() + q.sys.data.size() + 64;
}

void ReceiveQueue::Set(HANDLE event) {
  if (inTurn_)
    toSignal_.push_back(event);
  else
    SetEvent(event);
}

std::optional<Received> ReceiveQueue::Receive(const MessageFilter& f, void* out, size_t capacity,
                                              bool peek) {
  win32::LockGuard g(m_);
  auto it = queue_.begin();
  if (f.toPlayer || f.fromPlayer) {
    it = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& q) {
      if (f.toPlayer && q.to != f.to) return false;
      // A system message is passed over whatever its `from` holds.
      if (f.fromPlayer && (q.system || q.from != f.from)) return false;
      return true;
    });
  }
  if (it == queue_.end()) return std::nullopt;
  Received r;
  r.size = it->system ? SystemMessageSize(it->sys) : it->bytes.size();
  r.from = it->system ? DPID_SYSMSG : it->from;
  r.to = it->to;
  r.arrived = it->arrived;
  // A null `out` or too little room leaves the message queued with `copied` false, so the caller
  // can learn the size and ask again with a larger buffer.
  if (!out || capacity < r.size) return r;
  if (it->system)
    BuildSystemMessage(it->sys, static_cast<uint8_t*>(out));
  else if (r.size)
    std::memcpy(out, it->bytes.data(), r.size);
  r.copied = true;
  if (!peek) {
    // Taken before the erase, which ends the iterator. The min keeps the unsigned count from
    // wrapping below zero.
    bytes_ -= std::min(bytes_, Cost(*it));
    queue_.erase(it);
  }
  return r;
}

void ReceiveQueue::Clear() {
  win32::LockGuard g(m_);
  queue_.clear();
  bytes_ = 0;
}

void ReceiveQueue::BeginTurn() {
  win32::LockGuard g(m_);
  inTurn_ = true;
}

void ReceiveQueue::EndTurn() {
  std::vector<HANDLE> signal;
  {
    win32::LockGuard g(m_);
    inTurn_ = false;
    // Swapping the list out empties it for the next turn and lets the events be set after the lock
    // is released.
    signal.swap(toSignal_);
  }
  for (HANDLE h : signal) SetEvent(h);
}

size_t ReceiveQueue::Size() const {
  win32::LockGuard g(m_);
  return queue_.size();
}

size_t ReceiveQueue::Bytes() const {
  win32::LockGuard g(m_);
  return bytes_;
}

}  // namespace dplay
