#include "platform/dplay/Lobby.h"

#include "platform/dplay/Address.h"

namespace dplay {

HRESULT LobbyObject::Connect(DWORD, IDirectPlay2A** lplpDP, IUnknown*) {
  if (!lplpDP) return DPERR_INVALIDPARAMS;
  *lplpDP = nullptr;
  return DPERR_NOTLOBBIED;
}

HRESULT LobbyObject::ConnectEx(DWORD, REFIID, LPVOID* lplpDP, IUnknown*) {
  if (!lplpDP) return DPERR_INVALIDPARAMS;
  *lplpDP = nullptr;
  return DPERR_NOTLOBBIED;
}

// No lobby launches programs yet, so no program has settings.
HRESULT LobbyObject::GetConnectionSettings(DWORD, LPVOID, LPDWORD lpdwDataSize) {
  if (!lpdwDataSize) return DPERR_INVALIDPARAMS;
  return DPERR_NOTLOBBIED;
}

HRESULT LobbyObject::SetConnectionSettings(DWORD, DWORD, LPDPLCONNECTION lpConn) {
  if (!lpConn) return DPERR_INVALIDPARAMS;
  return DPERR_NOTLOBBIED;
}

HRESULT LobbyObject::CreateCompoundAddress(LPCDPCOMPOUNDADDRESSELEMENT lpElements,
                                           DWORD dwElementCount, LPVOID lpAddress,
                                           LPDWORD lpdwAddressSize) {
  if (!lpdwAddressSize || !lpElements || dwElementCount == 0) return DPERR_INVALIDPARAMS;
  const size_t needed = CompoundAddressSize(lpElements, dwElementCount);
  if (!needed) return DPERR_INVALIDPARAMS;
  if (!lpAddress || *lpdwAddressSize < needed) {
    *lpdwAddressSize = static_cast<DWORD>(needed);
    return DPERR_BUFFERTOOSMALL;
  }
  BuildCompoundAddress(lpElements, dwElementCount, static_cast<uint8_t*>(lpAddress));
  *lpdwAddressSize = static_cast<DWORD>(needed);
  return DP_OK;
}

HRESULT LobbyObject::CreateAddress(REFGUID guidSP, REFGUID guidDataType, LPCVOID lpData,
                                   DWORD dwDataSize, LPVOID lpAddress, LPDWORD lpdwAddressSize) {
  GUID sp = guidSP;
  const DPCOMPOUNDADDRESSELEMENT elements[2] = {
      {DPAID_ServiceProvider, sizeof(GUID), &sp},
      {guidDataType, dwDataSize, const_cast<LPVOID>(lpData)},
  };
  return CreateCompoundAddress(elements, 2, lpAddress, lpdwAddressSize);
}

HRESULT LobbyObject::EnumAddress(LPDPENUMADDRESSCALLBACK callback, LPCVOID lpAddress,
                                 DWORD dwAddressSize, LPVOID lpContext) {
  if (!callback || !lpAddress) return DPERR_INVALIDPARAMS;
  const auto chunks = ReadCompoundAddress(static_cast<const uint8_t*>(lpAddress), dwAddressSize);
  if (!chunks) return DPERR_INVALIDPARAMS;
  for (const AddressChunk& c : *chunks)
    if (!callback(c.type, static_cast<DWORD>(c.data.size()), c.data.data(), lpContext)) break;
  return DP_OK;
}

}  // namespace dplay
