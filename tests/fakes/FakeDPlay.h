// Recording fakes of IDirectPlay4A and IDirectPlayLobby3A on the shared recorder: every call is
// logged ("dplay.Receive", "lobby.ConnectEx"), and a result set for it in the recorder is
// returned instead of the fake's own behaviour. Left alone, the fakes behave as DirectPlay does
// for the calls the system makes: size queries answer DPERR_BUFFERTOOSMALL with the size,
// Receive hands out the queued messages, EnumSessions reports the configured sessions.
//
// The lobby is what CoCreateInstance(CLSID_DirectPlayLobby) gives while a FakeComClasses lives.
#ifndef TESTS_FAKES_FAKEDPLAY_H
#define TESTS_FAKES_FAKEDPLAY_H

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/dplay/DPlayApi.h"
#include "tests/fakes/Recorder.h"

struct FakeMessage {
  DPID from = 0;
  DPID to = 0;
  std::vector<uint8_t> bytes;
  DWORD ageMs = 0;  // what ReceiveWithAge says of it
};

struct FakeSend {
  DPID from, to;
  DWORD flags;
  std::vector<uint8_t> data;
  DWORD priority, timeout;
  void* context;
};

// What Open was given: the description (its name copied, the pointer cleared) and the mode.
struct FakeOpen {
  DPSESSIONDESC2 desc;
  std::string name;
  bool hasName;
  DWORD mode;
};

struct FakeSession {
  std::string name;  // empty with `noName`: a session without a name
  GUID instance{};
  bool noName = false;
};

