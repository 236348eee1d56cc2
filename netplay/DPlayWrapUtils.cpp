/*
 * Searches for DirectPlay sessions in timed rounds and builds the compound addresses that choose a
 * service provider. Start prepares the session description, flags and timer and runs the first
 * round itself; the timer runs the later ones. Each EnumRound empties FSessions, lets
 * EnumSessionsCallback refill it with names and instance GUIDs, then calls OnEnumerated. FDPObject
 * must be set before Start. The TCP/IP, IPX and serial functions only list their elements;
 * CreateCompoundAddress turns them into a block the caller frees with FreeBlock.
 */
#include "netplay/DPlayWrapUtils.h"

#include <cstdlib>
#include <cstring>

#include "platform/com/Com.h"
#include "platform/vcl/Dialogs.h"

bool EnumBusy = false;

namespace {

// When GetCaps fails the provider's timeout is unknown: rounds then come as they would with
// the TCP/IP provider's default of 1500 ms.
constexpr DWORD FallbackTimeout = 1500;

// The string-to-integer conversion: a whole 32-bit number in decimal, or its error.
int StrToInt(const std::string& text) {
  const std::string error = "'" + text + "' is not a valid integer value";
  const bool signed_ = !text.empty() && (text[0] == '-' || text[0] == '+');
  const bool negative = signed_ && text[0] == '-';
  size_t i = signed_ ? 1 : 0;
  // Empty text and a lone sign end here, so "host:" is an error in TCPIPAddress, not port 0.
  if (i >= text.size()) throw EConvertError(error);
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') throw EConvertError(error);
    v = v * 10 + (text[i] - '0');
    // Checked at each digit, so v cannot overflow however long the text is. 2147483648 passes here
    // because "-2147483648" is valid; without the minus, the check after the loop rejects it.
    if (v > 2147483648LL) throw EConvertError(error);
  }
  if (negative) v = -v;
  if (v > 2147483647LL) throw EConvertError(error);
  return static_cast<int>(v);
}

BOOL EnumSessionsCallback(LPCDPSESSIONDESC2 lpThisSD, LPDWORD, DWORD dwFlags, LPVOID lpContext) {
  // A timeout call carries no session description, so this must come before lpThisSD is read.
  if (dwFlags & DPESC_TIMEDOUT) return FALSE;
  auto* enumerator = static_cast<TSessionEnumerator*>(lpContext);
  void* block = AllocBlock(sizeof(GUID));
  std::memcpy(block, &lpThisSD->guidInstance, sizeof(GUID));
  enumerator->FSessions->AddBlock(lpThisSD->lpszSessionNameA ? lpThisSD->lpszSessionNameA : "",
                                  block);
  return TRUE;
}

}  // namespace

void* AllocBlock(size_t Size) {
  // At least one byte is asked for, so null can only mean that memory ran out.
  void* p = std::calloc(Size ? Size : 1, 1);
  if (!p) throw Exception("Out of memory");
  return p;
}

void FreeBlock(void* Block) {
  std::free(Block);
}

// ---- TObjectList ------------------------------------------------------------------------------

TObjectList::~TObjectList() {
  Clear();
}

void TObjectList::Clear() {
  for (int i = 0; i < Count(); ++i) FreeBlock(Block(i));
  TStringList::Clear();
}

void TObjectList::Delete(int Index) {
  // The block goes first: after the base Delete, Index would name the following entry.
  FreeBlock(Block(Index));
  TStringList::Delete(Index);
}

// ---- TSessionEnumerator -----------------------------------------------------------------------

TSessionEnumerator::TSessionEnumerator(TComponent* AOwner) : TComponent(AOwner) {
  FEnumTimer = new TTimer(this);
  FEnumTimer->SetEnabled(false);
  FEnumTimer->SetOnTimer([this](TObject* Sender) { EnumRound(Sender); });
  FSessions = new TObjectList;
}

TSessionEnumerator::~TSessionEnumerator() {
  Stop();
}

void TSessionEnumerator::Start() {
  if (!FDPObject) throw Exception("Initialize DPObject first!");
  FSessionDesc.dwSize = sizeof(DPSESSIONDESC2);
  FSessionDesc.guidApplication = FAppGUID;
  FPasswordText = FPassword;
  FSessionDesc.lpszPasswordA = FPasswordText.data();
  FEnumFlags = FPassword.empty() ? 0 : DPENUMSESSIONS_PASSWORDREQUIRED;
  DPCAPS caps{};
  caps.dwSize = sizeof caps;
  if (FAILED(FDPObject->GetCaps(&caps, 0))) caps.dwTimeout = FallbackTimeout;
  // With the fallback of 1500 ms the timer ticks every 300 ms. The immediate round takes the count
  // from 5 to 4, and the fifth tick takes it from 0 to -1, which ends the search.
  FRoundsLeft = 5;
  FFinished = false;
  FEnumTimer->SetInterval(caps.dwTimeout / static_cast<DWORD>(FRoundsLeft));
  FEnumTimer->SetEnabled(true);
  // Comes after the timer is enabled, because a failing round switches it off again.
  EnumRound(this);
}

