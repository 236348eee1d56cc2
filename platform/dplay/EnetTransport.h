// The UDP transport: one ENet host on the first free port of the range, its socket shared with
// the datagrams of searches and admissions (told apart by the wire's magic before ENet sees
// them). Session traffic is sealed, ENet's own headers included:
// - what arrives is opened in ENet's intercept under the keys of the address it came from; what
//   does not open is dropped there, so neither ENet nor the session ever sees a stranger's bytes.
//   ENet then reads the opened datagram as coming from that member's proxy (below);
// - what ENet sends goes to a member's proxy: a UDP socket of ours on loopback, one per keyed
//   member, which only ENet's socket may send to. The service turn (and every flush) reads the
//   proxies, seals each datagram under that member's keys and sends it to the member from the
//   session socket. So ENet's peers live at proxy addresses; AddressOf gives the member's.
// A sealed datagram's payload is tagged: ENet's datagram, or a session datagram of the wire (the
// host's answer to a join, sealed so that no stranger can refuse a join in its name).
//
// ENet stays in its source: the object above sees only a Transport, and compiles without ENet.
#ifndef PLATFORM_DPLAY_ENETTRANSPORT_H
#define PLATFORM_DPLAY_ENETTRANSPORT_H

#include <memory>

#include "platform/dplay/Address.h"
#include "platform/dplay/Settings.h"
#include "platform/dplay/Transport.h"
#include "platform/win32/Locks.h"

namespace dplay {

// Binds the first free port of the range and starts the service thread, in the calling thread's
// network; null when no port of the range is free.
std::unique_ptr<Transport> StartEnetTransport(const Connection& c, const Settings& s,
                                              win32::Mutex& lock, TransportEvents& events);

}  // namespace dplay

#endif
