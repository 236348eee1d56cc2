// The roster of a session: its members (the other machines, each with its connection and the
// runs of guaranteed messages to and from it), its players, who hosts, the ids the host hands
// out, and the addresses whose packets may reach the connection layer at all. It decides who
// takes over when the host goes: every member left picks the same one, the lowest id. It does no
// I/O: the session acts on what it says.
//
// Threads and the lock: every call is made with the session's lock held.
#ifndef PLATFORM_DPLAY_ROSTER_H
#define PLATFORM_DPLAY_ROSTER_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dplay/DPlayApi.h"
#include "platform/dplay/Discovery.h"
#include "platform/dplay/Runs.h"
#include "platform/dplay/Transport.h"
#include "platform/dplay/Wire.h"

namespace dplay {

struct Member {
  uint32_t id = 0;
  Endpoint at;
  TransportPeer* peer = nullptr;
  bool connected = false;           // the connection is up and we know whose it is
  delivery::SendRun sendRun;        // our guaranteed messages to it
  delivery::ReceiveRun receiveRun;  // its guaranteed messages to us
};

struct Player {
  DPID id = 0;
  uint32_t owner = 0;
  DWORD flags = 0;
  std::string name;
  std::vector<uint8_t> data;
  HANDLE event = nullptr;  // local players only
};

class Roster {
 public:
  // The first id of a session's range; each session's range differs (see Host).
  static constexpr DWORD FirstId = 0x100;

  uint32_t self = 0;
  uint32_t host = 0;
  uint32_t nextId = 0;                 // the next id the host hands out
  std::map<uint32_t, Member> members;  // the others
  std::map<DPID, Player> players;

  // This machine hosts a new session: its ids start at a random place of the range.
  void Host(uint32_t random);

  static bool Reachable(const Member& m) { return m.peer != nullptr; }
  Member* MemberOf(TransportPeer* peer);
  Member* Find(uint32_t id);
  bool HasMemberAt(const Endpoint& at) const;
  // Whether every member's connection is up and known.
  bool AllConnected() const;
  // Whether no player may be added to a session of `maxPlayers` (0: no limit of its own).
  bool PlayersFull(DWORD maxPlayers) const;
  // Whether no joiner may be admitted: the players, or the members with `pending` joiners
  // admitted and not yet arrived, fill `maxPlayers`.
  bool Full(DWORD maxPlayers, size_t pending) const;

  // A member leaves the roster with its players, which come back in the order of their ids.
  struct Departure {
    Member member;
    std::vector<Player> players;
  };
  Departure Remove(std::map<uint32_t, Member>::iterator member);
  // The host went: who hosts now, the same on every member (the lowest id of those left).
  uint32_t Successor() const;

  // The admissions: the addresses whose packets may reach the connection layer.
  bool Admits(const Endpoint& at) const { return allowed_.count(at) != 0; }
  void Admit(const Endpoint& at) { allowed_.insert(at); }
  void Forget(const Endpoint& at) { allowed_.erase(at); }

  void Clear();

 private:
  std::set<Endpoint> allowed_;
};

}  // namespace dplay

#endif
