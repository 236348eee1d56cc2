// The game window's network side: the session set-up (a lobby's settings, or a search on the
// service provider the command line names, then join or create) and the four game messages.
#include <cstring>
#include <mutex>

#include "display/DXTimer.h"
#include "game/GameMsgs.h"
#include "game/TyboDIU.h"
#include "netplay/DPlayWrap.h"
#include "netplay/DPlayWrapUtils.h"
#include "platform/com/Com.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/System.h"
#include "platform/win32/Win32.h"

const char* const OriginNames[3] = {"New Game", "New Ball", "Change Direction"};

TDPlayer* DPlayer = nullptr;
TSessionEnumerator* SessionEnumerator = nullptr;

// Ours alone; every copy carries the same one, so the copies find each other's sessions.
const GUID GameAppGUID = {
    0x5A4B0B1E, 0x7C2D, 0x4E31, {0x9A, 0x60, 0x2B, 0x8F, 0x4D, 0x17, 0xC3, 0xE5}};

namespace {

constexpr DWORD GameSessionFlags =
    DPSESSION_DIRECTPLAYPROTOCOL | DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST;  // 0x2044
constexpr DWORD GameMaxPlayers = 2;

// Where the messages go and how; probe replies go back to the probe's sender.
constexpr DWORD ProbeFlags = 0;
constexpr DWORD BatPosFlags = DPSEND_ASYNC | DPSEND_NOSENDCOMPLETEMSG;
constexpr DWORD NewBallFlags = DPSEND_GUARANTEED;
constexpr DWORD BallOutFlags = DPSEND_GUARANTEED;

// The names are read into 50 characters, of which the system is told of 49: a name of more than
// 48 characters does not fit and the fallback is used.
constexpr DWORD NameBufferSize = 50;
constexpr DWORD NameCapacity = 49;

std::string ComputerName() {
  char buffer[NameBufferSize] = {};
  DWORD size = NameCapacity;
  if (!GetComputerNameA(buffer, &size)) return "NONAME";
  buffer[NameBufferSize - 1] = 0;
  return buffer;
}

std::string UserName() {
  char buffer[NameBufferSize] = {};
  DWORD size = NameCapacity;
  if (!GetUserNameA(buffer, &size)) return "Unknown Player";
  buffer[NameBufferSize - 1] = 0;
  return buffer;
}

// The compound address for the service provider the first argument names (exact comparisons).
void* ConnectionAddress(const std::string& arg, TTyboForm* form) {
  if (arg == "IPX") return IPXAddress();
  if (arg.compare(0, 3, "COM") == 0) {
    DPCOMPORTADDRESS port{};
    port.dwComPort = arg == "COM1" ? 1 : 2;
    port.dwBaudRate = 57600;
    port.dwStopBits = 0;     // one stop bit
    port.dwParity = 0;       // none
    port.dwFlowControl = 0;  // none
    return SerialAddress(port);
  }
  form->LogMsg("Using TCP/IP (local subnet)");
  return TCPIPAddress("");
}

// A system message's short name, as far as the bytes received hold it.
std::string ShortName(const DPNAME& name) {
  return name.lpszShortNameA ? name.lpszShortNameA : "";
}

}  // namespace

void TTyboForm::FailConnect(const std::string& Msg) {
  FreeAndNil(DPlayer);
  throw Exception(Msg);
}

