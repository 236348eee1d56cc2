// The serial transport: the line's link layer carries what ENet and the raw datagrams carry over
// UDP, to the one other end of the cable. Datagrams (searches and admissions) go as messages
// sent once (the session repeats them as it does over UDP), session packets as guaranteed or
// once messages. The line is up from the start, so its one peer is too; it goes down when the
// other end falls silent for the keepalive time, starts again, or the device fails.
//
// Threads and the locks: as every transport, with the session's lock held (Transport.h). The
// line's handlers run on the line's thread without its lock and take the session's; a send takes
// the line's lock inside the session's. Lock order: the session's, then the line's.
#ifndef PLATFORM_DPLAY_LINETRANSPORT_H
#define PLATFORM_DPLAY_LINETRANSPORT_H

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "platform/dplay/Address.h"
#include "platform/dplay/SerialPort.h"
#include "platform/dplay/Settings.h"
#include "platform/dplay/Transport.h"
#include "platform/win32/Locks.h"

namespace dplay {

// A cable has no strangers: nothing is sealed, the link's checksum guards the bytes.
class LineTransport final : public UnsealedTransport {
 public:
  // Takes the open line's descriptor and starts the session's timer thread.
  LineTransport(int fd, const Connection& c, const Settings& s, win32::Mutex& lock,
                TransportEvents& events);
  ~LineTransport() override;

  void Stop() override;
  void Wake() override;
  std::vector<Endpoint> SearchTargets(std::string* unresolved) ZB_REQUIRES(lock_) override;
  void SendDatagram(const Endpoint& to, std::vector<uint8_t> bytes) ZB_REQUIRES(lock_) override;
  TransportPeer* Connect(const Endpoint& to, uint32_t self) ZB_REQUIRES(lock_) override;
  bool Up(TransportPeer* peer) const override { return peer == Peer(); }
  Endpoint AddressOf(TransportPeer*) const override { return End; }
  bool Send(TransportPeer* peer, std::vector<uint8_t> bytes, bool reliable, DWORD track, bool twin)
      ZB_REQUIRES(lock_) override;
  void Flush() override { Wake(); }
  void Disconnect(TransportPeer*) override {}
  void Reset(TransportPeer*) override {}
  bool Done(TransportPeer* peer) const ZB_REQUIRES(lock_) override;
  bool StaysUp() const override { return true; }
  bool Mesh() const override { return false; }
  DWORD HundredBaud() const override { return baud_ / 100; }

 private:
  static constexpr Endpoint End{};  // where everything on the line comes from and goes to
  TransportPeer* Peer() const;
  void Run();
  void OnMessage(serial::Link::Message&& m);
  void OnLost();
  void OnAcknowledged(uint64_t upTo);

  DWORD baud_;
  win32::Mutex& lock_;
  TransportEvents& events_;
  std::unique_ptr<serial::SerialLine> line_;
  // The line's ticket of a tracked message: its track.
  std::map<uint64_t, DWORD> tickets_ ZB_GUARDED_BY(lock_);
  int wake_ = -1;  // an eventfd
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace dplay

#endif
