/*
 * Loads the DirectInput creation functions at run time, describes how keyboard, mouse and joystick
 * state is laid out in memory, and turns DirectInput result codes into text. The three data
 * formats near the end only point at the object tables above them, so those tables must live as
 * long as the program. The mouse and joystick tables are filled during static initialisation, but
 * the keyboard table stays zeroed until InitDInputModule runs. That call also binds the function
 * pointers, so it has to come before a device is created or a keyboard format is set.
 */
#include "input/DInput.h"

#include <array>
#include <cstdio>

#include "platform/vcl/SysUtils.h"
#include "platform/vcl/System.h"
#include "platform/win32/LibraryBinding.h"
#include "platform/win32/ResultTable.h"
#include "platform/win32/Win32.h"

HMODULE DInputLib = nullptr;
TDirectInputCreateA DirectInputCreateA = nullptr;
TDirectInputCreateW DirectInputCreateW = nullptr;
// Filled from the same export as DirectInputCreateA, so callers of the unsuffixed name pass char
// strings, not wide ones.
TDirectInputCreateA DirectInputCreate = nullptr;

namespace {

// The development environment's executable, the same name DirectDraw's binding knows.
constexpr const char* DevEnvironmentExe = "ZBWORKBENCH.EXE";

TLibraryBinding Binding("DInput.dll", DInputLib,
                        {{DirectInputCreateA, "DirectInputCreateA"},
                         {DirectInputCreateW, "DirectInputCreateW"},
                         {DirectInputCreate, "DirectInputCreateA"}});

// With "any instance", an entry takes whichever object of that kind the device offers, not one
// with a fixed number.
constexpr DWORD AnyAxis = DIDFT_AXIS | DIDFT_ANYINSTANCE;
constexpr DWORD AnyButton = DIDFT_BUTTON | DIDFT_ANYINSTANCE;
constexpr DWORD AnyPov = DIDFT_POV | DIDFT_ANYINSTANCE;

std::array<DIOBJECTDATAFORMAT, 256> KeyboardObjects{};

// X, Y and the first two buttons are required: a device without them refuses the format. The wheel
// and buttons three and four are optional, and their fields read zero when absent. Buttons carry
// no GUID and are matched by type alone.
std::array<DIOBJECTDATAFORMAT, 7> MouseObjects = {{
    {&GUID_XAxis, DIMOFS_X, AnyAxis, 0},
    {&GUID_YAxis, DIMOFS_Y, AnyAxis, 0},
    {&GUID_ZAxis, DIMOFS_Z, AnyAxis | DIDFT_OPTIONAL, 0},
    {nullptr, DIMOFS_BUTTON0 + 0, AnyButton, 0},
    {nullptr, DIMOFS_BUTTON0 + 1, AnyButton, 0},
    {nullptr, DIMOFS_BUTTON0 + 2, AnyButton | DIDFT_OPTIONAL, 0},
    {nullptr, DIMOFS_BUTTON0 + 3, AnyButton | DIDFT_OPTIONAL, 0},
}};

// The 44 entries are 8 axes, 4 hats and 32 buttons, in the field order of DIJOYSTATE. Each is
// optional, so a plain stick with two axes and a few buttons still accepts the format.
std::array<DIOBJECTDATAFORMAT, 44> MakeJoystickObjects() {
  std::array<DIOBJECTDATAFORMAT, 44> o{};
  // The slider GUID stands twice because DIJOYSTATE has two slider fields: indexes 6 and 7 give
  // offsets 24 and 28.
  const GUID* axes[8] = {&GUID_XAxis,  &GUID_YAxis,  &GUID_ZAxis,  &GUID_RxAxis,
                         &GUID_RyAxis, &GUID_RzAxis, &GUID_Slider, &GUID_Slider};
  size_t i = 0;
  // The axis fields are consecutive 4-byte values, hence 4 * a; the aspect flag asks for position
  // rather than velocity or force.
  for (DWORD a = 0; a < 8; ++a)
    o[i++] = {axes[a], 4 * a, AnyAxis | DIDFT_OPTIONAL, DIDOI_ASPECTPOSITION};
  for (DWORD p = 0; p < 4; ++p) o[i++] = {&GUID_POV, DIJOFS_POV(p), AnyPov | DIDFT_OPTIONAL, 0};
  for (DWORD b = 0; b < 32; ++b)
    o[i++] = {nullptr, DIJOFS_BUTTON(b), AnyButton | DIDFT_OPTIONAL, 0};
  return o;
}
std::array<DIOBJECTDATAFORMAT, 44> JoystickObjects = MakeJoystickObjects();

// Several DirectInput names share one value, such as S_FALSE and E_ACCESSDENIED, so their rows
// list each possible meaning in quotes.
constexpr std::array<ResultText, 34> ResultTexts = {{
    {DI_OK, "The operation completed successfully."},
    {S_FALSE,
     "\"The operation had no effect.\" or \"The device buffer overflowed and some input was "
     "lost.\" or \"The device exists but is not currently attached.\" or \"The change in device "
     "properties had no effect.\""},
    {DI_POLLEDDEVICE,
     "The device is a polled device. As a result, device buffering will not collect any data "
     "and event notifications will not be signaled until the IDirectInputDevice2::Poll method "
     "is called."},
    {DI_DOWNLOADSKIPPED,
     "The parameters of the effect were successfully updated, but the effect could not be "
     "downloaded because the associated device was not acquired in exclusive mode."},
    {DI_EFFECTRESTARTED,
     "The effect was stopped, the parameters were updated, and the effect was restarted."},
    {DI_TRUNCATED,
     "The parameters of the effect were successfully updated, but some of them were beyond the "
     "capabilities of the device and were truncated to the nearest supported value."},
    {DI_TRUNCATEDANDRESTARTED, "Equal to DI_EFFECTRESTARTED | DI_TRUNCATED."},
    {DIERR_UNSUPPORTED,
     "The function called is not supported at this time. This value is equal to the E_NOTIMPL "
     "standard COM return value."},
    {DIERR_NOINTERFACE,
     "The specified interface is not supported by the object. This value is equal to the "
     "E_NOINTERFACE standard COM return value."},
    {DIERR_GENERIC,
     "An undetermined error occurred inside the DirectInput subsystem. This value is equal to "
     "the E_FAIL standard COM return value."},
    {DIERR_NOAGGREGATION, "This object does not support aggregation."},
    {DIERR_DEVICENOTREG,
     "The device or device instance is not registered with DirectInput. This value is equal to "
     "the REGDB_E_CLASSNOTREG standard COM return value."},
    {DIERR_DEVICEFULL, "The device is full."},
    {DIERR_MOREDATA, "Not all the requested information fitted into the buffer."},
    {DIERR_NOTDOWNLOADED, "The effect is not downloaded."},
    {DIERR_HASEFFECTS,
     "The device cannot be reinitialized because there are still effects attached to it."},
    {DIERR_NOTEXCLUSIVEACQUIRED,
     "The operation cannot be performed unless the device is acquired in DISCL_EXCLUSIVE "
     "mode."},
    {DIERR_INCOMPLETEEFFECT,
     "The effect could not be downloaded because essential information is missing. For "
     "example, no axes have been associated with the effect, or no type-specific information "
     "has been supplied."},
    {DIERR_NOTBUFFERED,
     "The device is not buffered. Set the DIPROP_BUFFERSIZE property to enable buffering."},
    {DIERR_EFFECTPLAYING,
     "The parameters were updated in memory but were not downloaded to the device because the "
     "device does not support updating an effect while it is still playing."},
    {DIHR(0x800405CC), "No more memory for effects of this kind (not documented)"},
    {DIERR_OBJECTNOTFOUND, "The requested object does not exist."},
    {E_ACCESSDENIED,
     "\"The device already has an event notification associated with it.\" or \"The specified "
     "property cannot be changed.\" or \"Another application has a higher priority level, "
     "preventing this call from succeeding. \""},
    {E_PENDING, "Data is not yet available."},
    {DIERR_NOTACQUIRED, "The operation cannot be performed unless the device is acquired."},
    {DIERR_OUTOFMEMORY,
     "The DirectInput subsystem could not allocate sufficient memory to complete the call. This "
     "value is equal to the E_OUTOFMEMORY standard COM return value."},
    {DIERR_NOTINITIALIZED, "This object has not been initialized."},
    {DIERR_INPUTLOST, "Access to the input device has been lost. It must be reacquired."},
    {DIERR_INVALIDPARAM,
     "An invalid parameter was passed to the returning function, or the object was not in a "
     "state that permitted the function to be called. This value is equal to the E_INVALIDARG "
     "standard COM return value."},
    {DIERR_BADDRIVERVER,
     "The object could not be created due to an incompatible driver version or mismatched or "
     "incomplete driver components."},
    {DIERR_ACQUIRED, "The operation cannot be performed while the device is acquired."},
    {DIERR_OLDDIRECTINPUTVERSION, "The application requires a newer version of DirectInput."},
    {DIERR_BETADIRECTINPUTVERSION,
     "The application was written for an unsupported prerelease version of DirectInput."},
    {DIERR_ALREADYINITIALIZED, "This object is already initialized"},
}};

// Checked while compiling, so the table must stay constexpr. Change the declared 34 together with
// the rows: a std::array given too few rows is padded with zeroed ones, whose code would equal
// DI_OK.
static_assert(ResultTableComplete(ResultTexts));

}  // namespace

