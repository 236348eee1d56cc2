// The serial line's link layer: frames with a checksum, guaranteed messages acknowledged and
// repeated until acknowledged (one in flight at a time, so they arrive in order and once), other
// messages sent once, a keepalive so that a silent line shows as a lost peer.
//
// A frame on the line is 0x7E, the stuffed body, 0x7E. Stuffing writes each of 0x7E, 0x7D, 0x11
// and 0x13 (the flag, the escape, and XON/XOFF, which a line with software flow control would
// swallow) as 0x7D and the byte XOR 0x20. The body is
//   kind u8 | epoch u32 | seq u16 | payload | CRC-32 u32      (numbers little-endian)
// with the CRC-32 (reflected, polynomial 0xEDB88320) of everything before it. The epoch is a
// random number each end draws when it opens the line: a frame from a new epoch is a peer that
// started again, and an acknowledgement counts only for the epoch and number it names.
// Noise damages frames, never anything beyond them: a frame whose checksum, kind or size is
// wrong is dropped, and the next flag starts a new one.
#ifndef PLATFORM_DPLAY_SERIALLINK_H
#define PLATFORM_DPLAY_SERIALLINK_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace dplay::serial {

constexpr uint8_t Flag = 0x7E;
constexpr uint8_t Escape = 0x7D;
constexpr size_t FrameHeader = 7;  // kind, epoch, seq
constexpr size_t FrameTrailer = 4;
constexpr size_t MaxPayload = 65536 + 128;  // the runtime's largest packet, with room

enum class FrameKind : uint8_t { Guaranteed = 1, Once = 2, Ack = 3, Keepalive = 4 };

struct Frame {
  FrameKind kind = FrameKind::Once;
  uint32_t epoch = 0;
  uint16_t seq = 0;
  std::vector<uint8_t> payload;
  bool operator==(const Frame&) const = default;
};

uint32_t Crc32(const uint8_t* data, size_t size);

// The frame as it goes on the line, flags and stuffing included.
std::vector<uint8_t> EncodeFrame(const Frame& frame);

// Frames out of a byte stream that may be damaged anywhere. Holds at most one frame's bytes.
class FrameParser {
 public:
  // Calls `out` for every sound frame completed by these bytes.
  void Feed(const uint8_t* data, size_t size, const std::function<void(Frame&&)>& out);
  uint64_t Dropped() const { return dropped_; }

 private:
  void End(const std::function<void(Frame&&)>& out);
  std::vector<uint8_t> body_;
  bool escaped_ = false;
  bool overlong_ = false;  // past the largest frame: skipped to the next flag
  uint64_t dropped_ = 0;
};

// One end of the line, without the line: bytes in, bytes out, the time given by the caller (ms
// on a monotonic clock). Not thread-safe: its owner holds a lock around it.
class Link {
 public:
  struct Options {
    uint32_t keepaliveMs = 3000;  // silence after which the peer is lost
    uint32_t baud = 57600;        // sets how long a frame takes on the line
  };
  struct Message {
    bool guaranteed = false;
    std::vector<uint8_t> bytes;
  };

  Link(uint32_t epoch, Options options);

  // False when the message is too large or the queue is full (a peer that never acknowledges).
  bool SendGuaranteed(std::vector<uint8_t> bytes, uint64_t now);
  // Dropped, and false, when the line is already backed up: a late unreliable message is no use.
  bool SendOnce(std::vector<uint8_t> bytes, uint64_t now);

  // Bytes from the line; the messages they complete, in order.
  void Received(const uint8_t* data, size_t size, uint64_t now, std::vector<Message>& out);
  // Repeats and keepalives due by `now`.
  void Tick(uint64_t now);
  // When Tick next has something to do.
  uint64_t NextTick() const;

  // Bytes waiting for the line; the owner writes what it can and calls Written.
  const std::vector<uint8_t>& Output() const { return out_; }
  void Written(size_t n);

  // Whether anything sound has arrived from the peer, and whether it has been silent too long.
  bool Heard() const { return heard_; }
  bool Silent(uint64_t now) const {
    return heard_ && now > lastHeard_ && now - lastHeard_ > options_.keepaliveMs;
  }
  // The peer's epoch; it changes when the peer starts again.
  std::optional<uint32_t> PeerEpoch() const { return peerEpoch_; }
  size_t Unacknowledged() const { return pending_.size(); }
  // Guaranteed messages taken and acknowledged so far: the n-th taken is acknowledged once
  // Acknowledged() >= n, since they go one at a time and in order.
  uint64_t Accepted() const { return accepted_; }
  uint64_t Acknowledged() const { return acknowledged_; }
  uint64_t Repeats() const { return repeats_; }
  uint64_t DroppedFrames() const { return parser_.Dropped(); }

 private:
  void Put(const Frame& f, uint64_t now);
  void SendHead(uint64_t now);
  uint32_t RepeatMs(size_t frameBytes) const;

  uint32_t epoch_;
  Options options_;
  FrameParser parser_;
  std::vector<uint8_t> out_;
  uint64_t lastSent_ = 0;

  uint16_t sendSeq_ = 0;  // the number of the last guaranteed message queued
  std::deque<std::pair<uint16_t, std::vector<uint8_t>>> pending_;
  size_t pendingBytes_ = 0;
  bool headSent_ = false;
  uint64_t headDue_ = 0;
  uint64_t repeats_ = 0;
  uint64_t accepted_ = 0;
  uint64_t acknowledged_ = 0;

  std::optional<uint32_t> peerEpoch_;
  uint16_t recvNext_ = 0;  // valid once the peer's epoch is known
  bool recvStarted_ = false;
  bool heard_ = false;
  uint64_t lastHeard_ = 0;
};

}  // namespace dplay::serial

#endif
