// Module DInput: binds the program to "DInput.dll" at run time, provides the predefined data
// formats of the keyboard, the mouse and the joystick, and turns DirectInput result codes into
// English texts. The declarations of DirectInput itself are the platform's (DInputApi.h).
//
// Start and end: InitDInputModule once at program start, before InitDInputWrapModule (later calls
// do nothing); FinalizeDInputModule once at the end, after FinalizeDInputWrapModule.
#ifndef INPUT_DINPUT_H
#define INPUT_DINPUT_H

#include <string>

#include "platform/dinput/DInputApi.h"

// All null until InitDInputModule has run; a missing library or entry leaves its variable null.
extern HMODULE DInputLib;
extern TDirectInputCreateA DirectInputCreateA;
extern TDirectInputCreateW DirectInputCreateW;
extern TDirectInputCreateA DirectInputCreate;  // the A form

extern DIDATAFORMAT c_dfDIKeyboard;
extern DIDATAFORMAT c_dfDIMouse;
extern DIDATAFORMAT c_dfDIJoystick;

// Whether the program runs inside the development environment on Windows NT, where the library
// stays with the environment (the same executable name as DirectDraw's binding).
bool InDevEnvironment();

void InitDInputModule();
void FinalizeDInputModule();

// The text of a DirectInput result; "Unrecognized Error: $<hex>" for codes outside the table.
std::string DIResultText(HRESULT code);

#endif