// One state byte per key, so data size and object count are both 256.
DIDATAFORMAT c_dfDIKeyboard = {
    sizeof(DIDATAFORMAT),  sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 256,
    KeyboardObjects.data()};
// Axes report movement since the last reading; the count of 7 must match MouseObjects.
DIDATAFORMAT c_dfDIMouse = {
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, sizeof(DIMOUSESTATE), 7,
    MouseObjects.data()};
// Axes report absolute positions, unlike the mouse; the count of 44 must match JoystickObjects.
DIDATAFORMAT c_dfDIJoystick = {
    sizeof(DIDATAFORMAT),  sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, sizeof(DIJOYSTATE), 44,
    JoystickObjects.data()};

// True only on the NT family and when the program's file name, compared without regard to case, is
// the development environment's.
bool InDevEnvironment() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  GetVersionExA(&version);
  return version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
         UpperCase(ExtractFileName(ParamStr(0))) == DevEnvironmentExe;
}

void InitDInputModule() {
  // Offset and instance are both the key code, so key code 1 (Escape) lands in state byte 1. Codes
  // the keyboard lacks are optional and do not make it refuse the format.
  for (DWORD i = 0; i < 256; ++i)
    KeyboardObjects[i] = {&GUID_Key, i, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_MAKEINSTANCE(i), 0};
  Binding.Bind(!InDevEnvironment());
}

// The program's entry calls this after FinalizeDInputWrapModule, so that the wrapper's tear-down
// runs while the library is still bound.
void FinalizeDInputModule() {
  Binding.Unbind();
}

// A code missing from the table is shown in hexadecimal, for example "Unrecognized Error:
// $80040001". With eight digits that takes 30 bytes including the terminator, which fits the
// buffer.
std::string DIResultText(HRESULT code) {
  if (const char* text = FindResultText(ResultTexts, code)) return text;
  char buf[32];
  std::snprintf(buf, sizeof buf, "Unrecognized Error: $%X", static_cast<unsigned>(code));
  return buf;
}
