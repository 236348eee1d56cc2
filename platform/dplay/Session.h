// The session a DirectPlay object takes part in. It coordinates its parts: the join (Join.h:
// the handshake on both sides and the joiners admitted), the roster (Roster.h: members, players,
// who hosts), the receive queue (ReceiveQueue.h) and the search (Search.h); and it keeps what
// ties them together: the session's description and state, host migration, departures and the
// system messages, the guaranteed messages' runs and the asynchronous sends' completions. It
// does no I/O of its own: it talks only to the Transport it is given, and hears from it what
// came and from whom (TransportEvents).
//
// Threads and the lock: the session owns the one lock (Lock) that guards its state, its parts'
// and its transport's, the object above it included. Every call below is made with that lock
// held, by a caller's thread or by the transport's threads (the events), unless it says
// otherwise; none calls the application. Changed() is notified when a transport's turn ends, so
// that a caller waiting (with the lock) for what a packet changes looks again. Lock order: the
// session's lock, then the receive queue's own (ReceiveQueue.h), which Receive takes alone so
// that a reader never waits for a service turn's system calls.
#ifndef PLATFORM_DPLAY_SESSION_H
#define PLATFORM_DPLAY_SESSION_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dplay/Cookie.h"
#include "platform/dplay/DPlayApi.h"
#include "platform/dplay/Discovery.h"
#include "platform/dplay/Join.h"
#include "platform/dplay/ReceiveQueue.h"
#include "platform/dplay/Roster.h"
#include "platform/dplay/Search.h"
#include "platform/dplay/Settings.h"
#include "platform/dplay/SysMsg.h"
#include "platform/dplay/Transport.h"
#include "platform/dplay/Wire.h"
#include "platform/win32/Locks.h"

namespace dplay {

class Session final : public TransportEvents {
 public:
  explicit Session(const Settings& settings);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Without a lock.
  win32::Mutex& Lock() ZB_RETURN_CAPABILITY(m_) { return m_; }
  std::condition_variable& Changed() { return cv_; }
  const Settings& settings() const { return settings_; }

  // The transport to talk to, once it is made (it is made with this session as its events).
  // `searchedHost` is the host a search asks by name, for the message should it not resolve.
  // The transport must outlive every call into the session but the destructor.
  void Attach(Transport& transport, std::string searchedHost) ZB_REQUIRES(m_);

  bool IsOpen() const ZB_REQUIRES(m_) { return state_ == State::Open; }
  bool IsClosed() const ZB_REQUIRES(m_) { return state_ == State::Closed; }
  bool IsLost() const ZB_REQUIRES(m_) { return state_ == State::Lost; }
  bool IsHost() const ZB_REQUIRES(m_) { return isHost_; }
  // The members and players, for what callers and tests read of them.
  const Roster& roster() const ZB_REQUIRES(m_) { return roster_; }

  // ---- Search
  // Starts asking for sessions of `app` (GUID_NULL: any) for as long as the asynchronous search
  // goes on; asking again for the same application changes nothing.
  void StartAsyncSearch(const GUID& app) ZB_REQUIRES(m_) { search_.StartAsync(app); }
  void StopAsyncSearch() ZB_REQUIRES(m_) { search_.StopAsync(); }
  // A synchronous search of `app` begins now (its requests go out at once, and on while it
  // lasts); returns when it began. Each is ended by EndSearch.
  Clock::time_point BeginSearch(const GUID& app) ZB_REQUIRES(m_) { return search_.Begin(app); }
  void EndSearch() ZB_REQUIRES(m_) { search_.End(); }
  // The sessions heard of since `since` that pass the filter, in the order they were heard.
  std::vector<wire::Session> Found(const SessionFilter& f, Clock::time_point since) const
      ZB_REQUIRES(m_) {
    return search_.Found(f, since);
  }

