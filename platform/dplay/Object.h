// The DirectPlay object: IDirectPlay4A (Object.cpp), and the session it takes part in
// (Session.cpp), over one of two transports (Transport.h): ENet over UDP (EnetTransport), or the
// serial line (LineTransport). The session does no I/O of its own: it hands packets to its
// transport and hears from it what came and from whom (TransportEvents). Searches ask where
// Discovery says and keep what it keeps; delivery beyond ENet's own (twins, runs, repeats) is
// Delivery's. Threads: callers use the object from any thread; the transport's service thread (and,
// on a line, the line's own thread) calls the events. One lock guards the object's state and its
// transport, taken by all of them, never while an application callback runs.
#ifndef PLATFORM_DPLAY_OBJECT_H
#define PLATFORM_DPLAY_OBJECT_H

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/dplay/Address.h"
#include "platform/dplay/DPlayApi.h"
#include "platform/dplay/Delivery.h"
#include "platform/dplay/Discovery.h"
#include "platform/dplay/Seal.h"
#include "platform/dplay/Settings.h"
#include "platform/dplay/SysMsg.h"
#include "platform/dplay/Transport.h"
#include "platform/dplay/Wire.h"

namespace dplay {

sealwire::InstanceId InstanceOf(const GUID& g);

class DirectPlayObject final
    : public ComObject<DirectPlayObject, ComAnswers<IDirectPlay4A, IID_IUnknown, IID_IDirectPlay4A>,
                       ComAnswers<IDirectPlay>,
                       ComAnswers<IDirectPlayArrival, IID_IDirectPlayArrival>>,
      private TransportEvents {
 public:
  static DirectPlayObject* Create() { return new DirectPlayObject; }

  // IDirectPlay2A
  HRESULT AddPlayerToGroup(DPID, DPID) override { return DPERR_UNSUPPORTED; }
  HRESULT Close() override;
  HRESULT CreateGroup(LPDPID, LPDPNAME, LPVOID, DWORD, DWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT CreatePlayer(LPDPID lpidPlayer, LPDPNAME lpPlayerName, HANDLE hEvent, LPVOID lpData,
                       DWORD dwDataSize, DWORD dwFlags) override;
  HRESULT DeletePlayerFromGroup(DPID, DPID) override { return DPERR_UNSUPPORTED; }
  HRESULT DestroyGroup(DPID) override { return DPERR_UNSUPPORTED; }
  HRESULT DestroyPlayer(DPID) override { return DPERR_UNSUPPORTED; }
  HRESULT EnumGroupPlayers(DPID, LPGUID, LPDPENUMPLAYERSCALLBACK2, LPVOID, DWORD) override {
    return DPERR_UNSUPPORTED;
  }
  HRESULT EnumGroups(LPGUID, LPDPENUMPLAYERSCALLBACK2, LPVOID, DWORD) override {
    return DPERR_UNSUPPORTED;
  }
  HRESULT EnumPlayers(LPGUID, LPDPENUMPLAYERSCALLBACK2, LPVOID, DWORD) override {
    return DPERR_UNSUPPORTED;
  }
  HRESULT EnumSessions(LPDPSESSIONDESC2 lpsd, DWORD dwTimeout,
                       LPDPENUMSESSIONSCALLBACK2 lpEnumSessionsCallback2, LPVOID lpContext,
                       DWORD dwFlags) override;
  HRESULT GetCaps(LPDPCAPS lpDPCaps, DWORD dwFlags) override;
  HRESULT GetGroupData(DPID, LPVOID, LPDWORD, DWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT GetGroupName(DPID, LPVOID, LPDWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT GetMessageCount(DPID, LPDWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT GetPlayerAddress(DPID, LPVOID, LPDWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT GetPlayerCaps(DPID, LPDPCAPS, DWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT GetPlayerData(DPID, LPVOID, LPDWORD, DWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT GetPlayerName(DPID, LPVOID, LPDWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT GetSessionDesc(LPVOID lpData, LPDWORD lpdwDataSize) override;
  HRESULT Initialize(LPGUID) override { return DPERR_UNSUPPORTED; }
  HRESULT Open(LPDPSESSIONDESC2 lpsd, DWORD dwFlags) override;
  HRESULT Receive(LPDPID lpidFrom, LPDPID lpidTo, DWORD dwFlags, LPVOID lpData,
                  LPDWORD lpdwDataSize) override;
  HRESULT Send(DPID idFrom, DPID idTo, DWORD dwFlags, LPVOID lpData, DWORD dwDataSize) override {
    return SendEx(idFrom, idTo, dwFlags & ~DPSEND_ASYNC, lpData, dwDataSize, 0, 0, nullptr,
                  nullptr);
  }
  HRESULT SetGroupData(DPID, LPVOID, DWORD, DWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT SetGroupName(DPID, LPDPNAME, DWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT SetPlayerData(DPID, LPVOID, DWORD, DWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT SetPlayerName(DPID, LPDPNAME, DWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT SetSessionDesc(LPDPSESSIONDESC2, DWORD) override { return DPERR_UNSUPPORTED; }
  // IDirectPlay3A
  HRESULT AddGroupToGroup(DPID, DPID) override { return DPERR_UNSUPPORTED; }
  HRESULT CreateGroupInGroup(DPID, LPDPID, LPDPNAME, LPVOID, DWORD, DWORD) override {
    return DPERR_UNSUPPORTED;
  }
  HRESULT DeleteGroupFromGroup(DPID, DPID) override { return DPERR_UNSUPPORTED; }
  HRESULT EnumConnections(LPCGUID, LPDPENUMCONNECTIONSCALLBACK, LPVOID, DWORD) override {
    return DPERR_UNSUPPORTED;
  }
  HRESULT EnumGroupsInGroup(DPID, LPGUID, LPDPENUMPLAYERSCALLBACK2, LPVOID, DWORD) override {
    return DPERR_UNSUPPORTED;
  }
  HRESULT GetGroupConnectionSettings(DWORD, DPID, LPVOID, LPDWORD) override {
    return DPERR_UNSUPPORTED;
  }
  HRESULT InitializeConnection(LPVOID lpConnection, DWORD dwFlags) override;
  HRESULT SecureOpen(LPCDPSESSIONDESC2, DWORD, LPCDPSECURITYDESC, LPCDPCREDENTIALS) override {
    return DPERR_UNSUPPORTED;
  }
  HRESULT SendChatMessage(DPID, DPID, DWORD, LPDPCHAT) override { return DPERR_UNSUPPORTED; }
  HRESULT SetGroupConnectionSettings(DWORD, DPID, LPDPLCONNECTION) override {
    return DPERR_UNSUPPORTED;
  }
  HRESULT StartSession(DWORD, DPID) override { return DPERR_UNSUPPORTED; }
  HRESULT GetGroupFlags(DPID, LPDWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT GetGroupParent(DPID, LPDPID) override { return DPERR_UNSUPPORTED; }
  HRESULT GetPlayerAccount(DPID, DWORD, LPVOID, LPDWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT GetPlayerFlags(DPID, LPDWORD) override { return DPERR_UNSUPPORTED; }
  // IDirectPlay4A
  HRESULT GetGroupOwner(DPID, LPDPID) override { return DPERR_UNSUPPORTED; }
  HRESULT SetGroupOwner(DPID, DPID) override { return DPERR_UNSUPPORTED; }
  HRESULT SendEx(DPID idFrom, DPID idTo, DWORD dwFlags, LPVOID lpData, DWORD dwDataSize,
                 DWORD dwPriority, DWORD dwTimeout, LPVOID lpContext, LPDWORD lpdwMsgID) override;
  HRESULT GetMessageQueue(DPID, DPID, DWORD, LPDWORD, LPDWORD) override {
    return DPERR_UNSUPPORTED;
  }
  HRESULT CancelMessage(DWORD, DWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT CancelPriority(DWORD, DWORD, DWORD) override { return DPERR_UNSUPPORTED; }
  // IDirectPlayArrival
  HRESULT ReceiveWithAge(LPDPID lpidFrom, LPDPID lpidTo, DWORD dwFlags, LPVOID lpData,
                         LPDWORD lpdwDataSize, LPDWORD lpdwAgeMs) override;

  // For DirectPlayCreate with a provider: the provider's default connection.
  HRESULT InitializeProvider(const GUID& provider);

 private:
  friend class ComObject<
      DirectPlayObject, ComAnswers<IDirectPlay4A, IID_IUnknown, IID_IDirectPlay4A>,
      ComAnswers<IDirectPlay>, ComAnswers<IDirectPlayArrival, IID_IDirectPlayArrival>>;
  DirectPlayObject();
  ~DirectPlayObject();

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
  struct Pending {  // a joiner admitted by the host that has not said hello yet
    uint32_t member = 0;
    uint32_t nonce = 0;
    Clock::time_point until;
  };

  // The transport's events (Transport.h), with the lock held.
  void OnDatagram(const Endpoint& from, const uint8_t* data, size_t size, bool trusted) override;
  // The join's key exchange (SealWire.h), on either side.
  void OnHandshake(const Endpoint& from, const uint8_t* data, size_t size, uint8_t kind);
  void OnHello(const Endpoint& from, const uint8_t* data, size_t size);
  void OnFinish(const Endpoint& from, const uint8_t* data, size_t size);
  void OnAnswer(const Endpoint& from, const uint8_t* data, size_t size);
  // Whether an address still needs its keys: a member's, or a join admitted and not yet over.
  bool KeyedFor(const Endpoint& at) const;
  void OnPeerUp(TransportPeer* peer) override;
  void OnPeerDown(TransportPeer* peer) override;
  void OnPacket(TransportPeer* peer, const uint8_t* data, size_t size, bool reliable) override;
  void OnSettled(DWORD track, bool sent) override { Settle(track, sent); }
  bool Admits(const Endpoint& from) const override { return allowed_.count(from) != 0; }
  bool KeepaliveWanted() const override { return session_.flags & DPSESSION_KEEPALIVE; }
  std::optional<Clock::time_point> Tick(Clock::time_point now) override;
  void BeginTurn() override {
    std::lock_guard<std::mutex> g(qm_);
    inTurn_ = true;
  }
  void AfterTurn() override;

  HRESULT StartTransport();
  std::optional<Clock::time_point> NextTimer() const;
  std::chrono::milliseconds StaleAfter() const;
  // A session packet from a member, by either transport; `reliable` when it came guaranteed.
  void OnMemberPacket(Member& from, const wire::Packet& p, bool reliable);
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
  Member* MemberOf(TransportPeer* peer);
  void MemberGone(uint32_t id);
  static size_t Cost(const Queued& q);
  void Push(Queued q, DPID onlyFor = 0);
  void PushSystem(const SystemMessage& m);
  bool Full() const;
  wire::Session PublicSession() const;
  // The host's welcome of an admitted joiner: the session, its host, the next id and the players.
  wire::Welcome WelcomeOfJoiner() const;
  bool JoinComplete() const;
  void ResetSession();
  std::vector<Endpoint> EnumTargets();

  std::mutex m_;
  std::condition_variable cv_;        // what the service threads changed, for callers waiting
  std::condition_variable searchCv_;  // a synchronous search waits out its time on it
  Settings settings_;
  bool initialized_ = false;
  bool closing_ = false;  // the object is going: a synchronous search ends
  Connection conn_;
  std::unique_ptr<Transport> transport_;

  State state_ = State::Closed;
  bool isHost_ = false;
  uint32_t self_ = 0;
  uint32_t hostId_ = 0;
  uint32_t nextId_ = 0;
  wire::Session session_;
  std::string password_;
  std::map<uint32_t, Member> members_;  // the others
  std::map<DPID, Player> players_;
  // The receive queue has a lock of its own, taken inside m_ or alone (by Receive), so that a
  // reader never waits for a service turn's system calls.
  std::mutex qm_;
  std::deque<Queued> queue_;
  size_t queuedBytes_ = 0;
  bool inTurn_ = false;           // in a transport's turn: events are set when it ends
  std::vector<HANDLE> toSignal_;  // the players' events to set then
  std::set<Endpoint> allowed_;
  std::map<Endpoint, Pending> pending_;
  std::multimap<Endpoint, Handshaking> handshakes_;  // several per address: see OnHello
  std::optional<seal::PasswordKey> passwordKey_;     // the host's, stretched once per session

  // Search.
  SessionCache found_{std::chrono::milliseconds(1000)};
  bool asyncSearch_ = false;
  int syncSearches_ = 0;
  GUID searchApp_{};
  Clock::time_point nextRequest_{};  // the search's next request
  uint32_t enumNonce_ = 0;
  bool unresolvedTold_ = false;  // the named host did not resolve, and the user was told

  // Join.
  Endpoint joinHost_;
  uint32_t joinNonce_ = 0;
  std::string joinPassword_;
  std::optional<wire::JoinReply> joinReply_;  // the host's answer, sealed: the only one believed
  bool joinRefused_ = false;                  // a clear version refusal came (a hint only)
  bool joinBadAnswer_ = false;  // an answer from the host's address did not confirm our keys
  std::optional<HRESULT> joinClearRefusal_;  // a clear refusal came (a hint only)
  std::optional<seal::JoinerHandshake> joinHandshake_;
  std::vector<uint8_t> joinFinish_;  // once the host's answer confirmed: sent until it replies
  Clock::time_point nextJoinSend_{};
  TransportPeer* hostPeer_ = nullptr;
  bool welcomed_ = false;

  // CreatePlayer requests waiting for the host's answer.
  uint32_t nextPlayerRequest_ = 1;
  std::map<uint32_t, std::optional<wire::PlayerCreated>> requests_;
  DWORD nextMsgId_ = 0;
  // Asynchronous sends whose completion waits for their packets to go.
  struct Completion {
    DPMSG_SENDCOMPLETE msg{};
    int outstanding = 0;
  };
  std::map<DWORD, Completion> completions_;
};

}  // namespace dplay

#endif