bool TTyboForm::ConnectNetwork() {
  try {
    DPlayer = New<TDPlayer>(this);
    // A copy that ends abruptly (its display lost, a fatal error) runs no destructor: it leaves
    // the session on its way out all the same, so that the other learns at once instead of by
    // the keepalive seconds later.
    static std::once_flag leaveOnTheWayOut;
    std::call_once(leaveOnTheWayOut, [] {
      AddExitProc([] {
        if (DPlayer && DPlayer->FDPObject) DPlayer->FDPObject->Close();
      });
    });
    DPlayer->OnSystemMsg = Method(this, &TTyboForm::DPSystemMessage);
    DPlayer->OnUserMsg = Method(this, &TTyboForm::DPUserMessage);
    DPlayer->OnModifyConnInfo = [this](DPLCONNECTION* ConnInfo) {
      return ModifyConnInfo(ConnInfo);
    };

    const HRESULT r = DPlayer->ConnectLobby();
    if (SUCCEEDED(r)) {
      const char* session = DPlayer->FSessionDesc.lpszSessionNameA;
      LogMsg(Format("Lobby connect: %s, Player \"%s\"", session ? session : "",
                    DPlayer->FPlayerName.c_str()));
      // A lobby joiner meets the session's host at once, as a joiner found by the search does:
      // it plays at once instead of waiting alone for a system message.
      if (!FIsHost) SetAlone(false);
      return true;
    }
    if (r != DPERR_NOTLOBBIED) FailConnect(DPResultText(r));

    HRESULT h = CoCreateInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay4A,
                                 reinterpret_cast<void**>(&DPlayer->FDPObject));
    if (FAILED(h)) FailConnect("Create DirectPlay Object: " + DPResultText(h));

    const std::string arg = ParamStr(1);
    if (!arg.empty()) LogMsg("Cmdline: " + arg);
    void* address = ConnectionAddress(arg, this);
    // Nothing reads the address after the connection is made.
    h = DPlayer->FDPObject->InitializeConnection(address, 0);
    FreeBlock(address);
    if (FAILED(h)) FailConnect("Establish Connection: " + DPResultText(h));

    LogMsg("Searching Sessions...");
    delete FSessions;
    FSessions = new TObjectList;
    SessionEnumerator = New<TSessionEnumerator>(this);
    SessionEnumerator->FDPObject = DPlayer->FDPObject;
    SessionEnumerator->FAppGUID = GameAppGUID;
    delete SessionEnumerator->FSessions;
    SessionEnumerator->FSessions = FSessions;
    SessionEnumerator->OnEnumerated = Method(this, &TTyboForm::SessionsEnumerated);
    SessionEnumerator->Start();
    return true;
  } catch (const Exception& e) {
    ShowMessage(e.Message());
    return false;
  }
}

void TTyboForm::SessionsEnumerated(TObject* Sender) {
  if (FSessions->Count() == 0 && !SessionEnumerator->FFinished) return;
  SessionEnumerator->Stop();

  DPSESSIONDESC2& desc = DPlayer->FSessionDesc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  std::string sessionName;
  DWORD mode;
  if (FSessions->Count() == 0) {
    desc.guidApplication = GameAppGUID;
    sessionName = ComputerName();
    desc.lpszSessionNameA = sessionName.data();
    desc.dwFlags = GameSessionFlags;
    desc.dwMaxPlayers = GameMaxPlayers;
    LogMsg("Creating Session " + sessionName);
    SetHost(true);
    mode = DPOPEN_CREATE;
  } else {
    std::memcpy(&desc.guidInstance, FSessions->Block(0), sizeof(GUID));
    SetHost(false);
    LogMsg("Joining Session " + FSessions->Strings(0));
    mode = DPOPEN_JOIN;
  }
  const HRESULT opened = DPlayer->FDPObject->Open(&desc, mode);
  // The name lives only as long as this call: nothing may point to it afterwards.
  desc.lpszSessionNameA = nullptr;
  // A session found in the search's last round leaves its search asking (the enumerator stops
  // only a search whose rounds go on): one that failed to open must not go on behind its message.
  if (FAILED(opened))
    DPlayer->FDPObject->EnumSessions(&desc, 0, nullptr, nullptr, DPENUMSESSIONS_STOPASYNC);
  DPCheck(opened, "Session create/connect");

  const std::string player = UserName();
  LogMsg("Creating Player " + player);
  DPCheck(DPlayer->CreatePlayer(player, nullptr, 0, 0), "Create Player");
}

bool TTyboForm::ModifyConnInfo(DPLCONNECTION* ConnInfo) {
  if (ConnInfo->dwFlags & DPLCONNECTION_CREATESESSION) {
    SetHost(true);
    // Whatever the lobby asked, the game's sessions are for two and keep their host.
    if (ConnInfo->lpSessionDesc) {
      ConnInfo->lpSessionDesc->dwFlags = GameSessionFlags;
      ConnInfo->lpSessionDesc->dwMaxPlayers = GameMaxPlayers;
    }
  }
  return true;
}

