// The serial line's link layer (SerialLink.h): frames, acknowledgements and repeats, in memory.
#include "platform/dplay/SerialLink.h"

#include <algorithm>
#include <array>

#include "platform/win32/LittleEndian.h"

namespace dplay::serial {
namespace {

constexpr size_t MaxBody = FrameHeader + MaxPayload + FrameTrailer;
constexpr size_t MaxPendingBytes = 8u << 20;  // guaranteed messages a silent peer may cost
constexpr size_t BackedUp = 64u << 10;        // output that makes unreliable messages pointless
constexpr uint32_t RepeatFloorMs = 40;

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> Table = MakeTable();

bool Special(uint8_t b) {
  return b == Flag || b == Escape || b == 0x11 || b == 0x13;
}

void PutStuffed(std::vector<uint8_t>& out, uint8_t b) {
  if (Special(b)) {
    out.push_back(Escape);
    out.push_back(b ^ 0x20);
  } else {
    out.push_back(b);
  }
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = Table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> EncodeFrame(const Frame& f) {
  le::Writer w;
  w.out.reserve(FrameHeader + f.payload.size() + FrameTrailer);
  w.U8(static_cast<uint8_t>(f.kind));
  w.U32(f.epoch);
  w.U16(f.seq);
  w.Bytes(f.payload.data(), f.payload.size());
  w.U32(Crc32(w.out.data(), w.out.size()));
  const std::vector<uint8_t>& body = w.out;
  std::vector<uint8_t> out;
  out.reserve(body.size() + body.size() / 8 + 2);
  out.push_back(Flag);
  for (uint8_t b : body) PutStuffed(out, b);
  out.push_back(Flag);
  return out;
}

void FrameParser::Feed(const uint8_t* data, size_t size, const std::function<void(Frame&&)>& out) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == Flag) {
      End(out);
      continue;
    }
    if (overlong_) continue;
    if (b == Escape) {
      escaped_ = true;
      continue;
    }
    body_.push_back(escaped_ ? static_cast<uint8_t>(b ^ 0x20) : b);
    escaped_ = false;
    if (body_.size() > MaxBody) {
      overlong_ = true;
      body_.clear();
    }
  }
}

void FrameParser::End(const std::function<void(Frame&&)>& out) {
  const bool wasOverlong = overlong_;
  const bool danglingEscape = escaped_;
  overlong_ = false;
  escaped_ = false;
  if (wasOverlong) {
    ++dropped_;
    return;
  }
  if (body_.empty()) return;  // two flags in a row: the gap between frames
  std::vector<uint8_t> body;
  body.swap(body_);
  if (danglingEscape || body.size() < FrameHeader + FrameTrailer) {
    ++dropped_;
    return;
  }
  const size_t n = body.size() - FrameTrailer;
  if (Crc32(body.data(), n) != le::Get32(body.data() + n)) {
    ++dropped_;
    return;
  }
  const uint8_t kind = body[0];
  if (kind < static_cast<uint8_t>(FrameKind::Guaranteed) ||
      kind > static_cast<uint8_t>(FrameKind::Keepalive)) {
    ++dropped_;
    return;
  }
  Frame f;
  f.kind = static_cast<FrameKind>(kind);
  f.epoch = le::Get32(body.data() + 1);
  f.seq = le::Get16(body.data() + 5);
  // Acknowledgements and keepalives carry nothing; one that does is not ours.
  if ((f.kind == FrameKind::Ack || f.kind == FrameKind::Keepalive) && n != FrameHeader) {
    ++dropped_;
    return;
  }
  f.payload.assign(body.begin() + FrameHeader, body.begin() + static_cast<std::ptrdiff_t>(n));
  out(std::move(f));
}

// ---- Link -------------------------------------------------------------------------------------

Link::Link(uint32_t epoch, Options options) : epoch_(epoch), options_(options) {
  if (options_.baud == 0) options_.baud = 57600;
}

