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
// A Finish unanswered this long, or for twice the exchange's own round trip if that is longer,
// and the joiner's exchange starts again.
constexpr auto RestartAfter = std::chrono::milliseconds(300);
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

void Join::Answer(const Endpoint& to, const std::vector<uint8_t>& bytes, size_t received) {
  if (bytes.size() > received) {
    ++DroppedPackets;  // no one makes us send more than it sent
    return;
  }
  transport_->SendDatagram(to, bytes);
}

bool Join::AdmitWith(std::string_view password) {
  password_ = seal::SecretText(password);
  return !password_.Failed();
}

// ---- The host's side --------------------------------------------------------------------------

// No exchange, no state, no slot for a Hello that does not come back with its address's cookie:
// one MAC, and an answer smaller than the Hello (none beyond a rate per source).
void Join::OnBareHello(const Endpoint& from, const uint8_t* data, size_t size, size_t received,
                       bool hosting) {
  ++DroppedPackets;
  if (!hosting || password_.Failed()) {
    Answer(from, wire::Encode(wire::JoinReply{0, DPERR_NOSESSIONS, 0}), received);
    return;
  }
  const auto now = Clock::now();
  std::array<uint8_t, 16> echo{};
  if (size < echo.size() || received < wire::CookieReplySize || !cookieAnswers_.Allow(from.ip, now))
    return;
  std::memcpy(echo.data(), data + size - echo.size(), echo.size());
  Answer(
      from,
      wire::Encode(wire::PaddedCookieReply(echo, cookies_.Make(from.ip, from.port, now), received)),
      received);
}

void Join::OnCookieHello(const Endpoint& from, const wire::CookieHello& h, size_t size,
                         bool hosting, const GUID& instance) {
  const sealwire::Header head = sealwire::ReadHeader(h.exchange.data(), h.exchange.size());
  if (head.error != sealwire::ParseError::None ||
      (head.kind != static_cast<uint8_t>(sealwire::Kind::Hello) &&
       head.kind != static_cast<uint8_t>(sealwire::Kind::PasswordHello))) {
    ++DroppedPackets;
    return;
  }
  if (!hosting || password_.Failed()) {
    ++DroppedPackets;
    Answer(from, wire::Encode(wire::JoinReply{0, DPERR_NOSESSIONS, 0}), size);
    return;
  }
  // Without its address's cookie (none yet, or an old one), the exchange starts only while the
  // host is not under load: a few such a second, the Hello's repeats aside. Beyond them it gets a
  // cookie and costs nothing more; so a join takes one round trip less where nobody floods.
  const auto now = Clock::now();
  const bool proven = cookies_.Valid(from.ip, from.port, h.cookie, now);
  if (!proven && !Started(from, h.exchange.data(), h.exchange.size()) &&
      !uncookied_.Allow(0, now)) {
    OnBareHello(from, h.exchange.data(), h.exchange.size(), size, hosting);
    return;
  }
  OnHello(from, h.exchange.data(), h.exchange.size(), size, instance, proven);
}

bool Join::Started(const Endpoint& from, const uint8_t* data, size_t size) const {
  const auto [first, last] = handshakes_.equal_range(from);
  for (auto it = first; it != last; ++it)
    if (it->second.handshake->SameHello(data, size)) return true;
  return false;
}