void TTyboForm::DPSystemMessage(TObject* Sender) {
  const void* msg = DPlayer->FMsgBuffer;
  const DWORD size = DPlayer->FMsgSize;
  DWORD type = 0;
  std::memcpy(&type, msg, sizeof type);  // the receive thread hands over 4 bytes at least
  switch (type) {
    case DPSYS_CREATEPLAYERORGROUP: {
      std::string name;
      if (size >= sizeof(DPMSG_CREATEPLAYERORGROUP))
        name = ShortName(static_cast<const DPMSG_CREATEPLAYERORGROUP*>(msg)->dpnName);
      LogMsg(Format("\"%s\" joined", name.c_str()));
      SetAlone(false);
      break;
    }
    case DPSYS_DESTROYPLAYERORGROUP: {
      std::string name;
      if (size >= sizeof(DPMSG_DESTROYPLAYERORGROUP))
        name = ShortName(static_cast<const DPMSG_DESTROYPLAYERORGROUP*>(msg)->dpnName);
      LogMsg(Format("\"%s\" left", name.c_str()));
      SetAlone(true);
      break;
    }
    case DPSYS_HOST:
      LogMsg("This machine is now the host");
      SetHost(true);
      SetAlone(true);
      break;
    default:
      LogMsg(Format("System msg, dwType = $%X", static_cast<unsigned>(type)));
      break;
  }
}

bool TTyboForm::NetworkConnected() {
  return DPlayer && DPlayer->Connected();
}

TBallOrigin TTyboForm::NewBallOrigin(bool Serve) const {
  if (!Serve) return boChangeDirection;
  // A serve at 0:0 starts a new game, whichever menu item served it.
  return FScore[0] + FScore[1] == 0 ? boNewGame : boNewBall;
}

void TTyboForm::SendBatPosition(float Pos) {
  if (!NetworkConnected() || FAlone) return;
  uint8_t bytes[BatPosMsgSize];
  WriteBatPos({FPlayerIndex, Pos}, bytes);
  DPlayer->SendEx(DPID_ALLPLAYERS, BatPosFlags, bytes, BatPosMsgSize);
}

void TTyboForm::SendNewBall(bool Serve) {
  // Without a DirectPlay object (a set-up that failed) there is no one to tell.
  if (!DPlayer || !DPlayer->FDPObject) return;
  const TBallOrigin origin = NewBallOrigin(Serve);
  TNewBallMsg m;
  m.Origin = origin;
  m.Serve = FServe;
  m.Latency = FLatency;
  m.X0 = FBallX0;
  m.Y0 = FBallY0;
  m.VX = FBallVX;
  m.VY = FBallVY;
  uint8_t bytes[NewBallMsgSize];
  WriteNewBall(m, bytes);
  DPlayer->SendEx(DPID_ALLPLAYERS, NewBallFlags, bytes, NewBallMsgSize);
  LogMsg(std::string("Send: New Ball Org: ") + OriginNames[origin]);
}

void TTyboForm::SendBallOut() {
  if (!DPlayer || !DPlayer->FDPObject) return;
  uint8_t bytes[BallOutMsgSize];
  WriteBallOut({FPlayerIndex, FServe}, bytes);
  DPlayer->SendEx(DPID_ALLPLAYERS, BallOutFlags, bytes, BallOutMsgSize);
  LogMsg("Send: Ball Out");
}

void TTyboForm::SendLatencyProbe() {
  TProbeMsg m;
  m.Leg = 0;
  m.BatY[FPlayerIndex] = FBatY[FPlayerIndex];
  m.TimeStamp = timeGetTime();
  uint8_t bytes[ProbeMsgSize];
  WriteProbe(m, bytes);
  DPlayer->SendEx(DPID_ALLPLAYERS, ProbeFlags, bytes, ProbeMsgSize);
}