void TSessionEnumerator::EnumRound(TObject*) {
  // A skipped round does not lower FRoundsLeft; the next tick tries again.
  if (EnumBusy) return;
  EnumBusy = true;
  FSessions->Clear();
  HRESULT hr;
  try {
    hr = FDPObject->EnumSessions(&FSessionDesc, 0, &EnumSessionsCallback, this,
                                 FEnumFlags | DPENUMSESSIONS_AVAILABLE | DPENUMSESSIONS_ASYNC);
  } catch (...) {
    // Left set, the flag would make every later round of any enumerator return at once.
    EnumBusy = false;
    throw;
  }
  EnumBusy = false;
  --FRoundsLeft;
  // Settled before OnEnumerated runs, so the handler can recognise the last round.
  FFinished = FRoundsLeft < 0;
  FEnumTimer->SetEnabled(FRoundsLeft >= 0);
  if (SUCCEEDED(hr)) {
    if (OnEnumerated) OnEnumerated(this);
  } else if (hr != DPERR_USERCANCEL) {
    // Off before the message shows, or ticks could start new rounds behind it. A user cancel
    // leaves the timer as set above.
    FEnumTimer->SetEnabled(false);
    ShowMessage(DPResultText(hr));
  }
}

void TSessionEnumerator::Stop() {
  if (!FDPObject || !FEnumTimer->Enabled()) return;
  FDPObject->EnumSessions(&FSessionDesc, 0, nullptr, nullptr, DPENUMSESSIONS_STOPASYNC);
  FEnumTimer->SetEnabled(false);
  // Start throws after this until FDPObject is assigned again.
  FDPObject = nullptr;
}

// ---- Addresses --------------------------------------------------------------------------------

void* CreateCompoundAddress(const DPCOMPOUNDADDRESSELEMENT* Elements, int Count) {
  ComPtr<IDirectPlayLobby3A> lobby;
  CoCreateInstance(CLSID_DirectPlayLobby, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlayLobby3A,
                   reinterpret_cast<void**>(&lobby));
  if (!lobby) throw Exception("IDirectPlayLobby3 not available");
  DWORD size = 0;
  // With no buffer, "too small" is the expected answer and brings the size; any other result gives
  // nothing to allocate by.
  if (lobby->CreateCompoundAddress(Elements, static_cast<DWORD>(Count), nullptr, &size) !=
      DPERR_BUFFERTOOSMALL)
    throw Exception("CreateCompoundAddress failed");
  void* block = AllocBlock(size);
  const HRESULT hr =
      lobby->CreateCompoundAddress(Elements, static_cast<DWORD>(Count), block, &size);
  if (FAILED(hr)) {
    FreeBlock(block);
    throw Exception("CreateCompoundAddress: " + DPResultText(hr));
  }
  return block;
}

void* TCPIPAddress(const std::string& Host) {
  GUID sp = DPSPGUID_TCPIP;
  std::string host = Host;
  WORD port = 0;
  const size_t colon = host.find(':');
  if (colon != std::string::npos) {
    // The text after the colon (at most 99 characters) must be a whole number; its low 16 bits.
    port = static_cast<WORD>(StrToInt(host.substr(colon + 1, 99)));
    host.erase(colon, 100);
  }
  // The host's size counts its terminating zero. The port element is passed on only if a colon was
  // found: "host:2300" gives three elements, "host" two.
  DPCOMPOUNDADDRESSELEMENT elements[3] = {
      {DPAID_ServiceProvider, sizeof(GUID), &sp},
      {DPAID_INet, static_cast<DWORD>(host.size() + 1), host.data()},
      {DPAID_INetPort, sizeof(WORD), &port},
  };
  return CreateCompoundAddress(elements, colon != std::string::npos ? 3 : 2);
}

void* IPXAddress() {
  GUID sp = DPSPGUID_IPX;
  DPCOMPOUNDADDRESSELEMENT element = {DPAID_ServiceProvider, sizeof(GUID), &sp};
  return CreateCompoundAddress(&element, 1);
}

void* SerialAddress(const DPCOMPORTADDRESS& ComPort) {
  GUID sp = DPSPGUID_SERIAL;
  DPCOMPORTADDRESS port = ComPort;
  DPCOMPOUNDADDRESSELEMENT elements[2] = {
      {DPAID_ServiceProvider, sizeof(GUID), &sp},
      {DPAID_ComPort, sizeof(DPCOMPORTADDRESS), &port},
  };
  return CreateCompoundAddress(elements, 2);
}
