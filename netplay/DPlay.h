// Module DPlay: binds the program to "DPlayX.dll" at run time and turns DirectPlay result codes
// into English texts. DirectPlay's own declarations are the platform's (DPlayApi.h).
//
// Start and end: InitDPlayModule once at program start, before the first window (later calls do
// nothing); FinalizeDPlayModule once at the end.
#ifndef NETPLAY_DPLAY_H
#define NETPLAY_DPLAY_H

#include <string>

#include "platform/dplay/DPlayApi.h"

// All null until InitDPlayModule has run; a missing library or entry leaves its variable null.
extern HMODULE DPlayLib;
extern TDirectPlayEnumerateA DirectPlayEnumerateA;
extern TDirectPlayEnumerateW DirectPlayEnumerateW;
extern TDirectPlayEnumerateA DirectPlayEnumerate;  // the A form
extern TDirectPlayCreate DirectPlayCreate;

void InitDPlayModule();
void FinalizeDPlayModule();

// The English text of a DirectPlay result; for codes outside the table, "Unrecognized Error"
// with the code and the system's text for it.
std::string DPResultText(HRESULT code);

#endif
