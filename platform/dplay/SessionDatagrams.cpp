// The session's clear datagrams (Session.h), as the transports hand them over: searches and their
// answers, the cookie round and the key exchange of a join, the host's answer to one, refusals.
// Nothing here needs a connection; session packets come over one only (Session.cpp).
#include "platform/dplay/Session.h"

namespace dplay {

void Session::OnDatagram(const Endpoint& from, const uint8_t* data, size_t size, bool trusted) {
  const sealwire::Header head = sealwire::ReadHeader(data, size);
  if (head.error == sealwire::ParseError::None && sealwire::IsHandshake(head.kind)) {
    OnHandshake(from, data, size, head.kind);
    return;
  }
  const wire::Parsed parsed = wire::Decode(data, size);
  if (!parsed.packet) {
    ++DroppedPackets;
    // A join from another version learns why it gets no answer.
    if (parsed.error == wire::ParseError::OtherVersion && size >= wire::HeaderSize &&
        (data[6] == static_cast<uint8_t>(wire::Kind::JoinRequest) ||
         data[6] == static_cast<uint8_t>(wire::Kind::CookieHello) ||
         sealwire::IsHandshake(data[6])) &&
        isHost_) {
      // No larger than what it answers: a shorter datagram gets nothing.
      const auto refusal = wire::Encode(wire::Refused{parsed.version});
      if (refusal.size() <= size) transport_->SendDatagram(from, refusal);
    }
    return;
  }
  const wire::Packet& p = *parsed.packet;
  if (auto* r = std::get_if<wire::EnumRequest>(&p)) {
    if (!Hosting()) return;
    if (!(r->application == GUID_NULL) && !(r->application == session_.application)) return;
    // Never larger than the request, and only so often to one address: nobody can aim a stream
    // of our answers at another's.
    const auto answer = wire::Encode(wire::EnumReply{r->nonce, Public()});
    if (answer.size() > size || !searchAnswers_.Allow(from.ip, Clock::now())) {
      ++DroppedPackets;
      return;
    }
    transport_->SendDatagram(from, answer);
  } else if (auto* r = std::get_if<wire::EnumReply>(&p)) {
    if (!search_.Heard(*r, size, from, Clock::now())) ++DroppedPackets;
  } else if (auto* c = std::get_if<wire::CookieReply>(&p)) {
    join_.OnCookieReply(from, *c, Joining());
  } else if (auto* h = std::get_if<wire::CookieHello>(&p)) {
    join_.OnCookieHello(from, *h, size, Hosting(), session_.instance);
  } else if (auto* r = std::get_if<wire::JoinReply>(&p)) {
    if (!join_.OnReply(from, *r, trusted, Joining())) ++DroppedPackets;
  } else if (std::get_if<wire::Refused>(&p)) {
    join_.OnRefused(from, Joining());
  } else {
    ++DroppedPackets;  // session packets come over a connection only; joins by the key exchange
  }
}

void Session::OnHandshake(const Endpoint& from, const uint8_t* data, size_t size, uint8_t kind) {
  switch (static_cast<sealwire::Kind>(kind)) {
    case sealwire::Kind::Hello:
    case sealwire::Kind::PasswordHello:
      join_.OnBareHello(from, data, size, size, Hosting());  // a cookie first
      break;
    case sealwire::Kind::Finish:
    case sealwire::Kind::PasswordFinish:
      join_.OnFinish(from, data, size, isHost_, session_);
      break;
    default:
      join_.OnAnswer(from, data, size, Joining());
      break;
  }
}

}  // namespace dplay
