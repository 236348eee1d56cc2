// The join of a session, on both sides (Join.h).
#include "platform/dplay/Join.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/LittleEndian.h"

namespace dplay {

namespace {

constexpr auto RepeatEvery = std::chrono::milliseconds(100);  // the joiner's hello or Finish
constexpr auto GuessMemory = std::chrono::minutes(1);  // a machine quiet this long starts anew
constexpr size_t MaxGuessers = 1024;                   // machines remembered at once

}  // namespace

sealwire::InstanceId InstanceOf(const GUID& g) {
  le::Writer w;
  w.Guid(g);
  sealwire::InstanceId id{};
  std::memcpy(id.data(), w.out.data(), id.size());
  return id;
}

void WipeMemberKeys(wire::Packet& p) {
  if (auto* w = std::get_if<wire::Welcome>(&p))
    for (wire::MemberInfo& mi : w->members) seal::Wipe(mi.keys.data(), mi.keys.size());
  if (auto* a = std::get_if<wire::MemberAdd>(&p))
    seal::Wipe(a->member.keys.data(), a->member.keys.size());
}

void Join::Send(const Endpoint& to, const wire::Packet& p) {
  transport_->SendDatagram(to, wire::Encode(p));
}

bool Join::AdmitWith(std::string_view password) {
  password_ = seal::SecretText(password);
  return !password_.Failed();
}

// ---- The host's side --------------------------------------------------------------------------

void Join::OnHello(const Endpoint& from, const uint8_t* data, size_t size, bool hosting,
                   const GUID& instance) {
  if (!hosting || password_.Failed()) {
    ++DroppedPackets;
    Send(from, wire::JoinReply{0, DPERR_NOSESSIONS, 0});
    return;
  }
  const auto now = Clock::now();
  const auto until = now + std::chrono::milliseconds(settings_.timeoutMs);
  const auto [first, last] = handshakes_.equal_range(from);
  for (auto it = first; it != last; ++it) {
    if (it->second.handshake->SameHello(data, size)) {
      // Its answer was lost, or did not confirm. The joiner repeats its hello until its own
      // time runs out, which a slow joiner passes after ours: kept while it repeats, its repeats
      // never count as another guess at the password.
      if (!it->second.reply) it->second.until = std::max(it->second.until, until);
      transport_->SendDatagram(from, it->second.handshake->Answer());
      return;
    }
  }
  // Each password exchange answered is a guess at the password: after a few from one machine,
  // the next waits, and costs the host nothing until then.
  const bool guess = data[6] == static_cast<uint8_t>(sealwire::Kind::PasswordHello);
  if (guess && !GuessAllowed(from.ip, now)) {
    ++DroppedPackets;
    return;
  }
  seal::HostHandshake::Started started =
      seal::HostHandshake::OnHello(InstanceOf(instance), password_, data, size);
  if (started.error != seal::HandshakeError::None) {
    ++DroppedPackets;
    if (started.error == seal::HandshakeError::NotForUs)
      Send(from, wire::JoinReply{0, DPERR_NOSESSIONS, 0});
    if (started.error == seal::HandshakeError::WrongExchange)  // a hint: it needs the password
      Send(from, wire::JoinReply{0, DPERR_ACCESSDENIED, 0});
    return;
  }
  if (guess) {
    Guesses& g = guesses_[from.ip];
    ++g.answered;  // a failure until its finish confirms
    g.last = now;
  }
  // Another hello from an address does not replace the first (it may be a stranger's, spoofed
  // from it): each goes on until it finishes or times out. Beyond the bounds the oldest goes,
  // so a flood of hellos costs a bounded table and no slot.
  auto oldestOf = [&](bool sameMachine) {
    auto oldest = handshakes_.end();
    for (auto it = handshakes_.begin(); it != handshakes_.end(); ++it)
      if ((!sameMachine || it->first.ip == from.ip) && !it->second.reply &&
          (oldest == handshakes_.end() || it->second.since < oldest->second.since))
        oldest = it;
    return oldest;
  };
  size_t fromHere = 0;
  for (const auto& [at, h] : handshakes_) fromHere += at.ip == from.ip && !h.reply;
  if (fromHere >= MaxHandshakesPerAddress) handshakes_.erase(oldestOf(true));
  if (handshakes_.size() >= MaxHandshakes) {
    auto oldest = oldestOf(false);
    if (oldest == handshakes_.end()) return;  // all done and waiting for their joiners
    handshakes_.erase(oldest);
  }
  Handshaking h;
  h.handshake = std::move(started.pending);
  h.since = now;
  h.until = until;
  transport_->SendDatagram(from, h.handshake->Answer());
  handshakes_.emplace(from, std::move(h));
}

void Join::OnFinish(const Endpoint& from, const uint8_t* data, size_t size, bool isHost,
                    const wire::Session& session) {
  const auto [first, last] = handshakes_.equal_range(from);
  if (!isHost || first == last) {
    ++DroppedPackets;
    return;
  }
  // A repeat of the Finish that completed a join learns the answer again.
  for (auto it = first; it != last; ++it) {
    const Handshaking& h = it->second;
    if (h.reply && h.finish.size() == size && std::equal(data, data + size, h.finish.begin())) {
      transport_->SendSealedDatagram(from, wire::Encode(*h.reply));
      return;
    }
  }
  auto done = last;
  seal::HostHandshake::Result r;
  for (auto it = first; it != last && done == last; ++it) {
    if (it->second.reply) continue;
    r = it->second.handshake->OnFinish(data, size);  // a failed one changes nothing
    if (r.error == seal::HandshakeError::None && r.channel) done = it;
    if (r.error == seal::HandshakeError::BadConfirm && it->second.handshake->WithPassword() &&
        !it->second.guessTold) {
      it->second.guessTold = true;
      GuessFailed(from, "a wrong password");
    }
  }
  if (done != last && done->second.handshake->WithPassword()) guesses_.erase(from.ip);
  if (done == last || !transport_->Key(from, std::move(*r.channel))) {
    ++DroppedPackets;
    return;
  }
  wire::JoinReply reply{0, DP_OK, 0};
  if (session.flags & (DPSESSION_JOINDISABLED | DPSESSION_NEWPLAYERSDISABLED))
    reply.result = DPERR_NONEWPLAYERS;
  else if (roster_.Full(session.maxPlayers, pending_.size()))
    reply.result = DPERR_ACCESSDENIED;  // DirectPlay's words: full, or a wrong password
  const auto until = Clock::now() + std::chrono::milliseconds(2 * settings_.timeoutMs + 500);
  if (SUCCEEDED(reply.result)) {
    reply.member = roster_.nextId++;
    pending_[from] = Pending{reply.member, until};
    roster_.Admit(from);
  }
  Handshaking& h = done->second;
  h.finish.assign(data, data + size);
  h.reply = reply;
  h.until = until;
  transport_->SendSealedDatagram(from, wire::Encode(reply));
  // The address's other exchanges were not its joiner's, or are spent.
  for (auto it = handshakes_.lower_bound(from); it != handshakes_.end() && it->first == from;)
    it = it == done ? std::next(it) : handshakes_.erase(it);
}

bool Join::GuessAllowed(uint32_t ip, Clock::time_point now) {
  auto it = guesses_.find(ip);
  if (it == guesses_.end()) {
    if (guesses_.size() >= MaxGuessers) {  // the one quiet longest is forgotten
      auto oldest = guesses_.begin();
      for (auto g = guesses_.begin(); g != guesses_.end(); ++g)
        if (g->second.last < oldest->second.last) oldest = g;
      guesses_.erase(oldest);
    }
    return true;
  }
  Guesses& g = it->second;
  if (now - g.last >= GuessMemory) g.answered = 0;
  return g.answered < FreeGuesses || now - g.last >= GuessInterval;
}

void Join::GuessFailed(const Endpoint& from, const char* why) {
  const auto it = guesses_.find(from.ip);
  const unsigned failed = it == guesses_.end() ? 1 : it->second.answered;
  std::fprintf(stderr,
               "DirectPlay: a join of the session with a password from %s failed (%s); %u "
               "from that machine since its last join%s.\n",
               EndpointText(from).c_str(), why, failed,
               failed >= FreeGuesses ? ": it is answered once a second" : "");
}

bool Join::Arrived(const Endpoint& at, uint32_t member) {
  auto pend = pending_.find(at);
  if (pend == pending_.end() || pend->second.member != member) return false;
  pending_.erase(pend);
  return true;
}

// ---- The joiner's side ------------------------------------------------------------------------

bool Join::Begin(const Endpoint& host, const GUID& instance, DWORD flags,
                 std::string_view password) {
  host_ = host;
  reply_.reset();
  refused_ = false;
  // The password goes only into the password exchange: a joiner with another one cannot confirm
  // its keys, and its hello and the answer let nobody test a guess offline. Should this member
  // become the host, it admits joiners with the same password.
  if (AdmitWith(password)) {
    const bool withPassword = (flags & DPSESSION_PASSWORDREQUIRED) || !password_.empty();
    handshake_ = withPassword
                     ? seal::JoinerHandshake::StartWithPassword(InstanceOf(instance), password)
                     : seal::JoinerHandshake::Start(InstanceOf(instance));
  }
  if (!handshake_) return false;
  roster_.Admit(host_);
  transport_->SendDatagram(host_, handshake_->Hello());
  nextSend_ = Clock::now() + RepeatEvery;
  transport_->Wake();
  return true;
}

HRESULT Join::NoAnswer() const {
  return badAnswer_      ? DPERR_ACCESSDENIED
         : refused_      ? DPERR_NOCONNECTION
         : clearRefusal_ ? *clearRefusal_
                         : DPERR_TIMEOUT;
}

void Join::OnAnswer(const Endpoint& from, const uint8_t* data, size_t size, bool joining) {
  if (!joining || from != host_ || !handshake_ || reply_) {
    ++DroppedPackets;
    return;
  }
  seal::JoinerHandshake::Result r = handshake_->OnAnswer(data, size);
  if (r.error != seal::HandshakeError::None || !r.channel) {
    ++DroppedPackets;
    // The host's keys differ from ours: the password (unless a stranger sent it; the join goes
    // on either way, and this is what it says if nothing better comes).
    if (r.error == seal::HandshakeError::BadConfirm) badAnswer_ = true;
    if (r.error == seal::HandshakeError::OtherVersion) refused_ = true;
    return;
  }
  if (!transport_->Key(host_, std::move(*r.channel))) return;
  finish_ = std::move(r.finish);
  transport_->SendDatagram(host_, finish_);
  nextSend_ = Clock::now() + RepeatEvery;
}

bool Join::OnReply(const Endpoint& from, const wire::JoinReply& r, bool trusted, bool joining) {
  if (!joining || from != host_ || reply_) return false;
  // Only the answer sealed under the join's keys is the host's; a clear one may be anyone's,
  // so it cannot end the join, but says why should nothing better come.
  if (!trusted) {
    if (FAILED(r.result)) clearRefusal_ = r.result;
    return false;
  }
  reply_ = r;
  return true;
}

void Join::OnRefused(const Endpoint& from, bool joining) {
  if (joining && from == host_) refused_ = true;
}

// ---- Both -------------------------------------------------------------------------------------

bool Join::KeyedFor(const Endpoint& at, bool joining) const {
  if (pending_.count(at)) return true;
  if (joining && at == host_) return true;
  return roster_.HasMemberAt(at);
}

void Join::Timers(Clock::time_point now, bool joining) {
  if (joining && !reply_ && handshake_ && now >= nextSend_) {
    transport_->SendDatagram(host_, finish_.empty() ? handshake_->Hello() : finish_);
    nextSend_ = now + RepeatEvery;
  }
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now > it->second.until) {
      const Endpoint at = it->first;
      roster_.Forget(at);
      it = pending_.erase(it);
      if (!KeyedFor(at, joining)) transport_->Unkey(at);
    } else {
      ++it;
    }
  }
  for (auto it = handshakes_.begin(); it != handshakes_.end();) {
    if (now > it->second.until) {
      const Endpoint at = it->first;
      const Handshaking& h = it->second;
      if (!h.reply && h.handshake->WithPassword() && !h.guessTold)
        GuessFailed(at, "no confirmation came");  // a joiner can tell a wrong guess itself
      it = handshakes_.erase(it);
      if (!KeyedFor(at, joining)) transport_->Unkey(at);
    } else {
      ++it;
    }
  }
}

std::optional<Clock::time_point> Join::NextTimer(bool joining) const {
  std::optional<Clock::time_point> next;
  auto take = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  if (joining && !reply_) take(nextSend_);
  for (const auto& [at, pend] : pending_) take(pend.until + std::chrono::milliseconds(1));
  for (const auto& [at, h] : handshakes_) take(h.until + std::chrono::milliseconds(1));
  return next;
}

void Join::Reset() {
  hostPeer = nullptr;
  welcomed = false;
  unmet = false;
  pending_.clear();
  handshakes_.clear();
  guesses_.clear();
  password_ = {};
  handshake_.reset();
  finish_.clear();
  badAnswer_ = false;
  clearRefusal_.reset();
  reply_.reset();
  refused_ = false;
}

}  // namespace dplay