uint32_t Link::RepeatMs(size_t frameBytes) const {
  // A frame and its acknowledgement on the line (ten bits a byte), twice over, and a floor for
  // the scheduling of both ends.
  const uint64_t lineMs = (frameBytes + 16) * 10ull * 1000 / options_.baud;
  return static_cast<uint32_t>(std::min<uint64_t>(2 * lineMs + RepeatFloorMs, 60000));
}

void Link::Put(const Frame& f, uint64_t now) {
  const std::vector<uint8_t> bytes = EncodeFrame(f);
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  lastSent_ = now;
}

void Link::SendHead(uint64_t now) {
  Frame f;
  f.kind = FrameKind::Guaranteed;
  f.epoch = epoch_;
  f.seq = pending_.front().first;
  f.payload = pending_.front().second;
  Put(f, now);
  headSent_ = true;
  headDue_ = now + RepeatMs(f.payload.size() + FrameHeader + FrameTrailer) +
             // The copy waits behind what is already queued for the line.
             out_.size() * 10ull * 1000 / options_.baud;
}

bool Link::SendGuaranteed(std::vector<uint8_t> bytes, uint64_t now) {
  if (bytes.size() > MaxPayload || pendingBytes_ + bytes.size() > MaxPendingBytes) return false;
  pendingBytes_ += bytes.size();
  pending_.emplace_back(++sendSeq_, std::move(bytes));
  ++accepted_;
  if (pending_.size() == 1) SendHead(now);
  return true;
}

bool Link::SendOnce(std::vector<uint8_t> bytes, uint64_t now) {
  if (bytes.size() > MaxPayload || out_.size() > BackedUp) return false;
  Frame f;
  f.kind = FrameKind::Once;
  f.epoch = epoch_;
  f.payload = std::move(bytes);
  Put(f, now);
  return true;
}

void Link::Received(const uint8_t* data, size_t size, uint64_t now, std::vector<Message>& out) {
  parser_.Feed(data, size, [&](Frame&& f) {
    heard_ = true;
    lastHeard_ = now;
    if (f.kind == FrameKind::Ack) {
      if (f.epoch == epoch_ && !pending_.empty() && headSent_ && f.seq == pending_.front().first) {
        pendingBytes_ -= pending_.front().second.size();
        pending_.pop_front();
        ++acknowledged_;
        headSent_ = false;
        if (!pending_.empty()) SendHead(now);
      }
      return;
    }
    if (peerEpoch_ != f.epoch) {  // the peer is new, or started again
      peerEpoch_ = f.epoch;
      recvStarted_ = false;
    }
    if (f.kind == FrameKind::Keepalive) return;
    if (f.kind == FrameKind::Once) {
      out.push_back({false, std::move(f.payload)});
      return;
    }
    if (!recvStarted_) {
      recvStarted_ = true;
      recvNext_ = f.seq;
    }
    const uint16_t seq = f.seq;
    if (seq == recvNext_) {
      ++recvNext_;
      out.push_back({true, std::move(f.payload)});
    } else if (seq != static_cast<uint16_t>(recvNext_ - 1)) {
      return;  // neither the next nor a repeat of the last: cannot be, with one in flight
    }
    Frame ack;
    ack.kind = FrameKind::Ack;
    ack.epoch = f.epoch;
    ack.seq = seq;
    Put(ack, now);
  });
}

void Link::Tick(uint64_t now) {
  if (!pending_.empty() && headSent_ && now >= headDue_) {
    // A repeat behind a line that is still busy with the last copy would only pile up.
    if (out_.size() < BackedUp) {
      ++repeats_;
      SendHead(now);
    } else {
      headDue_ = now + RepeatFloorMs;
    }
  }
  if (now - lastSent_ >= options_.keepaliveMs / 4) {
    Frame k;
    k.kind = FrameKind::Keepalive;
    k.epoch = epoch_;
    Put(k, now);
  }
}

uint64_t Link::NextTick() const {
  uint64_t next = lastSent_ + options_.keepaliveMs / 4;
  if (!pending_.empty() && headSent_) next = std::min(next, headDue_);
  return next;
}

void Link::Written(size_t n) {
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(std::min(n, out_.size())));
}

}  // namespace dplay::serial
