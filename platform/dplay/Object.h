// The DirectPlay object: IDirectPlay4A, the COM surface over a session (Session.h) and the
// transport it runs on (Transport.h): ENet over UDP (EnetTransport), or the serial line
// (LineTransport). The object checks the application's arguments, converts between DirectPlay's
// records and the session's, picks the results, waits with their time-outs, and owns and starts
// the transport. Threads: callers use the object from any thread; the transport's service thread
// (or a thread waiting on a local player's event, serving in its place: EnetTransport.h; on a
// line, the line's own thread) calls into the session. The session's one lock guards
// the object's state, the session's and the transport's, taken by all of them, never while an
// application callback runs; Receive takes only the receive queue's lock.
#ifndef PLATFORM_DPLAY_OBJECT_H
#define PLATFORM_DPLAY_OBJECT_H

#include <condition_variable>
#include <memory>

#include "platform/com/ComObject.h"
#include "platform/dplay/Address.h"
#include "platform/dplay/DPlayApi.h"
#include "platform/dplay/Session.h"
#include "platform/dplay/Transport.h"
#include "platform/win32/Locks.h"

namespace dplay {

class DirectPlayObject final
    : public ComObject<DirectPlayObject, ComAnswers<IDirectPlay4A, IID_IUnknown, IID_IDirectPlay4A>,
                       ComAnswers<IDirectPlay>,
                       ComAnswers<IDirectPlayArrival, IID_IDirectPlayArrival>> {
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

  // Binds the first free port of the range and starts the service thread.
  HRESULT StartTransport() ZB_REQUIRES(session_.Lock());

  Session session_;                   // before the transport, which calls into it until it has gone
  std::condition_variable searchCv_;  // a synchronous search waits out its time on it
  // The rest under the session's lock.
  bool initialized_ ZB_GUARDED_BY(session_.Lock()) = false;
  bool closing_ ZB_GUARDED_BY(session_.Lock()) = false;  // the object is going: a search ends
  Connection conn_ ZB_GUARDED_BY(session_.Lock());
  std::unique_ptr<Transport> transport_ ZB_GUARDED_BY(session_.Lock());
};

}  // namespace dplay

#endif