// The arrival times are answered only when `answersArrival` is set: a runtime without them is
// read as the system's own DirectPlay is.
class FakeDirectPlay final
    : public ComObject<FakeDirectPlay, ComAnswers<IDirectPlay4A, IID_IUnknown, IID_IDirectPlay4A>,
                       ComAnswers<IDirectPlayArrival>> {
 public:
  static FakeDirectPlay* Create() { return new FakeDirectPlay; }

  // Configuration and what was seen; `lock` guards them (the receive thread calls Receive).
  mutable std::mutex lock;
  std::deque<FakeMessage> messages;
  std::vector<DWORD> receiveCapacities;  // the size offered to each Receive
  std::vector<const void*> receiveBuffers;
  std::vector<FakeSend> sends;
  std::vector<FakeOpen> opens;
  std::vector<DWORD> initializeFlags;  // each InitializeConnection's
  std::vector<DWORD> enumFlags;
  std::vector<DWORD> enumTimes;  // timeGetTime of each EnumSessions
  std::vector<FakeSession> sessions;
  DWORD capsTimeout = 1500;
  DPSESSIONDESC2 sessionDesc{};
  std::string sessionName = "the session";
  DPID nextPlayer = 0x4711;
  HANDLE playerEvent = nullptr;
  std::string playerName;
  // Queues a message and signals the player's event, as DirectPlay does.
  void Deliver(FakeMessage m);

  HRESULT AddPlayerToGroup(DPID, DPID) override { return Unsupported("AddPlayerToGroup"); }
  HRESULT Close() override { return Recorder().Call("dplay", "Close"); }
  HRESULT CreateGroup(LPDPID, LPDPNAME, LPVOID, DWORD, DWORD) override {
    return Unsupported("CreateGroup");
  }
  HRESULT CreatePlayer(LPDPID lpidPlayer, LPDPNAME lpPlayerName, HANDLE hEvent, LPVOID lpData,
                       DWORD dwDataSize, DWORD dwFlags) override;
  HRESULT DeletePlayerFromGroup(DPID, DPID) override {
    return Unsupported("DeletePlayerFromGroup");
  }
  HRESULT DestroyGroup(DPID) override { return Unsupported("DestroyGroup"); }
  HRESULT DestroyPlayer(DPID) override { return Unsupported("DestroyPlayer"); }
  HRESULT EnumGroupPlayers(DPID, LPGUID, LPDPENUMPLAYERSCALLBACK2, LPVOID, DWORD) override {
    return Unsupported("EnumGroupPlayers");
  }
  HRESULT EnumGroups(LPGUID, LPDPENUMPLAYERSCALLBACK2, LPVOID, DWORD) override {
    return Unsupported("EnumGroups");
  }
  HRESULT EnumPlayers(LPGUID, LPDPENUMPLAYERSCALLBACK2, LPVOID, DWORD) override {
    return Unsupported("EnumPlayers");
  }
  HRESULT EnumSessions(LPDPSESSIONDESC2 lpsd, DWORD dwTimeout, LPDPENUMSESSIONSCALLBACK2 callback,
                       LPVOID context, DWORD dwFlags) override;
  HRESULT GetCaps(LPDPCAPS lpDPCaps, DWORD dwFlags) override;
  HRESULT GetGroupData(DPID, LPVOID, LPDWORD, DWORD) override {
    return Unsupported("GetGroupData");
  }
  HRESULT GetGroupName(DPID, LPVOID, LPDWORD) override { return Unsupported("GetGroupName"); }
  HRESULT GetMessageCount(DPID, LPDWORD) override { return Unsupported("GetMessageCount"); }
  HRESULT GetPlayerAddress(DPID, LPVOID, LPDWORD) override {
    return Unsupported("GetPlayerAddress");
  }
  HRESULT GetPlayerCaps(DPID, LPDPCAPS, DWORD) override { return Unsupported("GetPlayerCaps"); }
  HRESULT GetPlayerData(DPID, LPVOID, LPDWORD, DWORD) override {
    return Unsupported("GetPlayerData");
  }
  HRESULT GetPlayerName(DPID, LPVOID, LPDWORD) override { return Unsupported("GetPlayerName"); }
  HRESULT GetSessionDesc(LPVOID lpData, LPDWORD lpdwDataSize) override;
  HRESULT Initialize(LPGUID) override { return Unsupported("Initialize"); }
  HRESULT Open(LPDPSESSIONDESC2 lpsd, DWORD dwFlags) override;
  HRESULT Receive(LPDPID lpidFrom, LPDPID lpidTo, DWORD dwFlags, LPVOID lpData,
                  LPDWORD lpdwDataSize) override;
  HRESULT Send(DPID, DPID, DWORD, LPVOID, DWORD) override { return Unsupported("Send"); }
  HRESULT SetGroupData(DPID, LPVOID, DWORD, DWORD) override { return Unsupported("SetGroupData"); }
  HRESULT SetGroupName(DPID, LPDPNAME, DWORD) override { return Unsupported("SetGroupName"); }
  HRESULT SetPlayerData(DPID, LPVOID, DWORD, DWORD) override {
    return Unsupported("SetPlayerData");
  }
  HRESULT SetPlayerName(DPID, LPDPNAME, DWORD) override { return Unsupported("SetPlayerName"); }
  HRESULT SetSessionDesc(LPDPSESSIONDESC2, DWORD) override { return Unsupported("SetSessionDesc"); }
  HRESULT AddGroupToGroup(DPID, DPID) override { return Unsupported("AddGroupToGroup"); }
  HRESULT CreateGroupInGroup(DPID, LPDPID, LPDPNAME, LPVOID, DWORD, DWORD) override {
    return Unsupported("CreateGroupInGroup");
  }
  HRESULT DeleteGroupFromGroup(DPID, DPID) override { return Unsupported("DeleteGroupFromGroup"); }
  HRESULT EnumConnections(LPCGUID, LPDPENUMCONNECTIONSCALLBACK, LPVOID, DWORD) override {
    return Unsupported("EnumConnections");
  }
  HRESULT EnumGroupsInGroup(DPID, LPGUID, LPDPENUMPLAYERSCALLBACK2, LPVOID, DWORD) override {
    return Unsupported("EnumGroupsInGroup");
  }
  HRESULT GetGroupConnectionSettings(DWORD, DPID, LPVOID, LPDWORD) override {
    return Unsupported("GetGroupConnectionSettings");
  }
  HRESULT InitializeConnection(LPVOID, DWORD dwFlags) override {
    {
      std::lock_guard<std::mutex> g(lock);
      initializeFlags.push_back(dwFlags);
    }
    return Recorder().Call("dplay", "InitializeConnection");
  }
  HRESULT SecureOpen(LPCDPSESSIONDESC2, DWORD, LPCDPSECURITYDESC, LPCDPCREDENTIALS) override {
    return Unsupported("SecureOpen");
  }
  HRESULT SendChatMessage(DPID, DPID, DWORD, LPDPCHAT) override {
    return Unsupported("SendChatMessage");
  }
  HRESULT SetGroupConnectionSettings(DWORD, DPID, LPDPLCONNECTION) override {
    return Unsupported("SetGroupConnectionSettings");
  }
  HRESULT StartSession(DWORD, DPID) override { return Unsupported("StartSession"); }
  HRESULT GetGroupFlags(DPID, LPDWORD) override { return Unsupported("GetGroupFlags"); }
  HRESULT GetGroupParent(DPID, LPDPID) override { return Unsupported("GetGroupParent"); }
  HRESULT GetPlayerAccount(DPID, DWORD, LPVOID, LPDWORD) override {
    return Unsupported("GetPlayerAccount");
  }
  HRESULT GetPlayerFlags(DPID, LPDWORD) override { return Unsupported("GetPlayerFlags"); }
  HRESULT GetGroupOwner(DPID, LPDPID) override { return Unsupported("GetGroupOwner"); }
  HRESULT SetGroupOwner(DPID, DPID) override { return Unsupported("SetGroupOwner"); }
  HRESULT SendEx(DPID idFrom, DPID idTo, DWORD dwFlags, LPVOID lpData, DWORD dwDataSize,
                 DWORD dwPriority, DWORD dwTimeout, LPVOID lpContext, LPDWORD lpdwMsgID) override;
  HRESULT GetMessageQueue(DPID, DPID, DWORD, LPDWORD, LPDWORD) override {
    return Unsupported("GetMessageQueue");
  }
  HRESULT CancelMessage(DWORD, DWORD) override { return Unsupported("CancelMessage"); }
  HRESULT CancelPriority(DWORD, DWORD, DWORD) override { return Unsupported("CancelPriority"); }
  // IDirectPlayArrival: Receive (recorded as such) with the message's ageMs.
  HRESULT ReceiveWithAge(LPDPID lpidFrom, LPDPID lpidTo, DWORD dwFlags, LPVOID lpData,
                         LPDWORD lpdwDataSize, LPDWORD lpdwAgeMs) override;
  std::atomic<bool> answersArrival{false};

 protected:
  void* QueryMore(REFIID riid) override {
    return riid == IID_IDirectPlayArrival && answersArrival ? static_cast<IDirectPlayArrival*>(this)
                                                            : nullptr;
  }

 private:
  friend class ComObject<FakeDirectPlay, ComAnswers<IDirectPlay4A, IID_IUnknown, IID_IDirectPlay4A>,
                         ComAnswers<IDirectPlayArrival>>;
  FakeDirectPlay() = default;
  ~FakeDirectPlay() { Recorder().Log("dplay.destroyed"); }
  HRESULT Unsupported(const char* method) {
    Recorder().Call("dplay", method);
    return DPERR_UNSUPPORTED;
  }
};

