// The session a DirectPlay object takes part in: its members and players, the join's handshake
// (the same over both transports), host migration, departures and the system messages, the
// receive queue, the asynchronous sends' completions, and the search's requests and what they
// heard. It does no I/O of its own: it talks only to the Transport it is given, and hears from it
// what came and from whom (TransportEvents).
//
// Threads and the lock: the session owns the one lock (Lock) that guards its state and its
// transport, the object above it included. Every call below is made with that lock held, by a
// caller's thread or by the transport's threads (the events), unless it says otherwise; none
// calls the application. Changed() is notified when a transport's turn ends, so that a caller
// waiting (with the lock) for what a packet changes looks again. The receive queue has a lock of
// its own, taken inside the session's lock or alone (by Receive), so that a reader never waits
// for a service turn's system calls.
#ifndef PLATFORM_DPLAY_SESSION_H
#define PLATFORM_DPLAY_SESSION_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dplay/Cookie.h"
#include "platform/dplay/DPlayApi.h"
#include "platform/dplay/Delivery.h"
#include "platform/dplay/Discovery.h"
#include "platform/dplay/Seal.h"
#include "platform/dplay/SealWire.h"
#include "platform/dplay/Settings.h"
#include "platform/dplay/SysMsg.h"
#include "platform/dplay/Transport.h"
#include "platform/dplay/Wire.h"

namespace dplay {

// The instance as the wire carries it, which the join's keys are bound to.
sealwire::InstanceId InstanceOf(const GUID& g);

class Session final : public TransportEvents {
 public:
  explicit Session(const Settings& settings);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Without a lock.
  std::mutex& Lock() { return m_; }
  std::condition_variable& Changed() { return cv_; }
  const Settings& settings() const { return settings_; }

  // The transport to talk to, once it is made (it is made with this session as its events).
  // `searchedHost` is the host a search asks by name, for the message should it not resolve.
  // The transport must outlive every call into the session but the destructor.
  void Attach(Transport& transport, std::string searchedHost);

  bool IsOpen() const { return state_ == State::Open; }
  bool IsClosed() const { return state_ == State::Closed; }
  bool IsLost() const { return state_ == State::Lost; }
  bool IsHost() const { return isHost_; }

  // ---- Search
  // Starts asking for sessions of `app` (GUID_NULL: any) for as long as the asynchronous search
  // goes on; asking again for the same application changes nothing.
  void StartAsyncSearch(const GUID& app);
  void StopAsyncSearch();
  // A synchronous search of `app` begins now (its requests go out at once, and on while it
  // lasts); returns when it began. Each is ended by EndSearch.
  Clock::time_point BeginSearch(const GUID& app);
  void EndSearch();
  // The sessions heard of since `since` that pass the filter, in the order they were heard.
  std::vector<wire::Session> Found(const SessionFilter& f, Clock::time_point since) const {
    return found_.Matching(f, since);
  }

  // ---- Open and close
  // Hosts a new session of this description (its name, flags, players and user fields; the
  // instance is made here). False when no joiner could be keyed for it: it stays closed.
  bool Host(const wire::Session& description, const std::string& password);
  // The join of a session a search heard of. DP_OK when the hello went to its host: the answer
  // is then awaited (Answered) and taken (TakeAnswer); the session stays closed otherwise.
  HRESULT BeginJoin(const GUID& instance, const std::string& password);
  // Whether the host's sealed answer came: nothing else ends the wait for it early, since a
  // clear refusal may be a stranger's.
  bool Answered() const { return joinReply_.has_value(); }
  // After the wait: why the join failed (refused, or no answer: the session is closed again),
  // or DP_OK when it was admitted and the connection to the host is under way. It is open
  // (IsOpen) once the host's welcome and every member it names have been met.
  HRESULT TakeAnswer();
  // After the wait for the welcome: DP_OK when the session is open; otherwise the host is told
  // we are not coming where it would not notice, and the session closes.
  HRESULT EndJoin();
  // The others are told we leave, and the connections to them wind down; the caller may wait
  // for Departed (what was sent has gone) before EndLeave closes the session and empties the
  // receive queue.
  void BeginLeave();
  bool Departed() const;
  void EndLeave();

  // ---- Players and messages
  struct NewPlayer {
    DWORD flags = 0;
    std::string name;
    std::vector<uint8_t> data;
    HANDLE event = nullptr;  // set when a message for it comes
  };
  // A local player in an open session. The host makes it at once: DP_OK and its id in `*id`, or
  // DPERR_CANTCREATEPLAYER when the session is full. Elsewhere the request goes to the host:
  // DPERR_PENDING and `*request`, for PlayerAnswered and TakePlayerAnswer; DPERR_NONAMESERVERFOUND
  // when the host cannot be reached.
  HRESULT CreatePlayer(const NewPlayer& p, DPID* id, uint32_t* request);
  bool PlayerAnswered(uint32_t request) const;
  // The host's answer to a request, which is forgotten then: DP_OK and the player's id, or why
  // not (DPERR_TIMEOUT with no answer, DPERR_SESSIONLOST when the session closed meanwhile).
  HRESULT TakePlayerAnswer(uint32_t request, HANDLE event, DPID* id);