void TTyboForm::DPUserMessage(TObject* Sender) {
  void* data = DPlayer->FMsgBuffer;
  const size_t size = DPlayer->FMsgSize;
  uint32_t type;
  if (!ReadMsgType(data, size, type)) return;
  switch (type) {
    case gmProbe: {
      TProbeMsg m;
      if (!ReadProbe(data, size, m)) return;
      // A slot that is not a sane position is not adopted; the exchange itself goes on.
      // A message waits for the main thread after it arrived, up to a frame while a paint waits
      // for the vertical blank. The probe measures the line alone: the joiner moves the host's
      // send time on by its wait, the host takes the arrival time (FReceiveTime, which the
      // receive thread takes from the runtime: it may itself have got to the message late).
      // Counting the waits made the latency a frame or two too long in play, and every trajectory
      // received was back-dated by that much.
      if (m.Leg == 0) {
        m.BatY[FPlayerIndex] = FBatY[FPlayerIndex];
        if (IsSaneWireFloat(m.BatY[1])) FBatY[1] = m.BatY[1];
        m.TimeStamp += timeGetTime() - DPlayer->FReceiveTime;
      } else if (m.Leg == 1) {
        if (IsSaneWireFloat(m.BatY[0])) FBatY[0] = m.BatY[0];
        m.RoundTrip = DPlayer->FReceiveTime - m.TimeStamp;
        m.TimeStamp = timeGetTime();
      } else if (m.Leg == 2) {
        FLatency = static_cast<int32_t>(m.RoundTrip >> 1);
      }
      if (m.Leg < 2) {
        m.Leg += 1;
        PatchProbe(m, data);
        // A copy that quits may leave a probe on its way: the answer then has nobody to go to,
        // which is no error to stop the game with a message box (the leave comes next).
        try {
          DPlayer->SendEx(DPlayer->FMsgFrom, ProbeFlags, data, static_cast<DWORD>(size));
        } catch (const EDPlayError& e) {
          if (e.Code != DPERR_INVALIDPLAYER) throw;
        }
      }
      break;
    }
    case gmBatPos: {
      TBatPosMsg m;
      if (!ReadBatPos(data, size, m) || m.PlayerIndex < 0 || m.PlayerIndex > 1) return;
      if (!FBallInPlay) Invalidate();
      FBatY[m.PlayerIndex] = m.Pos;
      break;
    }
    case gmNewBall: {
      TNewBallMsg m;
      if (!ReadNewBall(data, size, m)) return;
      if (m.Origin < boChangeDirection) {
        FServe = m.Serve;
        if (m.Origin == boNewGame) FGameServe = m.Serve;
      } else if (m.Serve != UnknownServe) {
        // A change of direction of a ball that is over (lost, or replaced by a later serve) came
        // late, held back by the link: it must not bring that ball back to be lost again. One of
        // a serve not seen here (this copy joined during it) is taken up.
        if (ServeDiff(m.Serve, FServe) < 0 || (m.Serve == FServe && LostBallCounted(m.Serve))) {
          LogMsg("Rec: late ball dropped");
          return;
        }
        FServe = m.Serve;
      }
      const uint32_t latency = static_cast<uint32_t>(FIsHost ? m.Latency : FLatency);
      FBallTime = static_cast<int32_t>(DPlayer->FReceiveTime - latency);
      FBallX0 = m.X0;
      FBallY0 = m.Y0;
      FBallVX = m.VX;
      FBallVY = m.VY;
      FBallInPlay = true;
      if (FFrameTimer) FFrameTimer->SetEnabled(true);
      MoveBall();
      if (m.Origin == boNewGame) {
        LogMsg("New Game");
        FScore[0] = 0;
        FScore[1] = 0;
        StartSpring();
      }
      if (m.Origin < boChangeDirection) {
        FFrameCount = 0;
        FFpsStart = ClockMs();
        FNotVBLCount = 0;
        FMaxScanLine = -1;
        LogMsg("New Ball");
      }
      LogMsg(Format("Rec: BallX=%1.2f, Y=%1.2f", static_cast<double>(FBallX),
                    static_cast<double>(FBallY)));
      Invalidate();
      PlayWave(FBounceLoaded, FBounceWave);
      TraceBall();
      break;
    }
    case gmBallOut: {
      TBallOutMsg m;
      if (!ReadBallOut(data, size, m)) return;
      LogMsg(Format("Ball out on Player %d", m.PlayerIndex));
      // A notice that names no serve is about the ball in play.
      const uint16_t serve = m.Serve != UnknownServe ? m.Serve : FServe;
      // A notice of an earlier serve's ball leaves the ball now in play alone.
      if (ServeDiff(serve, FServe) >= 0) {
        FServe = serve;
        FBallInPlay = false;
      }
      if (CountLostBall(serve, m.PlayerIndex)) PlayWave(FBangLoaded, FBangWave);
      Invalidate();
      TraceBall();
      break;
    }
    default:
      break;
  }
}
