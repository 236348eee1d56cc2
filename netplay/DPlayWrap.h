// Module DPlayWrap: TDPlayer, the component through which the program is one player of a
// DirectPlay session, its receive thread TDPReceiveThread, and DPCheck.
//
// Threads: TDPlayer is made, used and destroyed on the main thread, and its handlers run there.
// The receive thread writes only the message fields (marked below) and reads FEvent and
// FDPObject, whose calls the runtime serves from both threads.
#ifndef NETPLAY_DPLAYWRAP_H
#define NETPLAY_DPLAYWRAP_H

#include <functional>
#include <memory>
#include <string>

#include "netplay/DPLobby.h"
#include "netplay/DPlay.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/ThreadTie.h"

// DPCheck's failure: the operation and the result's text, and the result itself, so that a
// caller that expects one failure can tell it from the others without reading the text.
class EDPlayError : public Exception {
 public:
  EDPlayError(const std::string& message, HRESULT code) : Exception(message), Code(code) {}
  HRESULT Code;
};

// Returns true for a success; otherwise throws EDPlayError("<Operation>: <DPResultText>").
bool DPCheck(HRESULT Result, const std::string& Operation);

// Given the lobby's settings (which it may change); false refuses them.
using TDPModifyConnInfo = std::function<bool(DPLCONNECTION* ConnInfo)>;

class TDPlayer;

// Waits on the player's event and hands each message to the main thread (DispatchReceived) while
// it waits. It frees itself when it ends; the player lets it go and waits for its end when it is
// destroyed, so the thread reaches the player only while it has not been told to end.
class TDPReceiveThread : public TTiedThread {
 public:
  TDPReceiveThread(TDPlayer* Player, std::shared_ptr<TThreadTie> Tie);

 protected:
  void Execute() override;

 private:
  TDPlayer* FPlayer;
};

class TDPlayer : public TComponent {
 public:
  explicit TDPlayer(TComponent* AOwner);
  ~TDPlayer() override;

  HRESULT ConnectLobby();
  HRESULT CreatePlayer(const std::string& Name, void* Data, DWORD DataSize, DWORD Flags);
  DWORD SendEx(DPID ToID, DWORD Flags, void* Data, DWORD Size);
  void DispatchReceived();  // main thread, once per received message

  TNotifyEvent OnUserMsg;
  TNotifyEvent OnSystemMsg;
  TDPModifyConnInfo OnModifyConnInfo;
  bool Connected() const { return FConnected; }

  // Read (and partly written) by the owner directly, as the game does.
  DPID FPlayerID = 0;
  HANDLE FEvent = nullptr;  // signalled by the runtime when a message waits; the thread waits on it
  // ---- The message: written by the receive thread alone, as it fetches each one. The main thread
  // reads them only inside OnUserMsg and OnSystemMsg (DispatchReceived), while the thread waits
  // for it in Synchronize: no lock is needed, and they are not to be read at any other time.
  DPID FMsgFrom = 0;
  DPID FMsgTo = 0;
  void* FMsgBuffer = nullptr;  // grown by the thread to the message's size
  DWORD FMsgSize = 0;
  DWORD FReceiveTime = 0;  // when the message in the buffer arrived, as near as we can tell
  // ---- The rest: the main thread's.
  WORD FSendPriority = 0;
  DWORD FSendTimeout = 0;
  std::string FPlayerName;
  ComPtr<IDirectPlay4A> FDPObject;
  ComPtr<IDirectPlayLobby3A> FLobby;
  DPSESSIONDESC2 FSessionDesc{};

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TDPReceiveThread;
  // Copies a description read from DirectPlay, keeping copies of its strings.
  void HoldSessionDesc(const DPSESSIONDESC2& desc);
  // The size query and the read; false when either fails (the description is then unchanged).
  bool ReadSessionDesc(HRESULT* result);

  bool FConnected = false;
  bool FDispatching = false;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  TDPReceiveThread* FReceiveThread = nullptr;  // frees itself; reached only through the tie
  std::shared_ptr<TThreadTie> FThreadTie = std::make_shared<TThreadTie>();
  std::string FSessionName;
  std::string FSessionPassword;
};

#endif