  struct Outgoing {
    DPID from = 0;
    DPID to = 0;  // or DPID_ALLPLAYERS
    DWORD flags = 0;
    DWORD priority = 0;
    DWORD timeout = 0;
    void* context = nullptr;
    std::vector<uint8_t> payload;
  };
  // A message from a local player: DP_OK when handed over, DPERR_PENDING when asynchronous (its
  // id in `*msgId`; its completion, unless declined, comes as a system message once its packets
  // have gone), DPERR_BUSY when the transport refused a guaranteed copy (what went still goes),
  // DPERR_INVALIDPLAYER or DPERR_SESSIONLOST.
  HRESULT Send(Outgoing m, DWORD* msgId);

  struct MessageFilter {
    bool toPlayer = false;  // only messages to `to`
    DPID to = 0;
    bool fromPlayer = false;  // only messages from `from` (no system message)
    DPID from = 0;
  };
  struct Received {
    DPID from = 0;  // DPID_SYSMSG for a system message
    DPID to = 0;
    size_t size = 0;  // its bytes, as an application reads them
    bool copied = false;
    Clock::time_point arrived;
  };
  // The first queued message the filter takes, none when nothing is queued for it. When `out`
  // holds `capacity` bytes or more it is copied there and leaves the queue (unless `peek`);
  // otherwise only its size is told. Takes the queue's lock alone, without the session's.
  std::optional<Received> Receive(const MessageFilter& f, void* out, size_t capacity, bool peek);

  // The session as a search's answer describes it; the password the application gave.
  wire::Session Public() const;
  const std::string& Password() const { return isHost_ ? password_ : joinPassword_; }

 private:
  enum class State { Closed, Joining, Open, Lost };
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
  struct Queued {
    DPID from = 0;
    DPID to = 0;
    bool system = false;
    std::vector<uint8_t> bytes;
    SystemMessage sys;
    Clock::time_point arrived;  // when it was queued
  };
  // A join in its key exchange at the host: nothing of the session is given to it until its
  // Finish confirms, and then only what the sealed answer says.
  struct Handshaking {
    std::optional<seal::HostHandshake> handshake;
    Clock::time_point since;
    Clock::time_point until;
    std::vector<uint8_t> finish;           // the Finish that completed it, to know its repeats
    std::optional<wire::JoinReply> reply;  // the answer given then, sent again for a repeat
  };
  // A joiner admitted by the host that has not said hello yet. It takes a slot only once its
  // connection is up (`live`): until then it is one per machine and soon forgotten, so that
  // exchanges finished and never followed keep nobody out.
  struct Pending {
    uint32_t member = 0;
    Clock::time_point until;
    bool live = false;
  };
  // An asynchronous send whose completion waits for its packets to go.
  struct Completion {
    DPMSG_SENDCOMPLETE msg{};
    int outstanding = 0;
  };

  // The transport's events (Transport.h), with the lock held but AfterTurn.
  void OnDatagram(const Endpoint& from, const uint8_t* data, size_t size, bool trusted) override;
  void OnPeerUp(TransportPeer* peer) override;
  void OnPeerDown(TransportPeer* peer) override;
  void OnPacket(TransportPeer* peer, const uint8_t* data, size_t size, bool reliable) override;
  void OnSettled(DWORD track, bool sent) override { Settle(track, sent); }
  bool Admits(const Endpoint& from) const override { return allowed_.count(from) != 0; }
  bool KeepaliveWanted() const override { return session_.flags & DPSESSION_KEEPALIVE; }
  std::optional<Clock::time_point> Tick(Clock::time_point now) override;
  void BeginTurn() override;
  void AfterTurn() override;

  // The join's key exchange (SealWire.h), on either side.
  void OnHandshake(const Endpoint& from, const uint8_t* data, size_t size, uint8_t kind);
  // A Hello without a cookie gets one, and costs nothing else.
  void OnBareHello(const Endpoint& from, const uint8_t* data, size_t size);
  void OnCookieHello(const Endpoint& from, const wire::CookieHello& h, size_t size);
  // A Hello whose cookie was good; `received` is the size of the datagram it came in, which
  // no answer to it exceeds.
  void OnHello(const Endpoint& from, const uint8_t* data, size_t size, size_t received);
  void OnCookieReply(const Endpoint& from, const wire::CookieReply& r);
  void OnEnumReply(const Endpoint& from, const wire::EnumReply& r, size_t size);
  // The joiner's next message of the exchange: its Hello (with the cookie, once it has one) or
  // its Finish.
  void SendJoinStep();
  // A clear answer to a datagram of `received` bytes goes only if it is no larger.
  void Answer(const Endpoint& to, const std::vector<uint8_t>& bytes, size_t received);
  void OnFinish(const Endpoint& from, const uint8_t* data, size_t size);
  void OnAnswer(const Endpoint& from, const uint8_t* data, size_t size);
  // Whether an address still needs its keys: a member's, or a join admitted and not yet over.
  bool KeyedFor(const Endpoint& at) const;
  // A session packet from a member, by either transport; `reliable` when it came guaranteed.
  void OnMemberPacket(Member& from, const wire::Packet& p, bool reliable);
  std::optional<Clock::time_point> NextTimer() const;
  std::chrono::milliseconds StaleAfter() const;
  void Timers(Clock::time_point now);

