// Module DPlayWrapUtils: what a program needs before it opens a session without a lobby: the
// session search TSessionEnumerator, the list TObjectList it reports in, and the compound
// addresses that bind a DirectPlay object to a service provider.
#ifndef NETPLAY_DPLAYWRAPUTILS_H
#define NETPLAY_DPLAYWRAPUTILS_H

#include <string>

#include "netplay/DPlay.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/ExtCtrls.h"

// A string list whose entries each own a raw memory block (AllocBlock/FreeBlock), not an object.
// Only Clear, Delete and the destructor release blocks; SetObject and the like do not.
class TObjectList : public TStringList {
 public:
  ~TObjectList() override;
  void Clear();
  void Delete(int Index);
  int AddBlock(const std::string& S, void* Block) {
    return AddObject(S, reinterpret_cast<TObject*>(Block));
  }
  void* Block(int Index) const { return reinterpret_cast<void*>(Objects(Index)); }
};
// The blocks TObjectList entries and the address functions hand out.
void* AllocBlock(size_t Size);
void FreeBlock(void* Block);

// The error of a text that is no whole number (a port in TCPIPAddress).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// True while any enumerator's round is inside EnumSessions.
extern bool EnumBusy;

class TSessionEnumerator : public TComponent {
 public:
  explicit TSessionEnumerator(TComponent* AOwner);
  ~TSessionEnumerator() override;

  void Start();
  void EnumRound(TObject* Sender = nullptr);
  void Stop();

  TNotifyEvent OnEnumerated;
  GUID FAppGUID{};
  std::string FPassword;
  TObjectList* FSessions = nullptr;  // created here; the user may replace it (and then owns it)
  ComPtr<IDirectPlay4A> FDPObject;

  DPSESSIONDESC2 FSessionDesc{};
  TTimer* FEnumTimer = nullptr;
  int FRoundsLeft = 0;
  bool FFinished = false;
  DWORD FEnumFlags = 0;

 private:
  std::string FPasswordText;  // what FSessionDesc.lpszPasswordA points to
};

// Each returns a new block (FreeBlock) holding the address, or throws.
void* CreateCompoundAddress(const DPCOMPOUNDADDRESSELEMENT* Elements, int Count);
void* TCPIPAddress(const std::string& Host);
void* IPXAddress();
void* SerialAddress(const DPCOMPORTADDRESS& ComPort);

#endif
