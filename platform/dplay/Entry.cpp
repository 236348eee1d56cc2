// The entry points of "DPlayX.dll": creation and enumeration, the class objects COM asks for,
// and the test controls.
#include <type_traits>

#include "platform/dplay/DPlayApi.h"
#include "platform/dplay/DPlayTest.h"
#include "platform/dplay/EnetTransport.h"
#include "platform/dplay/Lobby.h"
#include "platform/dplay/Object.h"
#include "platform/dplay/Settings.h"

namespace {

// Puts the library's exported functions in front of the DirectPlay and lobby objects. A caller
// gets an object either straight from a create function or through DllGetClassObject, whose
// factory makes one and asks it for the wanted interface. Enumeration reports a single provider,
// TCP/IP. A table of plain functions gives tests the setting overrides and the traffic counters.
char TcpIpName[] = "TCP/IP Connection";
char16_t TcpIpNameW[] = u"TCP/IP Connection";

// One factory per class; they live as long as the runtime and are not counted.
template <class Make>
class Factory final : public IClassFactory {
 public:
  explicit Factory(Make make) : make_(make) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The pointer goes out without an AddRef, because the factory's count is fixed and there is
    // nothing to balance.
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The fixed answers 2 and 1 read like a count with one standing reference, so Release never
  // reports 0 and nothing is deleted.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IUnknown* object = make_();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    // Gives up the reference the object was made with. After a successful QueryInterface the
    // caller's reference keeps it alive; after a failed one this frees it.
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  Make make_;
};

// The cast names the base whose IUnknown is handed on; with several interface bases the conversion
// would otherwise be ambiguous.
IUnknown* MakeDirectPlay() {
  return static_cast<IDirectPlay4A*>(dplay::DirectPlayObject::Create());
}
IUnknown* MakeLobby() {
  return static_cast<IDirectPlayLobby3A*>(dplay::LobbyObject::Create());
}
Factory<IUnknown* (*)()> DirectPlayFactory(&MakeDirectPlay);
Factory<IUnknown* (*)()> LobbyFactory(&MakeLobby);

void SetSetting(const char* name, const char* value) {
  dplay::SetSettingOverride(name, value);
}
uint64_t Dropped() {
  return dplay::DroppedPackets.load();
}
uint64_t ReaderTurns() {
  // The dplay:: is needed: here the bare name means this function, not the counter.
  return dplay::ReaderTurns.load();
}
uint64_t SenderTurns() {
  return dplay::SenderTurns.load();
}
// Filled by position. The three counters share one signature, so swapping two of them would still
// compile.
const DPlayTestControl TestControl = {&SetSetting, &Dropped, &ReaderTurns, &SenderTurns};

}  // namespace

extern "C" {

[[gnu::visibility("default")]] HRESULT DirectPlayEnumerateA(LPDPENUMDPCALLBACKA callback,
                                                            LPVOID context) {
  if (!callback) return DPERR_INVALIDPARAMS;
  GUID tcp = DPSPGUID_TCPIP;
  // The callback's answer is not used, as no second provider follows. Its GUID pointer is to a
  // local copy, good only during the call.
  callback(&tcp, TcpIpName, 6, 0, context);
  return DP_OK;
}

[[gnu::visibility("default")]] HRESULT DirectPlayEnumerateW(LPDPENUMDPCALLBACK callback,
                                                            LPVOID context) {
  if (!callback) return DPERR_INVALIDPARAMS;
  GUID tcp = DPSPGUID_TCPIP;
  callback(&tcp, TcpIpNameW, 6, 0, context);
  return DP_OK;
}

// With a provider, the object is bound to it with the provider's defaults (TCP/IP on the local
// subnet); without one it waits for InitializeConnection.
[[gnu::visibility("default")]] HRESULT DirectPlayCreate(LPGUID lpGUID, LPDIRECTPLAY* lplpDP,
                                                        IUnknown* pUnk) {
  if (!lplpDP) return DPERR_INVALIDPARAMS;
  *lplpDP = nullptr;
  if (pUnk) return CLASS_E_NOAGGREGATION;
  dplay::DirectPlayObject* object = dplay::DirectPlayObject::Create();
  // A GUID of all zeros counts as no provider, just like a null pointer.
  if (lpGUID && !(*lpGUID == GUID_NULL)) {
    const HRESULT hr = object->InitializeProvider(*lpGUID);
    if (FAILED(hr)) {
      // The caller's pointer is still null here, so the new object must be released or it would
      // leak.
      static_cast<IDirectPlay4A*>(object)->Release();
      return hr;
    }
  }
  *lplpDP = static_cast<IDirectPlay*>(object);
  return DP_OK;
}

[[gnu::visibility("default")]] HRESULT DirectPlayLobbyCreateA(LPGUID, LPDIRECTPLAYLOBBYA* lplpDPL,
                                                              IUnknown* lpUnk, LPVOID lpData,
                                                              DWORD dwDataSize) {
  if (!lplpDPL) return DPERR_INVALIDPARAMS;
  *lplpDPL = nullptr;
  if (lpUnk) return CLASS_E_NOAGGREGATION;
  // Either one alone is refused: null data with a size of 4 fails too.
  if (lpData || dwDataSize) return DPERR_INVALIDPARAMS;
  *lplpDPL = dplay::LobbyObject::Create();
  return DP_OK;
}

[[gnu::visibility("default")]] HRESULT DirectPlayLobbyCreateW(LPGUID guid,
                                                              LPDIRECTPLAYLOBBY* lplpDPL,
                                                              IUnknown* lpUnk, LPVOID lpData,
                                                              DWORD dwDataSize) {
  // Forwarding needs no cast, so both lobby pointer names must stand for the same type.
  return DirectPlayLobbyCreateA(guid, lplpDPL, lpUnk, lpData, dwDataSize);
}

[[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // riid names an interface of the factory, not of the object it makes: anything but IUnknown or
  // IClassFactory gets E_NOINTERFACE.
  if (rclsid == CLSID_DirectPlay) return DirectPlayFactory.QueryInterface(riid, ppv);
  if (rclsid == CLSID_DirectPlayLobby) return LobbyFactory.QueryInterface(riid, ppv);
  return static_cast<HRESULT>(0x80040111u);  // CLASS_E_CLASSNOTAVAILABLE
}

[[gnu::visibility("default")]] const DPlayTestControl* DPlayTestControl() {
  return &TestControl;
}

}  // extern "C"

// C linkage keeps parameter types out of the symbol names, so the linker would not notice a
// changed signature; these checks stop the build instead.
static_assert(std::is_same_v<decltype(&DirectPlayCreate), TDirectPlayCreate>);
static_assert(std::is_same_v<decltype(&DirectPlayEnumerateA), TDirectPlayEnumerateA>);
static_assert(std::is_same_v<decltype(&DirectPlayEnumerateW), TDirectPlayEnumerateW>);
static_assert(std::is_same_v<decltype(&DirectPlayLobbyCreateA), TDirectPlayLobbyCreateA>);
static_assert(std::is_same_v<decltype(&DirectPlayLobbyCreateW), TDirectPlayLobbyCreateW>);
static_assert(std::is_same_v<decltype(&DllGetClassObject), TDllGetClassObject>);
