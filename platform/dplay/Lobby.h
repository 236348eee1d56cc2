// The DirectPlay lobby object: compound addresses, and the connection settings of a program that
// a lobby launched. The settings come from the environment (LobbySettings.h) when the object is
// made; SetConnectionSettings replaces this object's copy, and ConnectEx opens or joins the
// session they describe. As a lobby it starts registered programs with connection settings
// (RegisterApplication, RunApplication): the program's process id is the application's id.
#ifndef PLATFORM_DPLAY_LOBBY_H
#define PLATFORM_DPLAY_LOBBY_H

#include <optional>

#include "platform/com/ComObject.h"
#include "platform/dplay/DPlayApi.h"
#include "platform/dplay/LobbySettings.h"
#include "platform/win32/Locks.h"

namespace dplay {

class LobbyObject final
    : public ComObject<LobbyObject,
                       ComAnswers<IDirectPlayLobby3A, IID_IUnknown, IID_IDirectPlayLobby3A>,
                       ComAnswers<IDirectPlayLobbyLaunch, IID_IDirectPlayLobbyLaunch>> {
 public:
  static LobbyObject* Create() { return new LobbyObject; }

  // IDirectPlayLobbyA
  HRESULT Connect(DWORD, IDirectPlay2A** lplpDP, IUnknown*) override;
  HRESULT CreateAddress(REFGUID guidSP, REFGUID guidDataType, LPCVOID lpData, DWORD dwDataSize,
                        LPVOID lpAddress, LPDWORD lpdwAddressSize) override;
  HRESULT EnumAddress(LPDPENUMADDRESSCALLBACK lpEnumAddressCallback, LPCVOID lpAddress,
                      DWORD dwAddressSize, LPVOID lpContext) override;
  HRESULT EnumAddressTypes(LPDPLENUMADDRESSTYPESCALLBACK, REFGUID, LPVOID, DWORD) override {
    return DPERR_UNSUPPORTED;
  }
  HRESULT EnumLocalApplications(LPDPLENUMLOCALAPPLICATIONSCALLBACK, LPVOID, DWORD) override {
    return DPERR_UNSUPPORTED;
  }
  HRESULT GetConnectionSettings(DWORD dwAppID, LPVOID lpData, LPDWORD lpdwDataSize) override;
  HRESULT ReceiveLobbyMessage(DWORD, DWORD, LPDWORD, LPVOID, LPDWORD) override {
    return DPERR_UNSUPPORTED;
  }
  HRESULT RunApplication(DWORD dwFlags, LPDWORD lpdwAppID, LPDPLCONNECTION lpConn,
                         HANDLE hReceiveEvent) override;
  HRESULT SendLobbyMessage(DWORD, DWORD, LPVOID, DWORD) override { return DPERR_UNSUPPORTED; }
  HRESULT SetConnectionSettings(DWORD, DWORD, LPDPLCONNECTION) override;
  HRESULT SetLobbyMessageEvent(DWORD, DWORD, HANDLE) override { return DPERR_UNSUPPORTED; }
  // IDirectPlayLobby2A
  HRESULT CreateCompoundAddress(LPCDPCOMPOUNDADDRESSELEMENT lpElements, DWORD dwElementCount,
                                LPVOID lpAddress, LPDWORD lpdwAddressSize) override;
  // IDirectPlayLobby3A
  HRESULT ConnectEx(DWORD, REFIID, LPVOID* lplpDP, IUnknown*) override;
  HRESULT RegisterApplication(DWORD dwFlags, LPVOID lpAppDesc) override;
  HRESULT UnregisterApplication(DWORD dwFlags, REFGUID guidApplication) override;
  // IDirectPlayLobbyLaunch
  HRESULT GetLaunchSetting(LPDPLCONNECTION lpConn, LPSTR lpText, LPDWORD lpdwSize) override;
  HRESULT WaitForConnectionSettings(DWORD) override { return DPERR_UNSUPPORTED; }

 private:
  friend class ComObject<LobbyObject,
                         ComAnswers<IDirectPlayLobby3A, IID_IUnknown, IID_IDirectPlayLobby3A>,
                         ComAnswers<IDirectPlayLobbyLaunch, IID_IDirectPlayLobbyLaunch>>;
  LobbyObject();
  ~LobbyObject() = default;

  win32::Mutex m_;
  std::optional<LobbySettings> settings_ ZB_GUARDED_BY(m_);
  bool malformed_ ZB_GUARDED_BY(m_) = false;  // the environment held settings that do not read
};

}  // namespace dplay

#endif
