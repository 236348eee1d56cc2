#include "netplay/DPLobby.h"

#include "platform/win32/Win32.h"

HMODULE DPLobbyLib = nullptr;
TDirectPlayLobbyCreateW DirectPlayLobbyCreateW = nullptr;
TDirectPlayLobbyCreateA DirectPlayLobbyCreateA = nullptr;
TDirectPlayLobbyCreateA DirectPlayLobbyCreate = nullptr;

namespace {
bool Started = false;
}

void InitDPLobbyModule() {
  if (Started) return;
  Started = true;
  DPLobbyLib = LoadLibraryA("DPlayX.dll");
  DirectPlayLobbyCreateW =
      GetProcAddressAs<TDirectPlayLobbyCreateW>(DPLobbyLib, "DirectPlayLobbyCreateW");
  DirectPlayLobbyCreateA =
      GetProcAddressAs<TDirectPlayLobbyCreateA>(DPLobbyLib, "DirectPlayLobbyCreateA");
  DirectPlayLobbyCreate = DirectPlayLobbyCreateA;
}

void FinalizeDPLobbyModule() {
  if (DPLobbyLib) FreeLibrary(DPLobbyLib);
  DPLobbyLib = nullptr;
  DirectPlayLobbyCreateW = nullptr;
  DirectPlayLobbyCreateA = nullptr;
  DirectPlayLobbyCreate = nullptr;
}
