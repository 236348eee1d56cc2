#include "netplay/DPlayWrap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/com/Com.h"
#include "platform/vcl/AppObject.h"
#include "platform/win32/Win32.h"
#include "platform/winmm/MMSystem.h"

namespace {
constexpr const char* AlreadyConnected = "TDPlayer: already connected";
void* const SendContext = reinterpret_cast<void*>(static_cast<uintptr_t>(0x11223344));
}  // namespace

bool DPCheck(HRESULT Result, const std::string& Operation) {
  if (SUCCEEDED(Result)) return true;
  throw EDPlayError(Operation + ": " + DPResultText(Result), Result);
}

// ---- TDPReceiveThread -------------------------------------------------------------------------

TDPReceiveThread::TDPReceiveThread(TDPlayer* Player, std::shared_ptr<TThreadTie> Tie)
    : TTiedThread(std::move(Tie)), FPlayer(Player) {}

void TDPReceiveThread::Execute() {
  // Once terminated, FPlayer may be going: it is not touched again.
  while (!Terminated()) {
    if (WaitForSingleObject(FPlayer->FEvent, INFINITE) != WAIT_OBJECT_0) {
      Terminate();
      break;
    }
    // A message that came in while we were handing the previous one to the main thread (which
    // may be waiting for the vertical blank) is fetched up to a frame late: where the runtime
    // knows when each message arrived, that is its time, not the moment we got to it.
    ComPtr<IDirectPlayArrival> arrival;
    if (FPlayer->FDPObject)  // a runtime without arrival times leaves it null
      FPlayer->FDPObject->QueryInterface(IID_IDirectPlayArrival,
                                         reinterpret_cast<void**>(&arrival));
    while (!Terminated()) {
      FPlayer->FMsgFrom = 0;
      FPlayer->FMsgTo = 0;
      FPlayer->FReceiveTime = timeGetTime();
      DWORD age = 0;
      const auto receive = [&] {
        return arrival
                   ? arrival->ReceiveWithAge(&FPlayer->FMsgFrom, &FPlayer->FMsgTo, DPRECEIVE_ALL,
                                             FPlayer->FMsgBuffer, &FPlayer->FMsgSize, &age)
                   : FPlayer->FDPObject->Receive(&FPlayer->FMsgFrom, &FPlayer->FMsgTo,
                                                 DPRECEIVE_ALL, FPlayer->FMsgBuffer,
                                                 &FPlayer->FMsgSize);
      };
      HRESULT hr = FPlayer->FDPObject ? receive() : DPERR_NOMESSAGES;
      while (hr == DPERR_BUFFERTOOSMALL) {
        // Grows to exactly the size of the message; the time is the first try's.
        std::free(FPlayer->FMsgBuffer);
        FPlayer->FMsgBuffer = std::malloc(FPlayer->FMsgSize ? FPlayer->FMsgSize : 1);
        hr = receive();
      }
      if (FAILED(hr)) break;
      if (arrival) FPlayer->FReceiveTime = timeGetTime() - age;
      if (FPlayer->FMsgSize >= 4) {
        TDPlayer* player = FPlayer;
        Synchronize([player] { player->DispatchReceived(); });
      }
    }
  }
}

// ---- TDPlayer ---------------------------------------------------------------------------------

TDPlayer::TDPlayer(TComponent* AOwner) : TComponent(AOwner) {
  // The owner's insert notification comes before we are a TDPlayer, so the check is here.
  if (AOwner)
    for (int i = 0; i < AOwner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TDPlayer*>(AOwner->Components(i));
      if (other && other != this) throw Exception("Nur eine TDPlayer-Komponente pro Anwendung!");
    }
  FEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  CoInitialize(nullptr);
  FReceiveThread = new TDPReceiveThread(this, FThreadTie);
  FReceiveThread->Start();
}

TDPlayer::~TDPlayer() {
  // The thread is told to end and woken; then we wait until it has ended, unless we are inside
  // one of its hand-overs (an event handler freeing us), where it waits for us: it then leaves
  // without touching us once the handler returns.
  FThreadTie->LetGo();
  FReceiveThread = nullptr;
  SetEvent(FEvent);
  if (!FDispatching) FThreadTie->WaitForThread();
  CloseHandle(FEvent);
  FEvent = nullptr;
  std::free(FMsgBuffer);
  FMsgBuffer = nullptr;
  FDPObject = nullptr;
  FLobby = nullptr;
  CoUninitialize();
  *FAlive = false;
}

void TDPlayer::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opInsert && AComponent != this &&
      dynamic_cast<TDPlayer*>(AComponent))
    throw Exception("Nur eine TDPlayer-Komponente pro Anwendung!");
}

