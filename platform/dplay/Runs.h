// The runs of guaranteed messages: a guaranteed message is numbered in its sender's run to each
// member and, when small, goes twice, reliably and as an unreliable twin; whichever copy comes
// first is delivered once, in order, and the other dropped. These rules need no transport: the
// session numbers and takes the copies, the transport only carries them.
#ifndef PLATFORM_DPLAY_RUNS_H
#define PLATFORM_DPLAY_RUNS_H

#include <cstddef>
#include <cstdint>

namespace dplay::delivery {

// Guaranteed messages up to this size also go as an unreliable twin (the game's are 20 bytes).
constexpr size_t TwinMaxBytes = 512;
inline bool Twinned(size_t payloadBytes) {
  return payloadBytes <= TwinMaxBytes;
}

// The numbers of the guaranteed messages to one member.
class SendRun {
 public:
  uint32_t Next() { return ++last_; }
  // The transport refused the last one: its number is not used up.
  void Unuse() { --last_; }

 private:
  uint32_t last_ = 0;
};

// The guaranteed messages from one member, as their copies come in (unreliable ones carry 0 and
// are always taken).
class ReceiveRun {
 public:
  // Whether this copy is delivered. The first copy of each number is; a twin ahead of the run is
  // dropped, since the message it runs ahead of comes reliably, and this one after it; reliable
  // copies come complete and in order, so one ahead only skips numbers given up by the sender.
  bool Take(uint32_t seq, bool reliable) {
    if (!seq) return true;
    if (seq != next_ && !(reliable && seq > next_)) return false;
    next_ = seq + 1;
    return true;
  }

 private:
  uint32_t next_ = 1;
};

}  // namespace dplay::delivery

#endif
