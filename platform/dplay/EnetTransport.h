// The UDP transport: one ENet host on the first free port of the range, its socket shared with
// the datagrams of searches and admissions (told apart by the wire's magic before ENet sees
// them). Session traffic is sealed, ENet's own headers included:
// - what arrives is opened in ENet's intercept under the keys of the address it came from; what
//   does not open is dropped there, so neither ENet nor the session ever sees a stranger's bytes;
// - what ENet sends is sealed in its checksum callback, the last step before its socket send:
//   the callback is handed the datagram's pieces, seals them under the keys of the connection the
//   datagram belongs to (told by ENet's connection id, which the header's checksum field holds at
//   that point) and points ENet's send at the sealed copy. ENet's peers live at the members' own
//   addresses; one datagram costs one system call each way, as plain ENet's does. A datagram that
//   cannot be sealed (no keys) leaves empty: nothing ever goes in clear.
// The checksum field itself stays off the wire (the sealing's tag is stronger); the intercept puts
// a zero back before ENet reads the datagram, and the callback, asked of a received one, says 0.
// A sealed datagram's payload is tagged: ENet's datagram, or a session datagram of the wire (the
// host's answer to a join, sealed so that no stranger can refuse a join in its name).
//
// Who serves when: a turn (the socket read, ENet's events handed to the session, the session's
// timers, keepalives, ENet's repeats and sends; then the readers' events set) runs on one thread
// at a time, under the session's lock but for the events, as Transport.h says.
// - The service thread serves while no reader does: it sleeps on the socket, its wake-up and its
//   timer (ENet's or the session's next deadline) and runs a turn when one of them is ready.
// - A thread that waits on a local player's event (WaitForSingleObject: the event's wait server,
//   ReaderServer) serves in its place while it waits, if no other reader serves: it sleeps on the
//   same socket and timer and runs the turns itself, so that the datagram that brings a message
//   wakes the thread that reads it. The service thread sleeps meanwhile. Other waiters wait as
//   before; the serving reader's turns set their events.
// - When the serving reader's wait ends, the service thread takes over a millisecond later, unless
//   a reader serves again first (the usual case: a reader waits again as soon as it has read), so
//   that a message costs the service thread no wake-up. Meanwhile a datagram waits for the reader
//   or the hand-back, whichever comes first.
// - A thread that sends in a burst (each send begins within BurstGap of the last one's end, eight
//   in a row) runs a pass over the socket itself after every few sends, as ENet's own loop does,
//   so that the acknowledgements coming back are read where the sends are made; the service
//   thread stands aside until a quarter of a millisecond after the last send. In such a burst a
//   small guaranteed message's twin goes out with the next send's datagram, not in one of its own.
// - Whoever serves spins on the socket instead of sleeping while datagrams stream in (the last
//   three came within StreamGap of each other): waking a thread that sleeps costs the sender's
//   processor more than the spin costs this one.
// - Stop ends the readers' serving (a wait in progress goes on as a plain wait) before the
//   service thread.
//
// ENet stays in its source: the object above sees only a Transport, and compiles without ENet.
#ifndef PLATFORM_DPLAY_ENETTRANSPORT_H
#define PLATFORM_DPLAY_ENETTRANSPORT_H

#include <atomic>
#include <cstdint>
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

// Turns run by serving readers, and passes run by threads sending in a burst (test controls).
extern std::atomic<uint64_t> ReaderTurns;
extern std::atomic<uint64_t> SenderTurns;

}  // namespace dplay

#endif
