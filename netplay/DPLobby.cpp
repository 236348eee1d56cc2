/*
 * Keeps the DirectPlay lobby's entry points in variables that are null until InitDPLobbyModule
 * binds them by export name; FinalizeDPLobbyModule undoes that, and two of the variables share the
 * A entry.
 */
#include "netplay/DPLobby.h"

#include "platform/win32/LibraryBinding.h"

HMODULE DPLobbyLib = nullptr;
TDirectPlayLobbyCreateW DirectPlayLobbyCreateW = nullptr;
TDirectPlayLobbyCreateA DirectPlayLobbyCreateA = nullptr;
TDirectPlayLobbyCreateA DirectPlayLobbyCreate = nullptr;

namespace {

TLibraryBinding Binding("DPlayX.dll", DPLobbyLib,
                        {{DirectPlayLobbyCreateW, "DirectPlayLobbyCreateW"},
                         {DirectPlayLobbyCreateA, "DirectPlayLobbyCreateA"},
                         {DirectPlayLobbyCreate, "DirectPlayLobbyCreateA"}});

}  // namespace

void InitDPLobbyModule() {
  Binding.Bind();
}

void FinalizeDPLobbyModule() {
  Binding.Unbind();
}
