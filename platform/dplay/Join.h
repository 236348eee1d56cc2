// The join of a session, on both sides. The host's side: under load (more than a few exchanges
// a second started without one), a cookie (Cookie.h) for every Hello that does not bring its
// address's back, which costs it one MAC and nothing else; the key exchange of each joiner
// (SealWire.h), bounded in number so that a flood of hellos costs a bounded table, those that
// proved their address kept before those that did not; and the joiners it admitted, which it
// waits for until they say hello over a connection, taking a slot only once it is on its way. With
// a password the exchange is the password-authenticated one: each is one guess at the password, and
// after a few from one machine the host answers it once a second and logs every failure. The
// joiner's side: its hello, repeated until the host answers, its Finish once the answer confirmed
// the keys, and the host's sealed answer, the only one believed (a clear refusal may be a
// stranger's, and only says why should nothing better come).
//
// Threads and the lock: every call is made with the session's lock held, by a caller's thread or
// the transport's service thread. `joining` is whether the session is in its join (the joiner's
// side is live only then); `hosting` whether it hosts an open session. No clear answer the host
// sends is larger than the datagram it answers.
#ifndef PLATFORM_DPLAY_JOIN_H
#define PLATFORM_DPLAY_JOIN_H

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dplay/Cookie.h"
#include "platform/dplay/DPlayApi.h"
#include "platform/dplay/Discovery.h"
#include "platform/dplay/Roster.h"
#include "platform/dplay/Seal.h"
#include "platform/dplay/SealWire.h"
#include "platform/dplay/Settings.h"
#include "platform/dplay/Transport.h"
#include "platform/dplay/Wire.h"

namespace dplay {

// The instance as the wire carries it, which the join's keys are bound to.
sealwire::InstanceId InstanceOf(const GUID& g);
// Wipes the member keys a welcome or a member's addition carries (once they are taken).
void WipeMemberKeys(wire::Packet& p);

class Join {
 public:
  // Joins in their key exchange at once, and of those from one machine.
  static constexpr size_t MaxHandshakes = 32;
  static constexpr size_t MaxHandshakesPerAddress = 4;

  Join(const Settings& settings, Roster& roster) : settings_(settings), roster_(roster) {}
  void Attach(Transport& transport) { transport_ = &transport; }

  // ---- The host's side
  // Password exchanges from one machine answered at once; after them, one a second.
  static constexpr unsigned FreeGuesses = 3;
  static constexpr auto GuessInterval = std::chrono::seconds(1);

  // The password joiners are admitted with (empty: none), kept in wiped memory. False when no
  // memory could keep it.
  bool AdmitWith(std::string_view password);
  // How long a finished exchange waits for its joiner's connection without taking a slot.
  static constexpr auto UnconnectedFor = std::chrono::seconds(1);

  // A Hello without a cookie: it gets one, and costs nothing else.
  // `received`: the size of the datagram it came in.
  void OnBareHello(const Endpoint& from, const uint8_t* data, size_t size, size_t received,
                   bool hosting);
  // A Hello with a cookie (`size`: the datagram's); with its address's, the key exchange begins.
  void OnCookieHello(const Endpoint& from, const wire::CookieHello& h, size_t size, bool hosting,
                     const GUID& instance);
  // A joiner's Finish, by datagram.
  void OnFinish(const Endpoint& from, const uint8_t* data, size_t size, bool isHost,
                const wire::Session& session);
  // A joiner said hello over its connection as `member`: whether it was admitted at that address
  // as that member. Then it is no longer waited for.
  bool Arrived(const Endpoint& at, uint32_t member);
  // An admitted joiner's connection is up: it takes its slot now.
  void Connected(const Endpoint& at);
  // The admitted joiners whose connection is up (they count towards a full session).
  size_t Connecting() const;

  // ---- The joiner's side
  // The join of the session `instance` at `host` (of these session flags) with this password
  // begins: its hello goes out, of the password exchange when the session asks for a password
  // or the joiner gives one. False when no key exchange could be started.
  bool Begin(const Endpoint& host, const GUID& instance, DWORD flags, std::string_view password);
  // Whether the host's sealed answer came, and what it said.
  bool Answered() const { return reply_.has_value(); }
  const std::optional<wire::JoinReply>& Reply() const { return reply_; }
  // Why the join failed when no sealed answer came.
  HRESULT NoAnswer() const;
  void OnAnswer(const Endpoint& from, const uint8_t* data, size_t size, bool joining);
  void OnCookieReply(const Endpoint& from, const wire::CookieReply& r, bool joining);
  // A JoinReply datagram (`trusted`: it came sealed under the join's keys); false when dropped.
  bool OnReply(const Endpoint& from, const wire::JoinReply& r, bool trusted, bool joining);
  // The host's clear version refusal.
  void OnRefused(const Endpoint& from, bool joining);
  const Endpoint& Host() const { return host_; }
  // The password: the host's, or the one this joiner joins with (which it admits with should it
  // become the host).
  std::string_view Password() const { return password_.view(); }
  TransportPeer* hostPeer = nullptr;  // the connection to the host until its welcome
  bool welcomed = false;
  bool unmet = false;  // a member the welcome names could not be given a channel: the join fails

