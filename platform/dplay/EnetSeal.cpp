// The seal in ENet's paths (EnetTransport.h): what arrives opened in the intercept under its
// sender's keys or dropped, what ENet sends sealed in its checksum callback, and the keys by
// address.
#include <cstring>

#include "platform/dplay/EnetHost.h"
#include "platform/dplay/Wire.h"

namespace dplay {

namespace {

// The first byte of a sealed payload: whose datagram it carries.
constexpr uint8_t ForEnet = 0;
constexpr uint8_t ForSession = 1;

// ENet's header: the peer id (with flags) and, when flagged, the sent time.
size_t EnetHeaderSize(const uint8_t* datagram) {
  const auto peerId = static_cast<uint16_t>((datagram[0] << 8) | datagram[1]);
  return (peerId & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader) : 2;
}
constexpr size_t ChecksumSize = sizeof(enet_uint32);

}  // namespace

int EnetTransport::Intercept(ENetHost* host, ENetEvent*) {
  EnetTransport* self = tInEnet;
  if (!self) return 1;
  self->lock_.AssertHeld();  // ENet calls it inside a turn's enet_host_service
  const Endpoint from = FromEnet(host->receivedAddress);
  if (!self->Seals()) {
    if (wire::HasMagic(host->receivedData, host->receivedDataLength)) {
      self->events_.OnDatagram(from, host->receivedData, host->receivedDataLength, true);
      return 1;
    }
    if (self->events_.Admits(from)) {
      self->Heard(from);
      return 0;
    }
    ++DroppedPackets;  // ENet traffic from an address that is no member: never reaches ENet
    return 1;
  }
  const sealwire::Header h = sealwire::ReadHeader(host->receivedData, host->receivedDataLength);
  if (h.error == sealwire::ParseError::None && h.version == sealwire::Version &&
      h.kind == static_cast<uint8_t>(sealwire::Kind::Sealed))
    return self->Opened(host, from);
  if (wire::HasMagic(host->receivedData, host->receivedDataLength)) {
    self->events_.OnDatagram(from, host->receivedData, host->receivedDataLength, false);
    return 1;
  }
  ++DroppedPackets;  // clear ENet traffic: nobody's that may reach ENet
  return 1;
}

// A sealed datagram: opened under its sender's keys, or dropped. It opens ChecksumSize bytes into
// plain_, so that ENet's header can move back over them and leave room for the checksum field.
int EnetTransport::Opened(ENetHost* host, const Endpoint& from) {
  auto k = keyed_.find(from);
  uint8_t* const opened = plain_.data() + ChecksumSize;
  size_t size = 0;
  if (k == keyed_.end() ||
      k->second.channel.Open(host->receivedData, host->receivedDataLength, opened,
                             plain_.size() - ChecksumSize, size) != seal::OpenResult::Opened ||
      size == 0) {
    ++DroppedPackets;
    return 1;
  }
  Heard(from);
  if (!k->second.heard) {
    k->second.heard = true;
    events_.OnKeyHeard(from);
  }
  if (opened[0] == ForSession) {
    events_.OnDatagram(from, opened + 1, size - 1, true);
    return 1;
  }
  if (opened[0] != ForEnet || size < 3) {
    ++DroppedPackets;
    return 1;
  }
  uint8_t* const enet = opened + 1;
  const size_t header = EnetHeaderSize(enet);
  if (size - 1 < header) {
    ++DroppedPackets;
    return 1;
  }
  uint8_t* const datagram = plain_.data() + 1;
  std::memmove(datagram, enet, header);
  std::memset(datagram + header, 0, ChecksumSize);  // what SealOutgoing says of it
  host->receivedData = datagram;
  host->receivedDataLength = size - 1 + ChecksumSize;
  return 0;
}

// ENet asks this of every datagram it sends, with the checksum field (the last bytes of the
// first piece) holding the connection id, just before its socket send of host->buffers; and of
// every datagram it receives, whose field the intercept has zeroed.
enet_uint32 EnetTransport::SealOutgoing(const ENetBuffer* buffers, size_t count) {
  EnetTransport* self = tInEnet;
  if (!self) return 0;
  self->lock_.AssertHeld();  // ENet calls it inside a service or a flush
  if (buffers == self->host_->buffers) self->SealEnetDatagram(count);
  return 0;
}

void EnetTransport::SealEnetDatagram(size_t count) {
  ENetHost* host = host_;
  ENetPeer* peer =
      count && host->buffers[0].dataLength >= ChecksumSize ? PeerOf(host->buffers, count) : nullptr;
  size_t n = 0;
  if (peer) {
    uint8_t* out = outgoing_.data();
    const uint8_t* const end = outgoing_.data() + outgoing_.size();
    *out++ = ForEnet;
    bool fits = true;
    for (size_t i = 0; i < count && fits; ++i) {
      const size_t len = host->buffers[i].dataLength - (i == 0 ? ChecksumSize : 0);
      fits = len <= static_cast<size_t>(end - out);
      if (fits) std::memcpy(out, host->buffers[i].data, len);
      out += fits ? len : 0;
    }
    if (fits)
      n = SealFor(FromEnet(peer->address), outgoing_.data(),
                  static_cast<size_t>(out - outgoing_.data()));
  }
  if (!n) ++DroppedPackets;
  // ENet sends what host->buffers holds once this returns: the sealed copy, or nothing at all.
  host->buffers[0].data = sealed_.data();
  host->buffers[0].dataLength = n;
  host->bufferCount = 1;
}

ENetPeer* EnetTransport::PeerOf(const ENetBuffer* buffers, size_t count) const {
  enet_uint32 id = 0;
  std::memcpy(&id,
              static_cast<const uint8_t*>(buffers[0].data) + buffers[0].dataLength - ChecksumSize,
              ChecksumSize);
  bool connecting = false;
  if (id == 0 && count > 1 && buffers[1].dataLength >= sizeof(ENetProtocolConnect)) {
    // Before the other end has answered, the field holds 0: the connect command carries the id.
    const auto* command = static_cast<const ENetProtocol*>(buffers[1].data);
    if ((command->header.command & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_CONNECT) {
      id = command->connect.connectID;
      connecting = true;
    }
  }
  // Ids are random, but one may come twice (chosen by the other end): the connection that is up
  // keeps its own, and one still connecting under a taken id gets nothing out.
  ENetPeer* found = nullptr;
  int matches = 0;
  for (size_t i = 0; i < host_->peerCount; ++i) {
    ENetPeer* p = &host_->peers[i];
    if (p->state == ENET_PEER_STATE_DISCONNECTED || p->connectID != id) continue;
    if (connecting && p->state != ENET_PEER_STATE_CONNECTING) continue;
    if (p->state == ENET_PEER_STATE_CONNECTED) return p;
    found = p;
    ++matches;
  }
  return matches == 1 ? found : nullptr;
}

bool EnetTransport::SharesConnectId(const ENetPeer* peer) const {
  for (size_t i = 0; i < host_->peerCount; ++i) {
    const ENetPeer* p = &host_->peers[i];
    if (p != peer && p->state != ENET_PEER_STATE_DISCONNECTED && p->connectID == peer->connectID)
      return true;
  }
  return false;
}

bool EnetTransport::Key(const Endpoint& at, seal::Channel channel) {
  if (!Seals()) return true;
  auto known = keyed_.find(at);
  if (known != keyed_.end()) {
    known->second.channel = std::move(channel);
    known->second.heard = false;  // new keys: their first datagram is news again
    return true;
  }
  keyed_.emplace(at, Keyed{std::move(channel), false});
  return true;
}

// Without keys nothing more can go to the address, nor come from it: its connection (one still
// leaving, say) ends here instead of sending what could never be sealed.
void EnetTransport::Unkey(const Endpoint& at) {
  if (!keyed_.erase(at)) return;
  for (size_t i = 0; i < host_->peerCount; ++i) {
    ENetPeer* peer = &host_->peers[i];
    if (peer->state != ENET_PEER_STATE_DISCONNECTED && FromEnet(peer->address) == at) {
      Forget(peer);
      enet_peer_reset(peer);
    }
  }
}

void EnetTransport::UnkeyAll() {
  while (!keyed_.empty()) {
    const Endpoint at = keyed_.begin()->first;  // not the key that Unkey erases
    Unkey(at);
  }
}

size_t EnetTransport::SealFor(const Endpoint& to, const uint8_t* plain, size_t size) {
  auto k = keyed_.find(to);
  if (k == keyed_.end()) return 0;
  return k->second.channel.Seal(plain, size, sealed_.data(), sealed_.size());
}

void EnetTransport::SealTo(const Endpoint& to, const uint8_t* plain, size_t size) {
  const size_t n = SealFor(to, plain, size);
  if (!n) return;  // no keys, too big, or the counters are used up: nothing goes unsealed
  ENetAddress a = ToEnet(to);
  ENetBuffer b;
  b.data = sealed_.data();
  b.dataLength = n;
  enet_socket_send(host_->socket, &a, &b, 1);
}

void EnetTransport::SendSealedDatagram(const Endpoint& to, std::vector<uint8_t> bytes) {
  if (!Seals()) {
    SendDatagram(to, std::move(bytes));
    return;
  }
  bytes.insert(bytes.begin(), ForSession);
  SealTo(to, bytes.data(), bytes.size());
}

}  // namespace dplay
