// The transports under a session: ENet over UDP, or the serial line. A transport carries two
// kinds of traffic: datagrams to an address (searches and admissions, sent once) and packets to a
// peer it is connected to (session traffic, reliable or not), and hands what arrives, decoded
// into its sender, to the session above. It runs the service thread, which sleeps until a packet
// comes, it is woken, or the next deadline (its own or the session's) is due; a transport with a
// ReaderServer also lets a thread waiting on a local player's event run those turns meanwhile.
//
// Threads and the lock: every call into a transport, and every call it makes into its events,
// happens with the session's one lock held (the lock the transport was given), except
// AfterTurn, which runs without it. The events are called from one turn at a time, on whichever
// thread runs it. The transports mark their calls ZB_REQUIRES of that lock
// (platform/win32/Locks.h), and the session its events, so that clang's analysis checks both.
#ifndef PLATFORM_DPLAY_TRANSPORT_H
#define PLATFORM_DPLAY_TRANSPORT_H

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dplay/DPlayApi.h"
#include "platform/dplay/Discovery.h"
#include "platform/dplay/Seal.h"
#include "platform/win32/WaitServer.h"

namespace dplay {

// Packets dropped unread by every object (test controls).
extern std::atomic<uint64_t> DroppedPackets;

// One connection of a transport to another end; opaque above it.
struct TransportPeer;

class TransportEvents {
 public:
  virtual ~TransportEvents() = default;
  // A datagram (searches and admissions) from an address; `trusted` when it came sealed under
  // that address's keys, or the transport seals nothing (the line, or sealing turned off).
  virtual void OnDatagram(const Endpoint& from, const uint8_t* data, size_t size, bool trusted) = 0;
  // A connection is up (ENet's handshake is done; the line's is up from the start).
  virtual void OnPeerUp(TransportPeer* peer) = 0;
  // A connection is gone: the other end left, fell silent or started again.
  virtual void OnPeerDown(TransportPeer* peer) = 0;
  virtual void OnPacket(TransportPeer* peer, const uint8_t* data, size_t size, bool reliable) = 0;
  // A packet sent with `track` has gone (a reliable one: acknowledged) or was dropped unsent.
  virtual void OnSettled(DWORD track, bool sent) = 0;
  // The first datagram that opened under an address's keys since they were set: its connection
  // is on its way. A transport that seals nothing does not tell it.
  virtual void OnKeyHeard(const Endpoint&) {}
  // Whether packets from this address may reach the connection layer at all (members only).
  virtual bool Admits(const Endpoint& from) const = 0;
  // Whether peers are dropped after the keepalive time of silence.
  virtual bool KeepaliveWanted() const = 0;
  // The session's own timers; when they are next due.
  virtual std::optional<Clock::time_point> Tick(Clock::time_point now) = 0;
  // A turn of a transport's thread begins (with the lock) and ends (AfterTurn, without it): the
  // readers of what came in are woken after the lock is let go, so that they do not wake only to
  // wait for it, and callers waiting on a change look again.
  virtual void BeginTurn() = 0;
  virtual void AfterTurn() = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Ends the service thread: no event comes after this returns. Called without the lock.
  virtual void Stop() = 0;
  // The service thread looks at its deadlines again (they changed).
  virtual void Wake() = 0;

  // Where a search asks; a named host that does not resolve gives none and `unresolved` says why.
  virtual std::vector<Endpoint> SearchTargets(std::string* unresolved) = 0;
  virtual void SendDatagram(const Endpoint& to, std::vector<uint8_t> bytes) = 0;

  // A connection to `to` for the member `self`; null when none can be made. One that is up at
  // once (the line) is reported by Up.
  virtual TransportPeer* Connect(const Endpoint& to, uint32_t self) = 0;
  virtual bool Up(TransportPeer* peer) const = 0;
  virtual Endpoint AddressOf(TransportPeer* peer) const = 0;
  // False when the transport refuses the packet. A packet accepted with a `track` is settled
  // exactly once (OnSettled), possibly before Send returns. A reliable one with `twin` goes as
  // an unreliable twin too where the transport repeats slowly (the guaranteed messages' runs
  // take whichever copy comes first).
  virtual bool Send(TransportPeer* peer, std::vector<uint8_t> bytes, bool reliable, DWORD track,
                    bool twin) = 0;
  // After a caller's sends: out at once.
  virtual void Flush() = 0;
  // A send begins; the caller's call came in at `began`.
  virtual void BeginSend(Clock::time_point /*began*/) {}
  // After a send has handed everything over and the session has done with it: the transport may
  // run a turn of its own on the sending thread (events included).
  virtual void AfterSend() {}
  // Leaves once what is queued has gone; Reset drops the connection at once.
  virtual void Disconnect(TransportPeer* peer) = 0;
  virtual void Reset(TransportPeer* peer) = 0;
  // Whether a peer that was told to disconnect is done (what was sent has gone).
  virtual bool Done(TransportPeer* peer) const = 0;
  // Whether a joiner's failure must be told to the host: the connection stays up otherwise.
  virtual bool StaysUp() const = 0;
  // Whether other members can be reached besides the host (a line has only its other end).
  virtual bool Mesh() const = 0;
  virtual DWORD HundredBaud() const = 0;

  // Sealing: a transport that seals carries a connection only to an address it holds keys for,
  // and drops whatever does not open under them. One that does not ignores the keys.
  virtual bool Seals() const = 0;
  // The channel to a member's address (replacing any); false when it cannot be set up.
  virtual bool Key(const Endpoint& at, seal::Channel channel) = 0;
  virtual void Unkey(const Endpoint& at) = 0;
  virtual void UnkeyAll() = 0;
  // A datagram sealed under the address's keys (in clear where nothing is sealed); dropped when
  // the transport seals and holds no keys for it.
  virtual void SendSealedDatagram(const Endpoint& to, std::vector<uint8_t> bytes) = 0;

  // What lets a thread that waits on a local player's event serve the transport meanwhile (see
  // the transport's header for who serves when); null where only the transport's threads serve.
  virtual std::shared_ptr<win32::WaitServer> ReaderServer() const { return nullptr; }
};

// A transport whose traffic is not sealed: keys are taken and forgotten, and a sealed datagram
// goes as a plain one.
class UnsealedTransport : public Transport {
 public:
  bool Seals() const override { return false; }
  bool Key(const Endpoint&, seal::Channel) override { return true; }
  void Unkey(const Endpoint&) override {}
  void UnkeyAll() override {}
  void SendSealedDatagram(const Endpoint& to, std::vector<uint8_t> bytes) override {
    SendDatagram(to, std::move(bytes));
  }
};

}  // namespace dplay

#endif
