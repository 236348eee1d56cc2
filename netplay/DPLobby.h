// Module DPLobby: binds the program to the lobby entry points of "DPlayX.dll". The lobby's
// declarations are the platform's (DPlayApi.h).
#ifndef NETPLAY_DPLOBBY_H
#define NETPLAY_DPLOBBY_H

#include "platform/dplay/DPlayApi.h"

extern HMODULE DPLobbyLib;
extern TDirectPlayLobbyCreateW DirectPlayLobbyCreateW;
extern TDirectPlayLobbyCreateA DirectPlayLobbyCreateA;
extern TDirectPlayLobbyCreateA DirectPlayLobbyCreate;  // the A form

void InitDPLobbyModule();
void FinalizeDPLobbyModule();

#endif