  // ---- Open and close
  // Hosts a new session of this description (its name, flags, players and user fields; the
  // instance is made here). False when no joiner could be keyed for it: it stays closed.
  bool Host(const wire::Session& description, std::string_view password) ZB_REQUIRES(m_);
  // The join of a session a search heard of. DP_OK when the hello went to its host: the answer
  // is then awaited (Answered) and taken (TakeAnswer); the session stays closed otherwise.
  HRESULT BeginJoin(const GUID& instance, std::string_view password) ZB_REQUIRES(m_);
  // Whether the host's sealed answer came: nothing else ends the wait for it early, since a
  // clear refusal may be a stranger's.
  bool Answered() const ZB_REQUIRES(m_) { return join_.Answered(); }
  // After the wait: why the join failed (refused, or no answer: the session is closed again),
  // or DP_OK when it was admitted and the connection to the host is under way. It is open
  // (IsOpen) once the host's welcome and every member it names have been met.
  HRESULT TakeAnswer() ZB_REQUIRES(m_);
  // Whether the join failed after the welcome (a member it names cannot be met): the wait for
  // the session to open ends.
  bool JoinFailed() const ZB_REQUIRES(m_) { return join_.unmet; }
  // After the wait for the welcome: DP_OK when the session is open; otherwise the host is told
  // we are not coming where it would not notice, and the session closes.
  HRESULT EndJoin() ZB_REQUIRES(m_);
  // The others are told we leave, and the connections to them wind down; the caller may wait
  // for Departed (what was sent has gone) before EndLeave closes the session and empties the
  // receive queue.
  void BeginLeave() ZB_REQUIRES(m_);
  bool Departed() const ZB_REQUIRES(m_);
  void EndLeave() ZB_REQUIRES(m_);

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
  HRESULT CreatePlayer(const NewPlayer& p, DPID* id, uint32_t* request) ZB_REQUIRES(m_);
  bool PlayerAnswered(uint32_t request) const ZB_REQUIRES(m_);
  // The host's answer to a request, which is forgotten then: DP_OK and the player's id, or why
  // not (DPERR_TIMEOUT with no answer, DPERR_SESSIONLOST when the session closed meanwhile).
  HRESULT TakePlayerAnswer(uint32_t request, HANDLE event, DPID* id) ZB_REQUIRES(m_);

  struct Outgoing {
    DPID from = 0;
    DPID to = 0;  // or DPID_ALLPLAYERS
    DWORD flags = 0;
    DWORD priority = 0;
    DWORD timeout = 0;
    void* context = nullptr;
    std::vector<uint8_t> payload;
    Clock::time_point began;  // when the caller's call came in (a burst's sends follow closely)
  };
  // A message from a local player: DP_OK when handed over, DPERR_PENDING when asynchronous (its
  // id in `*msgId`; its completion, unless declined, comes as a system message once its packets
  // have gone), DPERR_BUSY when the transport refused a guaranteed copy (what went still goes),
  // DPERR_INVALIDPLAYER or DPERR_SESSIONLOST.
  HRESULT Send(Outgoing m, DWORD* msgId) ZB_REQUIRES(m_);
  // After Send has returned: the transport may serve on the sending thread (what arrives is then
  // handled before this returns).
  void AfterSend() ZB_REQUIRES(m_);

  using MessageFilter = dplay::MessageFilter;
  using Received = dplay::Received;
  // The receive queue's Receive: takes the queue's lock alone, without the session's.
  std::optional<Received> Receive(const MessageFilter& f, void* out, size_t capacity, bool peek) {
    return queue_.Receive(f, out, capacity, peek);
  }

  // The session as a search's answer describes it; the password the application gave.
  wire::Session Public() const ZB_REQUIRES(m_);
  std::string_view Password() const ZB_REQUIRES(m_) { return join_.Password(); }

 private:
  enum class State { Closed, Joining, Open, Lost };
  // An asynchronous send whose completion waits for its packets to go.
  struct Completion {
    DPMSG_SENDCOMPLETE msg{};
    int outstanding = 0;
  };

  // The transport's events (Transport.h), with the lock held but AfterTurn.
  void OnDatagram(const Endpoint& from, const uint8_t* data, size_t size, bool trusted)
      ZB_REQUIRES(m_) override;
  void OnPeerUp(TransportPeer* peer) ZB_REQUIRES(m_) override;
  void OnPeerDown(TransportPeer* peer) ZB_REQUIRES(m_) override;
  void OnPacket(TransportPeer* peer, const uint8_t* data, size_t size, bool reliable)
      ZB_REQUIRES(m_) override;
  void OnKeyHeard(const Endpoint& from) ZB_REQUIRES(m_) override;
  void OnSettled(DWORD track, bool sent) ZB_REQUIRES(m_) override { Settle(track, sent); }
  bool Admits(const Endpoint& from) const ZB_REQUIRES(m_) override { return roster_.Admits(from); }
  bool KeepaliveWanted() const ZB_REQUIRES(m_) override {
    return session_.flags & DPSESSION_KEEPALIVE;
  }
  std::optional<Clock::time_point> Tick(Clock::time_point now) ZB_REQUIRES(m_) override;
  void BeginTurn() ZB_REQUIRES(m_) override { queue_.BeginTurn(); }
  void AfterTurn() override;

