// Module DDraw: binds the program to "DDraw.dll" at run time and turns DirectDraw result codes
// into English texts. DirectDraw's own declarations are the runtime's (platform/ddraw/DDrawApi.h).
//
// Start and end: InitDDrawModule is called once at program start, before the first window (later
// calls do nothing); FinalizeDDrawModule once at the end, after FinalizeDDrawWrapModule.
#ifndef DISPLAY_DDRAW_H
#define DISPLAY_DDRAW_H

#include <string>

#include "platform/ddraw/DDrawApi.h"

// All null until InitDDrawModule has run; a missing library or entry leaves its variable null.
extern HMODULE DDrawLib;
extern TDirectDrawEnumerateA DirectDrawEnumerateA;
extern TDirectDrawEnumerateW DirectDrawEnumerateW;
extern TDirectDrawEnumerateA DirectDrawEnumerate;  // the A form
extern TDirectDrawEnumerateExA DirectDrawEnumerateExA;
extern TDirectDrawEnumerateExW DirectDrawEnumerateExW;
extern TDirectDrawEnumerateExA DirectDrawEnumerateEx;  // the A form
extern TDirectDrawCreate DirectDrawCreate;
extern TDirectDrawCreateClipper DirectDrawCreateClipper;

// The executable name (upper case) of our development environment: started from there, the
// program must not load the library on Windows NT.
constexpr const char* DevelopmentEnvironmentExe = "ZBWORKBENCH.EXE";

void InitDDrawModule();
void FinalizeDDrawModule();

// The text of a DirectDraw result; "Unrecognized Error" for codes DirectDraw does not define.
std::string DDResultText(HRESULT code);

#endif