void TDPlayer::HoldSessionDesc(const DPSESSIONDESC2& desc) {
  FSessionDesc = desc;
  FSessionName = desc.lpszSessionNameA ? desc.lpszSessionNameA : "";
  FSessionPassword = desc.lpszPasswordA ? desc.lpszPasswordA : "";
  FSessionDesc.lpszSessionNameA = desc.lpszSessionNameA ? FSessionName.data() : nullptr;
  FSessionDesc.lpszPasswordA = desc.lpszPasswordA ? FSessionPassword.data() : nullptr;
}

bool TDPlayer::ReadSessionDesc(HRESULT* result) {
  DWORD size = 0;
  HRESULT hr = FDPObject->GetSessionDesc(nullptr, &size);
  if (result) *result = hr;
  if (hr != DPERR_BUFFERTOOSMALL) return false;
  std::vector<uint8_t> block(std::max<DWORD>(size, sizeof(DPSESSIONDESC2)), 0);
  hr = FDPObject->GetSessionDesc(block.data(), &size);
  if (result) *result = hr;
  if (FAILED(hr)) return false;
  DPSESSIONDESC2 desc;
  std::memcpy(&desc, block.data(), sizeof desc);
  HoldSessionDesc(desc);  // the strings are copied before the block goes
  return true;
}

HRESULT TDPlayer::ConnectLobby() {
  if (FConnected) throw Exception(AlreadyConnected);
  HRESULT hr = CoCreateInstance(CLSID_DirectPlayLobby, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IDirectPlayLobby3A, reinterpret_cast<void**>(&FLobby));
  if (FAILED(hr)) return hr;
  DWORD size = 0;
  hr = FLobby->GetConnectionSettings(0, nullptr, &size);
  if (hr != DPERR_BUFFERTOOSMALL) return hr;
  std::vector<uint8_t> block(std::max<DWORD>(size, sizeof(DPLCONNECTION)), 0);
  hr = FLobby->GetConnectionSettings(0, block.data(), &size);
  if (FAILED(hr)) return hr;
  auto* settings = reinterpret_cast<DPLCONNECTION*>(block.data());
  if (OnModifyConnInfo) {
    if (!OnModifyConnInfo(settings)) return DPERR_NOTLOBBIED;
    hr = FLobby->SetConnectionSettings(0, 0, settings);
    if (FAILED(hr)) return hr;
  }
  hr = FLobby->ConnectEx(0, IID_IDirectPlay4A, reinterpret_cast<void**>(&FDPObject), nullptr);
  if (FAILED(hr)) return hr;
  hr = FDPObject->CreatePlayer(&FPlayerID, settings->lpPlayerName, FEvent, nullptr, 0, 0);
  if (FAILED(hr)) return hr;
  FPlayerName = settings->lpPlayerName && settings->lpPlayerName->lpszShortNameA
                    ? settings->lpPlayerName->lpszShortNameA
                    : "";
  if (!ReadSessionDesc(&hr)) return hr;
  FConnected = true;
  return hr;
}

HRESULT TDPlayer::CreatePlayer(const std::string& Name, void* Data, DWORD DataSize, DWORD Flags) {
  if (FConnected) throw Exception(AlreadyConnected);
  DPNAME name{};
  name.dwSize = sizeof name;
  std::string shortName = Name;
  name.lpszShortNameA = shortName.data();
  const HRESULT r = FDPObject->CreatePlayer(&FPlayerID, &name, FEvent, Data, DataSize, Flags);
  if (FAILED(r)) return r;
  // The player exists whatever the reads give: a failed read keeps the description the owner
  // opened the session with, and the player is connected.
  ReadSessionDesc(nullptr);
  FPlayerName = Name;
  FConnected = true;
  return r;
}

DWORD TDPlayer::SendEx(DPID ToID, DWORD Flags, void* Data, DWORD Size) {
  DWORD id = 0;
  const HRESULT hr = FDPObject->SendEx(FPlayerID, ToID, Flags, Data, Size, FSendPriority,
                                       FSendTimeout, SendContext, &id);
  if (hr != DPERR_PENDING) DPCheck(hr, "SendEx");
  return id;
}

void TDPlayer::DispatchReceived() {
  // An exception from a handler goes where every event handler's goes (the application's
  // handler shows it); the receive thread then goes on with the next message.
  // A handler may free us: its copy and the token outlive us.
  const TNotifyEvent handler = FMsgFrom == DPID_SYSMSG ? OnSystemMsg : OnUserMsg;
  if (!handler) return;
  const std::shared_ptr<bool> alive = FAlive;
  FDispatching = true;
  DispatchEvent(this, [&] { handler(this); });
  if (*alive) FDispatching = false;
}
