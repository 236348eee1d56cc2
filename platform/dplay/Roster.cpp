// The roster of a session (Roster.h).
#include "platform/dplay/Roster.h"

#include <algorithm>

namespace dplay {

void Roster::Host(uint32_t random) {
  // Only the low 16 bits of `random` count: 0x12345 gives 0x100 + 0x2345 * 0x100 = 0x234600 for
  // this machine, and 0x234601 for the next id.
  nextId = FirstId + (random & 0xFFFF) * 0x100;  // ids of different sessions differ
  self = nextId++;
  host = self;
}

Member* Roster::MemberOf(TransportPeer* peer) {
  for (auto& [id, m] : members)
    if (m.peer == peer) return &m;
  return nullptr;
}

Member* Roster::Find(uint32_t id) {
  auto it = members.find(id);
  return it == members.end() ? nullptr : &it->second;
}

bool Roster::HasMemberAt(const Endpoint& at) const {
  for (const auto& [id, m] : members)
    if (m.at == at) return true;
  return false;
}

bool Roster::AllConnected() const {
  for (const auto& [id, m] : members)
    if (!m.connected) return false;
  return true;
}

bool Roster::PlayersFull(DWORD maxPlayers) const {
  return (maxPlayers && players.size() >= maxPlayers) || players.size() >= wire::MaxPlayers;
}

bool Roster::Full(DWORD maxPlayers, size_t pending) const {
  if (!maxPlayers) return false;
  // `members` leaves this machine out, hence the 1. With a limit of 4, two members and one pending
  // joiner make 2 + 1 + 1 = 4, which is full even if fewer players exist yet.
  return std::max(players.size(), members.size() + 1 + pending) >= maxPlayers;
}

Roster::Departure Roster::Remove(std::map<uint32_t, Member>::iterator member) {
  // Copied first, because the erase below ends the iterator and the loop still needs the id.
  Departure d{member->second, {}};
  allowed_.erase(d.member.at);
  members.erase(member);
  for (auto p = players.begin(); p != players.end();) {
    if (p->second.owner != d.member.id) {
      ++p;
      continue;
    }
    d.players.push_back(std::move(p->second));
    p = players.erase(p);
  }
  return d;
}

uint32_t Roster::Successor() const {
  // Starts from our own id, which `members` lacks. The departed host must already be removed, or
  // its id could win.
  uint32_t next = self;
  for (const auto& [id, m] : members) next = std::min(next, id);
  return next;
}

void Roster::Clear() {
  members.clear();
  players.clear();
  allowed_.clear();
}

}  // namespace dplay