  bool Joining() const ZB_REQUIRES(m_) { return state_ == State::Joining; }
  bool Hosting() const ZB_REQUIRES(m_) { return isHost_ && state_ == State::Open; }
  // The join's key exchange (SealWire.h), on either side.
  void OnHandshake(const Endpoint& from, const uint8_t* data, size_t size, uint8_t kind)
      ZB_REQUIRES(m_);
  // A joiner's hello over its connection, at the host or at a member the host told of it.
  void OnJoinerHello(TransportPeer* peer, const wire::Hello& h) ZB_REQUIRES(m_);
  bool KeyMember(const Member& m, const std::array<uint8_t, 64>& keys, const char* who)
      ZB_REQUIRES(m_);
  void OnWelcome(const wire::Welcome& w) ZB_REQUIRES(m_);
  // A session packet from a member, by either transport; `reliable` when it came guaranteed.
  void OnMemberPacket(Member& from, const wire::Packet& p, bool reliable) ZB_REQUIRES(m_);
  void OnCreatePlayerRequest(Member& from, const wire::CreatePlayerRequest& r) ZB_REQUIRES(m_);
  void OnPlayerCreated(Member& from, const wire::PlayerCreated& c) ZB_REQUIRES(m_);

  void SendDatagram(const Endpoint& to, const wire::Packet& p) ZB_REQUIRES(m_);
  // False when the transport refuses the packet. With `track`, the asynchronous send of that id
  // is settled when the packet has gone (a reliable one: when the peer has acknowledged it).
  bool SendTo(TransportPeer* peer, const wire::Packet& p, bool reliable, DWORD track = 0)
      ZB_REQUIRES(m_);
  bool SendTo(Member& m, const wire::Packet& p, bool reliable) ZB_REQUIRES(m_);
  // One packet of the asynchronous send `id` has gone (`sent`) or was dropped unsent.
  void Settle(DWORD id, bool sent) ZB_REQUIRES(m_);
  void Flush() ZB_REQUIRES(m_);
  void SendToMembers(const wire::Packet& p) ZB_REQUIRES(m_);
  // A member is gone: its players with it, and the host's part to the next should it have hosted.
  void MemberGone(uint32_t id) ZB_REQUIRES(m_);
  // Queues a message (counted as dropped when the queue is full), setting the events of the
  // local players it is for (`onlyFor`, or every one).
  void Push(Queued q, DPID onlyFor = 0) ZB_REQUIRES(m_);
  void PushSystem(const SystemMessage& m) ZB_REQUIRES(m_);
  // The host's welcome of an admitted joiner: the session, its host, the next id and the players.
  wire::Welcome WelcomeOfJoiner() const ZB_REQUIRES(m_);
  bool JoinComplete() const ZB_REQUIRES(m_) { return join_.welcomed && roster_.AllConnected(); }
  void ResetSession() ZB_REQUIRES(m_);

  win32::Mutex m_;
  std::condition_variable cv_;  // what the service threads changed, for callers waiting
  const Settings settings_;
  Transport* transport_ ZB_GUARDED_BY(m_) = nullptr;

  State state_ ZB_GUARDED_BY(m_) = State::Closed;
  bool isHost_ ZB_GUARDED_BY(m_) = false;
  wire::Session session_ ZB_GUARDED_BY(m_);
  Roster roster_ ZB_GUARDED_BY(m_);
  ReceiveQueue queue_;  // its own lock
  Join join_ ZB_GUARDED_BY(m_){settings_, roster_};
  Search search_ ZB_GUARDED_BY(m_){settings_};
  // The host's answers to searches per source: several copies of one machine searching at once
  // are answered, a stream in a victim's name is not.
  cookie::SourceLimit searchAnswers_ ZB_GUARDED_BY(m_){256, 4096};

  // CreatePlayer requests waiting for the host's answer.
  uint32_t nextPlayerRequest_ ZB_GUARDED_BY(m_) = 1;
  std::map<uint32_t, std::optional<wire::PlayerCreated>> requests_ ZB_GUARDED_BY(m_);
  DWORD nextMsgId_ ZB_GUARDED_BY(m_) = 0;
  std::map<DWORD, Completion> completions_ ZB_GUARDED_BY(m_);
};

}  // namespace dplay

#endif