  // ---- Both
  // Whether an address still needs its keys: a member's, or a join admitted and not yet over.
  bool KeyedFor(const Endpoint& at, bool joining) const;
  // The hellos due again, and the exchanges and admissions that timed out; when next due.
  void Timers(Clock::time_point now, bool joining);
  std::optional<Clock::time_point> NextTimer(bool joining) const;
  // The session closes: every exchange and admission is forgotten (the caller resets the host's
  // connection).
  void Reset();

 private:
  // A join in its key exchange at the host: nothing of the session is given to it until its
  // Finish confirms, and then only what the sealed answer says.
  struct Handshaking {
    std::optional<seal::HostHandshake> handshake;
    Clock::time_point since;
    Clock::time_point until;
    std::vector<uint8_t> finish;           // the Finish that completed it, to know its repeats
    std::optional<wire::JoinReply> reply;  // the answer given then, sent again for a repeat
    bool guessTold = false;                // a failed password exchange, logged
    bool proven = false;                   // its Hello came with its address's cookie
  };
  // Guesses at the password from one machine since its last join.
  struct Guesses {
    unsigned answered = 0;  // password exchanges answered and not confirmed
    Clock::time_point last;
  };
  // A joiner admitted by the host that has not said hello yet. It takes a slot only once its
  // connection is up (`live`): until then it is one per machine and soon forgotten, so that
  // exchanges finished and never followed keep nobody out.
  struct Pending {
    uint32_t member = 0;
    Clock::time_point until;
    bool live = false;
  };

  void Send(const Endpoint& to, const wire::Packet& p);
  // A clear answer to a datagram of `received` bytes: sent only if it is no larger.
  void Answer(const Endpoint& to, const std::vector<uint8_t>& bytes, size_t received);
  // The key exchange of a Hello whose cookie was good.
  void OnHello(const Endpoint& from, const uint8_t* data, size_t size, size_t received,
               const GUID& instance, bool proven);
  // Whether this Hello from that address already started an exchange (it is a repeat).
  bool Started(const Endpoint& from, const uint8_t* data, size_t size) const;
  // The joiner's next message: its Hello (with each cookie it has) or its Finish.
  void SendStep();
  // The joiner's exchange again from its Hello, with keys of its own.
  bool Restart();
  bool GuessAllowed(uint32_t ip, Clock::time_point now);
  void GuessFailed(const Endpoint& from, const char* why);

  const Settings& settings_;
  Roster& roster_;
  Transport* transport_ = nullptr;

  // The host's.
  std::map<Endpoint, Pending> pending_;
  std::multimap<Endpoint, Handshaking> handshakes_;  // several per address: see OnHello
  std::map<uint32_t, Guesses> guesses_;              // by address
  cookie::CookieJar cookies_;
  cookie::SourceLimit cookieAnswers_{8, 4096};
  // Exchanges started without a cookie, from all sources (one bucket): beyond them the host is
  // under load, and every Hello needs its cookie.
  cookie::SourceLimit uncookied_{8, 1};

  // Both: the host's password, or the joiner's.
  seal::SecretText password_;

  // The joiner's.
  Endpoint host_;
  std::optional<wire::JoinReply> reply_;  // the host's answer, sealed: the only one believed
  bool refused_ = false;                  // a clear version refusal came (a hint only)
  bool badAnswer_ = false;  // an answer from the host's address did not confirm our keys
  std::optional<HRESULT> clearRefusal_;  // a clear refusal came (a hint only)
  std::optional<seal::JoinerHandshake> handshake_;
  std::vector<uint8_t> finish_;        // once the host's answer confirmed: sent until it replies
  Clock::time_point exchangeSince_{};  // when this exchange's Hello first went
  Clock::duration roundTrip_{};        // from then to the host's answer
  Clock::time_point finishSince_{};    // when its Finish first went
  Clock::time_point nextSend_{};
  GUID instance_{};  // what it joins, and how, to start again
  bool withPassword_ = false;
  // The host's cookies for our address: the last that answered our own Hello, and the last of
  // any other.
  std::optional<wire::Cookie> ownCookie_;
  std::optional<wire::Cookie> cookie_;
};

}  // namespace dplay

#endif
