// The system messages (SysMsg.h): their sizes and their building into a caller's buffer.
#include "platform/dplay/SysMsg.h"

#include <cstring>

namespace dplay {
namespace {

// Lays a queued message out as one flat block: a fixed record chosen by type, then its strings and
// data packed behind it, with the record's pointers aimed into that same block. The caller sizes
// its buffer with SystemMessageSize and has BuildSystemMessage fill it; both take the record's
// size from RecordSize, so they agree on where the tail begins. The tail is added up in one and
// written in the other, so a field that joins the tail has to be handled in both.
size_t RecordSize(DWORD type) {
  switch (type) {
    case DPSYS_CREATEPLAYERORGROUP:
      return sizeof(DPMSG_CREATEPLAYERORGROUP);
    case DPSYS_DESTROYPLAYERORGROUP:
      return sizeof(DPMSG_DESTROYPLAYERORGROUP);
    case DPSYS_SENDCOMPLETE:
      return sizeof(DPMSG_SENDCOMPLETE);
    default:
      return sizeof(DPMSG_GENERIC);
  }
}

bool HasName(const SystemMessage& m) {
  return m.type == DPSYS_CREATEPLAYERORGROUP || m.type == DPSYS_DESTROYPLAYERORGROUP;
}

// Places the strings and the data after the record; null pointers for what is absent.
struct Tail {
  uint8_t* base;
  size_t at;
  // An empty string takes no space and gives null, just as the size count skips it; "Ann" takes 4
  // bytes with its terminator.
  char* Text(const std::string& s) {
    if (s.empty()) return nullptr;
    char* p = reinterpret_cast<char*>(base + at);
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    at += s.size() + 1;
    return p;
  }
  void* Bytes(const std::vector<uint8_t>& b) {
    if (b.empty()) return nullptr;
    void* p = base + at;
    std::memcpy(p, b.data(), b.size());
    at += b.size();
    return p;
  }
};

}  // namespace

size_t SystemMessageSize(const SystemMessage& m) {
  size_t n = RecordSize(m.type);
  // For other types any names or data set in the message are ignored, here and in the building.
  if (HasName(m)) {
    if (!m.shortName.empty()) n += m.shortName.size() + 1;
    if (!m.longName.empty()) n += m.longName.size() + 1;
    n += m.data.size();
  }
  return n;
}

void BuildSystemMessage(const SystemMessage& m, uint8_t* out) {
  const size_t record = RecordSize(m.type);
  std::memset(out, 0, record);
  Tail tail{out, record};
  if (m.type == DPSYS_CREATEPLAYERORGROUP) {
    // Filled as a local and copied at the end, so `out` need not be aligned for the record. The
    // pointers are addresses inside `out`: a block copied elsewhere would still point into the
    // first buffer.
    DPMSG_CREATEPLAYERORGROUP msg{};
    msg.dwType = m.type;
    msg.dwPlayerType = m.playerType;
    msg.dpId = m.player;
    msg.dwCurrentPlayers = m.currentPlayers;
    msg.dpnName.dwSize = sizeof(DPNAME);
    msg.dpnName.lpszShortNameA = tail.Text(m.shortName);
    msg.dpnName.lpszLongNameA = tail.Text(m.longName);
    msg.lpData = tail.Bytes(m.data);
    msg.dwDataSize = static_cast<DWORD>(m.data.size());
    msg.dwFlags = m.flags;
    std::memcpy(out, &msg, sizeof msg);
  } else if (m.type == DPSYS_DESTROYPLAYERORGROUP) {
    DPMSG_DESTROYPLAYERORGROUP msg{};
    msg.dwType = m.type;
    msg.dwPlayerType = m.playerType;
    msg.dpId = m.player;
    msg.dpnName.dwSize = sizeof(DPNAME);
    msg.dpnName.lpszShortNameA = tail.Text(m.shortName);
    msg.dpnName.lpszLongNameA = tail.Text(m.longName);
    msg.lpRemoteData = tail.Bytes(m.data);
    msg.dwRemoteDataSize = static_cast<DWORD>(m.data.size());
    msg.dwFlags = m.flags;
    std::memcpy(out, &msg, sizeof msg);
  } else if (m.type == DPSYS_SENDCOMPLETE) {
    DPMSG_SENDCOMPLETE msg = m.complete;
    msg.dwType = m.type;
    std::memcpy(out, &msg, sizeof msg);
  } else {
    DPMSG_GENERIC msg{m.type};
    std::memcpy(out, &msg, sizeof msg);
  }
}

}  // namespace dplay