void Join::OnHello(const Endpoint& from, const uint8_t* data, size_t size, size_t received,
                   const GUID& instance, bool proven) {
  const auto now = Clock::now();
  const auto until = now + std::chrono::milliseconds(settings_.timeoutMs);
  const auto [first, last] = handshakes_.equal_range(from);
  for (auto it = first; it != last; ++it) {
    if (it->second.handshake->SameHello(data, size)) {
      // Its answer was lost, or did not confirm. The joiner repeats its hello until its own
      // time runs out, which a slow joiner passes after ours: kept while it repeats, its repeats
      // never count as another guess at the password.
      if (!it->second.reply) it->second.until = std::max(it->second.until, until);
      Answer(from, it->second.handshake->Answer(), received);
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
      Answer(from, wire::Encode(wire::JoinReply{0, DPERR_NOSESSIONS, 0}), received);
    if (started.error == seal::HandshakeError::WrongExchange)  // a hint: it needs the password
      Answer(from, wire::Encode(wire::JoinReply{0, DPERR_ACCESSDENIED, 0}), received);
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
  // Those that came without a cookie go before those that proved their address.
  auto oldestOf = [&](bool sameMachine) {
    auto oldest = handshakes_.end();
    for (auto it = handshakes_.begin(); it != handshakes_.end(); ++it) {
      if ((sameMachine && it->first.ip != from.ip) || it->second.reply) continue;
      const auto key = std::make_pair(it->second.proven, it->second.since);
      if (oldest == handshakes_.end() ||
          key < std::make_pair(oldest->second.proven, oldest->second.since))
        oldest = it;
    }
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
  h.proven = proven;
  h.since = now;
  h.until = until;
  Answer(from, h.handshake->Answer(), received);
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
  else if (roster_.Full(session.maxPlayers, Connecting()))
    reply.result = DPERR_ACCESSDENIED;  // DirectPlay's words: full, or a wrong password
  const auto until = Clock::now() + UnconnectedFor;
  if (SUCCEEDED(reply.result)) {
    // One machine has one finished exchange waiting for its connection: a newer one replaces it.
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->first.ip != from.ip || it->first == from || it->second.live) {
        ++it;
        continue;
      }
      const Endpoint at = it->first;
      it = pending_.erase(it);
      roster_.Forget(at);
      handshakes_.erase(at);
      if (!KeyedFor(at, false)) transport_->Unkey(at);
    }
    reply.member = roster_.nextId++;
    pending_[from] = Pending{reply.member, until, false};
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

// It has the time of a join to say hello now.
void Join::Connected(const Endpoint& at) {
  auto pend = pending_.find(at);
  if (pend == pending_.end()) return;
  pend->second.live = true;
  pend->second.until = Clock::now() + std::chrono::milliseconds(2 * settings_.timeoutMs + 500);
}

size_t Join::Connecting() const {
  size_t n = 0;
  for (const auto& [at, pend] : pending_) n += pend.live;
  return n;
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
  instance_ = instance;
  withPassword_ = (flags & DPSESSION_PASSWORDREQUIRED) || !password.empty();
  if (!AdmitWith(password) || !Restart()) return false;
  roster_.Admit(host_);
  SendStep();
  transport_->Wake();
  return true;
}

bool Join::Restart() {
  auto again = withPassword_ ? seal::JoinerHandshake::StartWithPassword(InstanceOf(instance_),
                                                                        password_.view())
                             : seal::JoinerHandshake::Start(InstanceOf(instance_));
  if (!again) return false;
  handshake_ = std::move(again);
  finish_.clear();
  exchangeSince_ = Clock::now();
  return true;
}

void Join::SendStep() {
  nextSend_ = Clock::now() + RepeatEvery;
  if (!finish_.empty()) {
    transport_->SendDatagram(host_, finish_);
    return;
  }
  // Before it has a cookie, its Hello goes padded as every later one does: the cookie reply
  // is then as large as what the joiner sends back in answer to it.
  if (!ownCookie_ && !cookie_) {
    Send(host_, wire::PaddedCookieHello(wire::Cookie{}, handshake_->Hello()));
    return;
  }
  auto send = [&](const wire::Cookie& c) {
    Send(host_, wire::PaddedCookieHello(c, handshake_->Hello()));
  };
  if (ownCookie_) send(*ownCookie_);
  if (cookie_ && cookie_ != ownCookie_) send(*cookie_);
}

// Any cookie the host sends to our address is ours: it covers the address, not the Hello. One
// that answers our own Hello is kept apart, so that made-up ones in the host's name cannot
// crowd it out; one that answers a Hello a stranger sent in our name is just as good (and may
// be all we get, should the stranger spend our address's share of the host's answers).
void Join::OnCookieReply(const Endpoint& from, const wire::CookieReply& r, bool joining) {
  if (!joining || from != host_ || reply_ || !handshake_ || !finish_.empty()) {
    ++DroppedPackets;
    return;
  }
  const std::vector<uint8_t>& hello = handshake_->Hello();
  const bool ours = hello.size() >= r.echo.size() &&
                    std::equal(r.echo.begin(), r.echo.end(),
                               hello.end() - static_cast<std::ptrdiff_t>(r.echo.size()));
  const bool first = !ownCookie_ && !cookie_;
  (ours ? ownCookie_ : cookie_) = r.cookie;
  // The first goes back at once; later ones (a stranger's among them) wait for our own pace.
  if (first) SendStep();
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
  const auto now = Clock::now();
  roundTrip_ = now - exchangeSince_;  // the cookie's trip too, should it have taken one
  finishSince_ = now;
  SendStep();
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
    // The host forgot our exchange (others pushed it out, say): a new one, until the join's time
    // is up.
    if (!finish_.empty() &&
        now - finishSince_ > std::max<Clock::duration>(RestartAfter, 2 * roundTrip_) && Restart())
      transport_->Unkey(host_);
    SendStep();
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
  ownCookie_.reset();
  cookie_.reset();
  badAnswer_ = false;
  clearRefusal_.reset();
  reply_.reset();
  refused_ = false;
}

}  // namespace dplay