struct FakeAddressElement {
  GUID type;
  std::vector<uint8_t> data;
};

class FakeLobby final
    : public ComObject<FakeLobby,
                       ComAnswers<IDirectPlayLobby3A, IID_IUnknown, IID_IDirectPlayLobby3A>> {
 public:
  static FakeLobby* Create() { return new FakeLobby; }

  // The settings GetConnectionSettings hands out (a DPLCONNECTION and what it points to,
  // fixed up into the caller's block), and the object ConnectEx gives.
  std::string settingsPlayerName = "lobbyplayer";
  std::string settingsSessionName = "lobbysession";
  DWORD settingsFlags = DPLCONNECTION_JOINSESSION;
  std::vector<DPLCONNECTION> settingsWritten;  // copies of what SetConnectionSettings got
  FakeDirectPlay* connectObject = nullptr;     // null: a new one
  std::vector<std::vector<FakeAddressElement>> addresses;  // each CreateCompoundAddress build
  static constexpr DWORD AddressSize = 64;

  HRESULT Connect(DWORD, IDirectPlay2A**, IUnknown*) override { return Unsupported("Connect"); }
  HRESULT CreateAddress(REFGUID, REFGUID, LPCVOID, DWORD, LPVOID, LPDWORD) override {
    return Unsupported("CreateAddress");
  }
  HRESULT EnumAddress(LPDPENUMADDRESSCALLBACK, LPCVOID, DWORD, LPVOID) override {
    return Unsupported("EnumAddress");
  }
  HRESULT EnumAddressTypes(LPDPLENUMADDRESSTYPESCALLBACK, REFGUID, LPVOID, DWORD) override {
    return Unsupported("EnumAddressTypes");
  }
  HRESULT EnumLocalApplications(LPDPLENUMLOCALAPPLICATIONSCALLBACK, LPVOID, DWORD) override {
    return Unsupported("EnumLocalApplications");
  }
  HRESULT GetConnectionSettings(DWORD dwAppID, LPVOID lpData, LPDWORD lpdwDataSize) override;
  HRESULT ReceiveLobbyMessage(DWORD, DWORD, LPDWORD, LPVOID, LPDWORD) override {
    return Unsupported("ReceiveLobbyMessage");
  }
  HRESULT RunApplication(DWORD, LPDWORD, LPDPLCONNECTION, HANDLE) override {
    return Unsupported("RunApplication");
  }
  HRESULT SendLobbyMessage(DWORD, DWORD, LPVOID, DWORD) override {
    return Unsupported("SendLobbyMessage");
  }
  HRESULT SetConnectionSettings(DWORD dwFlags, DWORD dwAppID, LPDPLCONNECTION lpConn) override;
  HRESULT SetLobbyMessageEvent(DWORD, DWORD, HANDLE) override {
    return Unsupported("SetLobbyMessageEvent");
  }
  HRESULT CreateCompoundAddress(LPCDPCOMPOUNDADDRESSELEMENT lpElements, DWORD dwElementCount,
                                LPVOID lpAddress, LPDWORD lpdwAddressSize) override;
  HRESULT ConnectEx(DWORD dwFlags, REFIID riid, LPVOID* lplpDP, IUnknown* pUnk) override;
  HRESULT RegisterApplication(DWORD, LPVOID) override { return Unsupported("RegisterApplication"); }
  HRESULT UnregisterApplication(DWORD, REFGUID) override {
    return Unsupported("UnregisterApplication");
  }
  HRESULT WaitForConnectionSettings(DWORD) override {
    return Unsupported("WaitForConnectionSettings");
  }

 private:
  friend class ComObject<FakeLobby,
                         ComAnswers<IDirectPlayLobby3A, IID_IUnknown, IID_IDirectPlayLobby3A>>;
  FakeLobby() = default;
  ~FakeLobby() { Recorder().Log("lobby.destroyed"); }
  HRESULT Unsupported(const char* method) {
    Recorder().Call("lobby", method);
    return DPERR_UNSUPPORTED;
  }
  size_t SettingsSize() const;
};

// While it lives, CoCreateInstance(CLSID_DirectPlayLobby) gives `lobby` (a reference each time),
// or fails with `failure` when that is set; CLSID_DirectPlay gives `dplay` likewise. The classes
// are served by a small module beside the tests ("FakeCom.dll").
class FakeComClasses {
 public:
  FakeComClasses();
  ~FakeComClasses();
  FakeLobby* lobby = nullptr;
  FakeDirectPlay* dplay = nullptr;
  HRESULT failure = S_OK;
};

#endif