  void SendDatagram(const Endpoint& to, const wire::Packet& p);
  // False when the transport refuses the packet. With `track`, the asynchronous send of that id
  // is settled when the packet has gone (a reliable one: when the peer has acknowledged it).
  bool SendTo(TransportPeer* peer, const wire::Packet& p, bool reliable, DWORD track = 0);
  bool SendTo(Member& m, const wire::Packet& p, bool reliable);
  // One packet of the asynchronous send `id` has gone (`sent`) or was dropped unsent.
  void Settle(DWORD id, bool sent);
  static bool Reachable(const Member& m) { return m.peer != nullptr; }
  void Flush();
  void SendToMembers(const wire::Packet& p);
  void SendEnumRequests();
  std::vector<Endpoint> EnumTargets();
  Member* MemberOf(TransportPeer* peer);
  void MemberGone(uint32_t id);
  static size_t Cost(const Queued& q);
  void Push(Queued q, DPID onlyFor = 0);
  void PushSystem(const SystemMessage& m);
  // Whether no newcomer fits: the members and the admitted joiners whose connection is up.
  bool Full() const;
  // The host's welcome of an admitted joiner: the session, its host, the next id and the players.
  wire::Welcome WelcomeOfJoiner() const;
  bool JoinComplete() const;
  void ResetSession();

  std::mutex m_;
  std::condition_variable cv_;  // what the service threads changed, for callers waiting
  const Settings settings_;
  Transport* transport_ = nullptr;
  std::string searchedHost_;

  State state_ = State::Closed;
  bool isHost_ = false;
  uint32_t self_ = 0;
  uint32_t hostId_ = 0;
  uint32_t nextId_ = 0;
  wire::Session session_;
  std::string password_;
  std::map<uint32_t, Member> members_;  // the others
  std::map<DPID, Player> players_;
  // The receive queue's own lock (see the top), and what it guards, on cache lines of their own:
  // a reader that polls Receive would otherwise slow the service thread's turns.
  alignas(64) std::mutex qm_;
  std::deque<Queued> queue_;
  size_t queuedBytes_ = 0;
  bool inTurn_ = false;           // in a transport's turn: events are set when it ends
  std::vector<HANDLE> toSignal_;  // the players' events to set then
  alignas(64) std::set<Endpoint> allowed_;
  std::map<Endpoint, Pending> pending_;
  std::multimap<Endpoint, Handshaking> handshakes_;  // several per address: see OnHello
  std::optional<seal::PasswordKey> passwordKey_;     // the host's, stretched once per session

  // What the host hands out before a join costs it anything, and how often it answers a source.
  cookie::CookieJar cookies_;
  cookie::SourceLimit cookieAnswers_{8, 4096};
  cookie::SourceLimit searchAnswers_{32, 4096};

  // Search.
  SessionCache found_;
  SearchRequests asked_;
  bool asyncSearch_ = false;
  int syncSearches_ = 0;
  GUID searchApp_{};
  Clock::time_point nextRequest_{};  // the search's next request
  bool unresolvedTold_ = false;      // the named host did not resolve, and the user was told

  // Join.
  Endpoint joinHost_;
  uint32_t joinNonce_ = 0;
  std::string joinPassword_;
  std::optional<wire::JoinReply> joinReply_;  // the host's answer, sealed: the only one believed
  bool joinRefused_ = false;                  // a clear version refusal came (a hint only)
  bool joinBadAnswer_ = false;  // an answer from the host's address did not confirm our keys
  std::optional<HRESULT> joinClearRefusal_;  // a clear refusal came (a hint only)
  std::optional<seal::JoinerHandshake> joinHandshake_;
  // The host's cookies for our address: the last that answered our own Hello, and the last of
  // any other.
  std::optional<wire::Cookie> joinOwnCookie_;
  std::optional<wire::Cookie> joinCookie_;
  std::vector<uint8_t> joinFinish_;  // once the host's answer confirmed: sent until it replies
  int finishesUnanswered_ = 0;       // repeats of the Finish the host did not answer
  Clock::time_point nextJoinSend_{};
  TransportPeer* hostPeer_ = nullptr;
  bool welcomed_ = false;

  // CreatePlayer requests waiting for the host's answer.
  uint32_t nextPlayerRequest_ = 1;
  std::map<uint32_t, std::optional<wire::PlayerCreated>> requests_;
  DWORD nextMsgId_ = 0;
  std::map<DWORD, Completion> completions_;
};

}  // namespace dplay

#endif
