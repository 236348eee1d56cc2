// DirectInput 5's types, data-format records, interfaces and constants, declared once for both
// sides: the runtime that implements them and the binding module (input/DInput.h) that calls
// them. Records are laid out as declared; dwSize is sizeof the record.
//
// Threads. Every method of the runtime's objects may be called from any thread; the DirectInput
// object has no state to guard. A device has one lock over its state (cooperative level, data
// format, acquisition, properties), taken by the caller's thread and by the focus listener, which
// runs on the main thread and unacquires every device acquired at the foreground level when the
// application loses the focus, whichever thread acquired it. An effect has its own lock over its
// parameters and play, taken by the caller's thread and by its device when an exclusive
// acquisition ends and stops it. The runtime's own threads take neither: the X reader of the
// keyboard and the mouse (read by the devices without locks), an emulated custom force's stepper
// and a joystick's force renderer, which share only the open device file under its own lock.
// Locks are taken in this order, never the other way: the set of foreground devices, a device,
// the device's list of effects, an effect, the force renderer, the device file. No lock is held
// while a caller's enumeration callback runs.
#ifndef PLATFORM_DINPUT_DINPUTAPI_H
#define PLATFORM_DINPUT_DINPUTAPI_H

#include "platform/com/Com.h"
#include "platform/win32/Types.h"
#include "platform/win32/Win32.h"

// The high byte is the major version and the low byte the minor, so 0x0500 is 5.0. It is the value
// for the dwVersion arguments of the create functions and the Initialize methods below.
constexpr DWORD DIRECTINPUT_VERSION = 0x0500;

// ---- Result codes -------------------------------------------------------------------------------
constexpr HRESULT DI_OK = S_OK;
// This and the next three names are all S_FALSE, so what the value means depends on the method
// that returned it. SUCCEEDED is true for it, while a comparison with DI_OK is not, and callers
// must choose the test they mean.
constexpr HRESULT DI_NOTATTACHED = S_FALSE;
constexpr HRESULT DI_BUFFEROVERFLOW = S_FALSE;
constexpr HRESULT DI_PROPNOEFFECT = S_FALSE;
constexpr HRESULT DI_NOEFFECT = S_FALSE;
constexpr HRESULT DI_POLLEDDEVICE = 2;
constexpr HRESULT DI_DOWNLOADSKIPPED = 3;
constexpr HRESULT DI_EFFECTRESTARTED = 4;
constexpr HRESULT DI_TRUNCATED = 8;
// The sum of two codes above: 8 (truncated) | 4 (restarted) = 12. As a success code it passes
// SUCCEEDED, so a truncated effect shows only when the value itself is looked at.
constexpr HRESULT DI_TRUNCATEDANDRESTARTED = 12;

// The error codes have the top bit set and do not fit a signed 32-bit literal, so they are written
// unsigned and cast. 0x8007001E becomes -2147024866, and the negative sign is what FAILED tests.
constexpr HRESULT DIHR(uint32_t v) {
  return static_cast<HRESULT>(v);
}
constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = DIHR(0x8007047E);
constexpr HRESULT DIERR_BETADIRECTINPUTVERSION = DIHR(0x80070481);
constexpr HRESULT DIERR_BADDRIVERVER = DIHR(0x80070077);
constexpr HRESULT DIERR_DEVICENOTREG = REGDB_E_CLASSNOTREG;
// The same value as DIERR_OBJECTNOTFOUND below, so the two cannot both be case labels of one
// switch.
constexpr HRESULT DIERR_NOTFOUND = DIHR(0x80070002);
constexpr HRESULT DIERR_OBJECTNOTFOUND = DIHR(0x80070002);
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_NOINTERFACE = E_NOINTERFACE;
constexpr HRESULT DIERR_GENERIC = E_FAIL;
constexpr HRESULT DIERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DIERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DIERR_NOTINITIALIZED = DIHR(0x80070015);
constexpr HRESULT DIERR_ALREADYINITIALIZED = DIHR(0x800704DF);
constexpr HRESULT DIERR_NOAGGREGATION = CLASS_E_NOAGGREGATION;
constexpr HRESULT E_ACCESSDENIED = DIHR(0x80070005);
// Three DirectInput names stand for E_ACCESSDENIED; the call that failed tells them apart. From
// Device::Acquire it means that the device's window is not in front.
constexpr HRESULT DIERR_OTHERAPPHASPRIO = E_ACCESSDENIED;
constexpr HRESULT DIERR_READONLY = E_ACCESSDENIED;
constexpr HRESULT DIERR_HANDLEEXISTS = E_ACCESSDENIED;
// The device was acquired and has been taken away, or its source is gone. Device::GetDeviceState
// reports it once after a loss of focus and then DIERR_NOTACQUIRED, until Acquire succeeds again.
constexpr HRESULT DIERR_INPUTLOST = DIHR(0x8007001E);
constexpr HRESULT DIERR_ACQUIRED = DIHR(0x800700AA);
constexpr HRESULT DIERR_NOTACQUIRED = DIHR(0x8007000C);
constexpr HRESULT E_PENDING = DIHR(0x80070007);
// From here on the codes are 0x8004xxxx, the facility whose meanings belong to the interface that
// returns them. Another COM interface may use the same numbers for other errors, so they should be
// read only on results of DirectInput calls.
constexpr HRESULT DIERR_INSUFFICIENTPRIVS = DIHR(0x80040200);
constexpr HRESULT DIERR_DEVICEFULL = DIHR(0x80040201);
constexpr HRESULT DIERR_MOREDATA = DIHR(0x80040202);
constexpr HRESULT DIERR_NOTDOWNLOADED = DIHR(0x80040203);
constexpr HRESULT DIERR_HASEFFECTS = DIHR(0x80040204);
constexpr HRESULT DIERR_NOTEXCLUSIVEACQUIRED = DIHR(0x80040205);
constexpr HRESULT DIERR_INCOMPLETEEFFECT = DIHR(0x80040206);
constexpr HRESULT DIERR_NOTBUFFERED = DIHR(0x80040207);
constexpr HRESULT DIERR_EFFECTPLAYING = DIHR(0x80040208);

// ---- GUIDs --------------------------------------------------------------------------------------
constexpr IID IID_IDirectInputA = {
    0x89521360, 0xAA8A, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr IID IID_IDirectInput2A = {
    0x5944E662, 0xAA8A, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// The two device interface ids differ only in the last digit of the first field, 0 here and 2 for
// IDirectInputDevice2A. A QueryInterface has to compare the whole id to tell them apart.
constexpr IID IID_IDirectInputDeviceA = {
    0x5944E680, 0xC92E, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr IID IID_IDirectInputDevice2A = {
    0x5944E682, 0xC92E, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr IID IID_IDirectInputEffect = {
    0xE7E1F7C0, 0x88D2, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};

// The ids of the object types differ only in their first field, so this fills in the shared rest.
constexpr GUID DIObjectGuid(DWORD d1) {
  return {d1, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
}
constexpr GUID GUID_XAxis = DIObjectGuid(0xA36D02E0);
constexpr GUID GUID_YAxis = DIObjectGuid(0xA36D02E1);
constexpr GUID GUID_ZAxis = DIObjectGuid(0xA36D02E2);
// The rotation axes are not numbered in a row: Rx and Ry end in F4 and F5, but Rz ends in E3,
// right after Z. An axis id therefore cannot be computed by counting up from GUID_XAxis.
constexpr GUID GUID_RxAxis = DIObjectGuid(0xA36D02F4);
constexpr GUID GUID_RyAxis = DIObjectGuid(0xA36D02F5);
constexpr GUID GUID_RzAxis = DIObjectGuid(0xA36D02E3);
constexpr GUID GUID_Slider = DIObjectGuid(0xA36D02E4);
constexpr GUID GUID_Button = DIObjectGuid(0xA36D02F0);
constexpr GUID GUID_POV = DIObjectGuid(0xA36D02F2);
constexpr GUID GUID_Unknown = DIObjectGuid(0xA36D02F3);
// The key type has another second field (0xD33C) than the other object types, so DIObjectGuid
// cannot build it.
constexpr GUID GUID_Key = {
    0x55728220, 0xD33C, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

constexpr GUID DIDeviceGuid(DWORD d1) {
  return {d1, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
}
constexpr GUID GUID_SysMouse = DIDeviceGuid(0x6F1D2B60);
constexpr GUID GUID_SysKeyboard = DIDeviceGuid(0x6F1D2B61);
constexpr GUID GUID_Joystick = DIDeviceGuid(0x6F1D2B70);

// The effect ids run on without a gap in the first field, from 13541C20 for the constant force to
// 13541C2B for the custom force.
constexpr GUID DIEffectGuid(DWORD d1) {
  return {d1, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
}
constexpr GUID GUID_ConstantForce = DIEffectGuid(0x13541C20);
constexpr GUID GUID_RampForce = DIEffectGuid(0x13541C21);
constexpr GUID GUID_Square = DIEffectGuid(0x13541C22);
constexpr GUID GUID_Sine = DIEffectGuid(0x13541C23);
constexpr GUID GUID_Triangle = DIEffectGuid(0x13541C24);
constexpr GUID GUID_SawtoothUp = DIEffectGuid(0x13541C25);
constexpr GUID GUID_SawtoothDown = DIEffectGuid(0x13541C26);
constexpr GUID GUID_Spring = DIEffectGuid(0x13541C27);
constexpr GUID GUID_Damper = DIEffectGuid(0x13541C28);
constexpr GUID GUID_Inertia = DIEffectGuid(0x13541C29);
constexpr GUID GUID_Friction = DIEffectGuid(0x13541C2A);
constexpr GUID GUID_CustomForce = DIEffectGuid(0x13541C2B);

// Properties are small integers in GUID pointer clothing, as DirectInput defines them; they are
// passed by pointer and compared by address, never read through.
using REFDIPROP = const GUID*;
// A reinterpret_cast is not allowed in a constant expression, so this cannot be constexpr, and the
// properties below are inline const pointers. They cannot be case labels either, which is why
// Device::SetProperty compares them with ==.
inline REFDIPROP MAKEDIPROP(uintptr_t n) {
  return reinterpret_cast<REFDIPROP>(n);
}
inline const REFDIPROP DIPROP_BUFFERSIZE = MAKEDIPROP(1);
inline const REFDIPROP DIPROP_AXISMODE = MAKEDIPROP(2);
inline const REFDIPROP DIPROP_GRANULARITY = MAKEDIPROP(3);
inline const REFDIPROP DIPROP_RANGE = MAKEDIPROP(4);
inline const REFDIPROP DIPROP_DEADZONE = MAKEDIPROP(5);
inline const REFDIPROP DIPROP_SATURATION = MAKEDIPROP(6);
inline const REFDIPROP DIPROP_FFGAIN = MAKEDIPROP(7);
inline const REFDIPROP DIPROP_FFLOAD = MAKEDIPROP(8);
inline const REFDIPROP DIPROP_AUTOCENTER = MAKEDIPROP(9);
inline const REFDIPROP DIPROP_CALIBRATIONMODE = MAKEDIPROP(10);

// ---- Constants ----------------------------------------------------------------------------------
constexpr DWORD DIDEVTYPE_DEVICE = 1;
constexpr DWORD DIDEVTYPE_MOUSE = 2;
constexpr DWORD DIDEVTYPE_KEYBOARD = 3;
constexpr DWORD DIDEVTYPE_JOYSTICK = 4;
constexpr DWORD DIDEVTYPE_HID = 0x00010000;
// Subtypes belong in the second byte of dwDevType, above the type: a gamepad is DIDEVTYPE_JOYSTICK
// | DIDEVTYPEJOYSTICK_GAMEPAD << 8 = 0x0504. The same number means different things for different
// types, so the low byte has to be read first.
constexpr DWORD DIDEVTYPEMOUSE_TRADITIONAL = 2;
constexpr DWORD DIDEVTYPEKEYBOARD_PCENH = 4;
constexpr DWORD DIDEVTYPEJOYSTICK_TRADITIONAL = 2;
constexpr DWORD DIDEVTYPEJOYSTICK_GAMEPAD = 5;

constexpr DWORD DIEDFL_ALLDEVICES = 0;
constexpr DWORD DIEDFL_ATTACHEDONLY = 1;
constexpr DWORD DIEDFL_FORCEFEEDBACK = 0x100;

// What an enumeration callback returns. Device::EnumObjects stops only on exactly this value, so
// any nonzero result goes on.
constexpr BOOL DIENUM_STOP = 0;
constexpr BOOL DIENUM_CONTINUE = 1;

// A cooperative level is one of the first two flags with one of the last two, for example
// exclusive and foreground, 1 | 4 = 5. Device::SetCooperativeLevel refuses a level that lacks a
// choice from either pair or has both of one.
constexpr DWORD DISCL_EXCLUSIVE = 1;
constexpr DWORD DISCL_NONEXCLUSIVE = 2;
constexpr DWORD DISCL_FOREGROUND = 4;
constexpr DWORD DISCL_BACKGROUND = 8;

// Device::GetCapabilities sets this at each call from whether the source is still there, so a
// caller that keeps the record keeps an old answer.
constexpr DWORD DIDC_ATTACHED = 0x1;
constexpr DWORD DIDC_POLLEDDEVICE = 0x2;
constexpr DWORD DIDC_EMULATED = 0x4;
constexpr DWORD DIDC_POLLEDDATAFORMAT = 0x8;
constexpr DWORD DIDC_FORCEFEEDBACK = 0x100;
constexpr DWORD DIDC_FFATTACK = 0x200;
constexpr DWORD DIDC_FFFADE = 0x400;
constexpr DWORD DIDC_SATURATION = 0x800;
constexpr DWORD DIDC_POSNEGCOEFFICIENTS = 0x1000;
constexpr DWORD DIDC_POSNEGSATURATION = 0x2000;
constexpr DWORD DIDC_DEADBAND = 0x4000;

// An object's id packs three things: the kind in the low byte, the instance number in the next 16
// bits and attributes such as DIDFT_FFACTUATOR in the high byte. As a filter 0 means no
// restriction, so it must be tested for before any masking.
constexpr DWORD DIDFT_ALL = 0;
constexpr DWORD DIDFT_RELAXIS = 0x1;
constexpr DWORD DIDFT_ABSAXIS = 0x2;
// Both axis bits together, so masking with it accepts a relative or an absolute axis. DIDFT_BUTTON
// joins the push and toggle bits in the same way.
constexpr DWORD DIDFT_AXIS = 0x3;
constexpr DWORD DIDFT_PSHBUTTON = 0x4;
constexpr DWORD DIDFT_TGLBUTTON = 0x8;
constexpr DWORD DIDFT_BUTTON = 0xC;
constexpr DWORD DIDFT_POV = 0x10;
constexpr DWORD DIDFT_COLLECTION = 0x40;
constexpr DWORD DIDFT_NODATA = 0x80;
// DIDFT_GETINSTANCE makes 0xFFFF of this, which Device::SetDataFormat takes as a request for
// whichever matching object is still free.
constexpr DWORD DIDFT_ANYINSTANCE = 0x00FFFF00;
constexpr DWORD DIDFT_INSTANCEMASK = DIDFT_ANYINSTANCE;
constexpr DWORD DIDFT_FFACTUATOR = 0x01000000;
constexpr DWORD DIDFT_FFEFFECTTRIGGER = 0x02000000;
// The same bits as DIDFT_ANYINSTANCE; only the place where it is used tells which is meant.
constexpr DWORD DIDFT_NOCOLLECTION = 0x00FFFF00;
// In a data format's entry this lets the device lack the object. Without it Device::SetDataFormat
// refuses the whole format when nothing matches.
constexpr DWORD DIDFT_OPTIONAL = 0x80000000;
// The mask keeps a large number out of the attribute byte: 0x10001 gives 0x100, as 1 does. Button
// 3 has the id DIDFT_MAKEINSTANCE(3) | DIDFT_PSHBUTTON = 0x304.
constexpr DWORD DIDFT_MAKEINSTANCE(DWORD n) {
  return (n & 0xFFFF) << 8;
}
constexpr DWORD DIDFT_GETTYPE(DWORD n) {
  return n & 0xFF;
}
// Undoes DIDFT_MAKEINSTANCE and drops the kind and the attributes: 0x01000304 gives 3.
constexpr DWORD DIDFT_GETINSTANCE(DWORD n) {
  return (n >> 8) & 0xFFFF;
}

constexpr DWORD DIDF_ABSAXIS = 1;
constexpr DWORD DIDF_RELAXIS = 2;

// These are for an object's dwFlags and are not the DIDFT bits of its dwType: the actuator is 0x1
// here but 0x01000000 there. Exchanging the two would compile and test the wrong bit.
constexpr DWORD DIDOI_FFACTUATOR = 0x1;
constexpr DWORD DIDOI_FFEFFECTTRIGGER = 0x2;
constexpr DWORD DIDOI_POLLED = 0x8000;
constexpr DWORD DIDOI_ASPECTPOSITION = 0x100;
// The aspect is a number in bits 8 to 11, not a set of flags, so mask with this first and then
// compare with ==.
constexpr DWORD DIDOI_ASPECTMASK = 0xF00;

// How a property header's dwObj is read. With DIPH_DEVICE it must be 0, with DIPH_BYOFFSET it is
// an offset in the data format in force, and with DIPH_BYID an id made of DIDFT bits. An offset
// finds nothing before a format is set.
constexpr DWORD DIPH_DEVICE = 0;
constexpr DWORD DIPH_BYOFFSET = 1;
constexpr DWORD DIPH_BYID = 2;

constexpr DWORD DIPROPAUTOCENTER_OFF = 0;
constexpr DWORD DIPROPAUTOCENTER_ON = 1;
constexpr DWORD DIPROPAXISMODE_ABS = 0;
constexpr DWORD DIPROPAXISMODE_REL = 1;

// Full scale for gains and magnitudes, so 5000 is half. Dead zone and saturation use the same
// scale, as fractions of the way from an axis's centre to its end.
constexpr DWORD DI_FFNOMINALMAX = 10000;
// Times are in microseconds: half a second is DI_SECONDS / 2 = 500000.
constexpr DWORD DI_SECONDS = 1000000;
// Angles are in hundredths of a degree: 90 degrees is 90 * DI_DEGREES = 9000.
constexpr DWORD DI_DEGREES = 100;

// Tells whether an effect's axes and trigger button are given as object ids or as offsets in the
// data format. The three flags after these two name the coordinate system of its directions.
constexpr DWORD DIEFF_OBJECTIDS = 0x01;
constexpr DWORD DIEFF_OBJECTOFFSETS = 0x02;
constexpr DWORD DIEFF_CARTESIAN = 0x10;
constexpr DWORD DIEFF_POLAR = 0x20;
constexpr DWORD DIEFF_SPHERICAL = 0x40;

constexpr DWORD DIEP_DURATION = 0x001;
constexpr DWORD DIEP_SAMPLEPERIOD = 0x002;
constexpr DWORD DIEP_GAIN = 0x004;
constexpr DWORD DIEP_TRIGGERBUTTON = 0x008;
constexpr DWORD DIEP_TRIGGERREPEATINTERVAL = 0x010;
constexpr DWORD DIEP_AXES = 0x020;
constexpr DWORD DIEP_DIRECTION = 0x040;
constexpr DWORD DIEP_ENVELOPE = 0x080;
constexpr DWORD DIEP_TYPESPECIFICPARAMS = 0x100;
// The nine parameter bits above, 0x001 to 0x100, added up. The flags below it ask for actions or
// hold them back; they are outside this mask and have to be added to it.
constexpr DWORD DIEP_ALLPARAMS = 0x1FF;
constexpr DWORD DIEP_START = 0x20000000;
constexpr DWORD DIEP_NORESTART = 0x40000000;
constexpr DWORD DIEP_NODOWNLOAD = 0x80000000;

// All ones rather than 0, because 0 is a possible offset of a real object.
constexpr DWORD DIEB_NOTRIGGER = 0xFFFFFFFF;
constexpr DWORD DIES_SOLO = 0x1;
constexpr DWORD DIES_NODOWNLOAD = 0x80000000;
constexpr DWORD DIEGES_PLAYING = 0x1;
constexpr DWORD DIEGES_EMULATED = 0x2;

// The state flags and the commands after them are separate sets that reuse numbers: 0x2 reads as
// stopped in a state and means stop all as a command.
constexpr DWORD DIGFFS_EMPTY = 0x1;
constexpr DWORD DIGFFS_STOPPED = 0x2;
constexpr DWORD DIGFFS_ACTUATORSON = 0x10;
constexpr DWORD DIGFFS_POWERON = 0x40;

constexpr DWORD DISFFC_RESET = 0x1;
constexpr DWORD DISFFC_STOPALL = 0x2;

// The effect types from here to DIEFT_HARDWARE are numbers, not bits: DIEFT_PERIODIC is 3, which
// is also 1 | 2. Take them out with DIEFT_GETTYPE and compare with ==, as a test with & would mix
// them up.
constexpr DWORD DIEFT_ALL = 0;
constexpr DWORD DIEFT_CONSTANTFORCE = 1;
constexpr DWORD DIEFT_RAMPFORCE = 2;
constexpr DWORD DIEFT_PERIODIC = 3;
constexpr DWORD DIEFT_CONDITION = 4;
constexpr DWORD DIEFT_CUSTOMFORCE = 5;
constexpr DWORD DIEFT_HARDWARE = 0xFF;
// The attribute bits lie above the type byte and have the same values as the matching DIDC flags,
// 0x200 to 0x4000.
constexpr DWORD DIEFT_FFATTACK = 0x200;
constexpr DWORD DIEFT_FFFADE = 0x400;
constexpr DWORD DIEFT_SATURATION = 0x800;
constexpr DWORD DIEFT_POSNEGCOEFFICIENTS = 0x1000;
constexpr DWORD DIEFT_POSNEGSATURATION = 0x2000;
constexpr DWORD DIEFT_DEADBAND = 0x4000;
// A periodic type that takes attack and fade is 0x603, and this gives 3.
constexpr DWORD DIEFT_GETTYPE(DWORD n) {
  return n & 0xFF;
}

// Offsets in c_dfDIJoystick's DIJOYSTATE.
constexpr DWORD DIJOFS_X = 0;
constexpr DWORD DIJOFS_Y = 4;
constexpr DWORD DIJOFS_Z = 8;
constexpr DWORD DIJOFS_RX = 12;
constexpr DWORD DIJOFS_RY = 16;
constexpr DWORD DIJOFS_RZ = 20;
// Valid for n of 0 and 1: the second slider is at 28, and n = 2 would give 32, the first POV.
constexpr DWORD DIJOFS_SLIDER(DWORD n) {
  return 24 + 4 * n;
}
// Valid for n up to 3, at 44; 48 is already the first button.
constexpr DWORD DIJOFS_POV(DWORD n) {
  return 32 + 4 * n;
}
// Buttons take one byte each, unlike the 4-byte values before them. Button 31 is at 79, the last
// byte of the 80-byte record.
constexpr DWORD DIJOFS_BUTTON(DWORD n) {
  return 48 + n;
}
// Offsets in c_dfDIMouse's DIMOUSESTATE.
constexpr DWORD DIMOFS_X = 0;
constexpr DWORD DIMOFS_Y = 4;
constexpr DWORD DIMOFS_Z = 8;
// Button n is at 12 + n, one byte each, up to 15 in this record.
constexpr DWORD DIMOFS_BUTTON0 = 12;

// Keyboard scan codes (the PC's set 1; extended keys carry 0x80).
constexpr BYTE DIK_ESCAPE = 0x01, DIK_1 = 0x02, DIK_2 = 0x03, DIK_3 = 0x04, DIK_4 = 0x05,
               DIK_5 = 0x06, DIK_6 = 0x07, DIK_7 = 0x08, DIK_8 = 0x09, DIK_9 = 0x0A, DIK_0 = 0x0B,
               DIK_MINUS = 0x0C, DIK_EQUALS = 0x0D, DIK_BACK = 0x0E, DIK_TAB = 0x0F, DIK_Q = 0x10,
               DIK_W = 0x11, DIK_E = 0x12, DIK_R = 0x13, DIK_T = 0x14, DIK_Y = 0x15, DIK_U = 0x16,
               DIK_I = 0x17, DIK_O = 0x18, DIK_P = 0x19, DIK_LBRACKET = 0x1A, DIK_RBRACKET = 0x1B,
               DIK_RETURN = 0x1C, DIK_LCONTROL = 0x1D, DIK_A = 0x1E, DIK_S = 0x1F, DIK_D = 0x20,
               DIK_F = 0x21, DIK_G = 0x22, DIK_H = 0x23, DIK_J = 0x24, DIK_K = 0x25, DIK_L = 0x26,
               DIK_SEMICOLON = 0x27, DIK_APOSTROPHE = 0x28, DIK_GRAVE = 0x29, DIK_LSHIFT = 0x2A,
               DIK_BACKSLASH = 0x2B, DIK_Z = 0x2C, DIK_X = 0x2D, DIK_C = 0x2E, DIK_V = 0x2F,
               DIK_B = 0x30, DIK_N = 0x31, DIK_M = 0x32, DIK_COMMA = 0x33, DIK_PERIOD = 0x34,
               DIK_SLASH = 0x35, DIK_RSHIFT = 0x36, DIK_MULTIPLY = 0x37, DIK_LMENU = 0x38,
               DIK_SPACE = 0x39, DIK_CAPITAL = 0x3A, DIK_F1 = 0x3B, DIK_F2 = 0x3C, DIK_F3 = 0x3D,
               DIK_F4 = 0x3E, DIK_F5 = 0x3F, DIK_F6 = 0x40, DIK_F7 = 0x41, DIK_F8 = 0x42,
               DIK_F9 = 0x43, DIK_F10 = 0x44, DIK_NUMLOCK = 0x45, DIK_SCROLL = 0x46,
               DIK_NUMPAD7 = 0x47, DIK_NUMPAD8 = 0x48, DIK_NUMPAD9 = 0x49, DIK_SUBTRACT = 0x4A,
               DIK_NUMPAD4 = 0x4B, DIK_NUMPAD5 = 0x4C, DIK_NUMPAD6 = 0x4D, DIK_ADD = 0x4E,
               DIK_NUMPAD1 = 0x4F, DIK_NUMPAD2 = 0x50, DIK_NUMPAD3 = 0x51, DIK_NUMPAD0 = 0x52,
               DIK_DECIMAL = 0x53, DIK_OEM_102 = 0x56, DIK_F11 = 0x57, DIK_F12 = 0x58,
               DIK_F13 = 0x64, DIK_F14 = 0x65, DIK_F15 = 0x66, DIK_KANA = 0x70, DIK_ABNT_C1 = 0x73,
               DIK_CONVERT = 0x79, DIK_NOCONVERT = 0x7B, DIK_YEN = 0x7D, DIK_ABNT_C2 = 0x7E,
               DIK_NUMPADEQUALS = 0x8D, DIK_PREVTRACK = 0x90, DIK_NEXTTRACK = 0x99,
               DIK_NUMPADENTER = 0x9C, DIK_RCONTROL = 0x9D, DIK_MUTE = 0xA0, DIK_CALCULATOR = 0xA1,
               DIK_PLAYPAUSE = 0xA2, DIK_MEDIASTOP = 0xA4, DIK_VOLUMEDOWN = 0xAE,
               DIK_VOLUMEUP = 0xB0, DIK_WEBHOME = 0xB2, DIK_NUMPADCOMMA = 0xB3, DIK_DIVIDE = 0xB5,
               DIK_SYSRQ = 0xB7, DIK_RMENU = 0xB8, DIK_PAUSE = 0xC5, DIK_HOME = 0xC7, DIK_UP = 0xC8,
               DIK_PRIOR = 0xC9, DIK_LEFT = 0xCB, DIK_RIGHT = 0xCD, DIK_END = 0xCF, DIK_DOWN = 0xD0,
               DIK_NEXT = 0xD1, DIK_INSERT = 0xD2, DIK_DELETE = 0xD3, DIK_LWIN = 0xDB,
               DIK_RWIN = 0xDC, DIK_APPS = 0xDD, DIK_POWER = 0xDE, DIK_SLEEP = 0xDF,
               DIK_WAKE = 0xE3, DIK_WEBSEARCH = 0xE5, DIK_WEBFAVORITES = 0xE6,
               DIK_WEBREFRESH = 0xE7, DIK_WEBSTOP = 0xE8, DIK_WEBFORWARD = 0xE9, DIK_WEBBACK = 0xEA,
               DIK_MYCOMPUTER = 0xEB, DIK_MAIL = 0xEC, DIK_MEDIASELECT = 0xED;

// ---- Records ------------------------------------------------------------------------------------
struct DIOBJECTDATAFORMAT {
  // Null accepts an object of whatever type; otherwise Device::SetDataFormat compares the GUID
  // itself, not its address.
  const GUID* pguid;
  // Where the value goes in the caller's record. Axes and POVs take 4 bytes and need an offset
  // divisible by 4; a button takes one byte at any offset.
  DWORD dwOfs;
  // The wanted kind and instance, with DIDFT_FFACTUATOR to insist on an actuator and
  // DIDFT_OPTIONAL to allow for its absence.
  DWORD dwType;
  DWORD dwFlags;
};
using LPCDIOBJECTDATAFORMAT = const DIOBJECTDATAFORMAT*;

// This record and its entries hold pointers, so their sizes follow the platform's pointer size.
// Set dwSize and dwObjSize with sizeof, never with a number taken from a 32-bit program.
struct DIDATAFORMAT {
  DWORD dwSize;
  DWORD dwObjSize;
  DWORD dwFlags;
  // The size of the caller's record, a multiple of 4. GetDeviceState must be given exactly this
  // many bytes.
  DWORD dwDataSize;
  DWORD dwNumObjs;
  // The caller's array. Device::SetDataFormat works out its own table from it and does not keep
  // the pointer.
  DIOBJECTDATAFORMAT* rgodf;
};
using LPCDIDATAFORMAT = const DIDATAFORMAT*;

struct DIDEVCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwDevType;
  DWORD dwAxes;
  DWORD dwButtons;
  DWORD dwPOVs;
  DWORD dwFFSamplePeriod;
  DWORD dwFFMinTimeResolution;
  DWORD dwFirmwareRevision;
  DWORD dwHardwareRevision;
  DWORD dwFFDriverVersion;
};
static_assert(sizeof(DIDEVCAPS) == 44);
using LPDIDEVCAPS = DIDEVCAPS*;

// Counts the terminating zero, so a name has at most 259 characters.
constexpr int MAX_PATH = 260;

struct DIDEVICEOBJECTINSTANCEA {
  DWORD dwSize;
  GUID guidType;
  DWORD dwOfs;
  // The object's id, which can be passed back with DIPH_BYID to name this object.
  DWORD dwType;
  DWORD dwFlags;
  CHAR tszName[MAX_PATH];
  DWORD dwFFMaxForce;
  DWORD dwFFForceResolution;
  WORD wCollectionNumber;
  WORD wDesignatorIndex;
  WORD wUsagePage;
  WORD wUsage;
  DWORD dwDimension;
  WORD wExponent;
  WORD wReserved;
};
// The fields add up without padding: 32 bytes before the name, 260 for the name and 24 after it.
// The assertion catches a changed field or packing, which would make the dwSize checks refuse
// callers built with the old layout.
static_assert(sizeof(DIDEVICEOBJECTINSTANCEA) == 316);
using LPDIDEVICEOBJECTINSTANCEA = DIDEVICEOBJECTINSTANCEA*;
using LPCDIDEVICEOBJECTINSTANCEA = const DIDEVICEOBJECTINSTANCEA*;

struct DIDEVICEINSTANCEA {
  DWORD dwSize;
  GUID guidInstance;
  GUID guidProduct;
  DWORD dwDevType;
  CHAR tszInstanceName[MAX_PATH];
  CHAR tszProductName[MAX_PATH];
  GUID guidFFDriver;
  WORD wUsagePage;
  WORD wUsage;
};
static_assert(sizeof(DIDEVICEINSTANCEA) == 580);
using LPDIDEVICEINSTANCEA = DIDEVICEINSTANCEA*;
using LPCDIDEVICEINSTANCEA = const DIDEVICEINSTANCEA*;

// The first member of every property record, so a pointer to it can be cast to the whole one.
// dwSize is the size of the whole record and dwHeaderSize that of this part, 24 and 16 for a
// DIPROPRANGE. The size must be checked before the cast, because it is the only sign of which
// record follows.
struct DIPROPHEADER {
  DWORD dwSize;
  DWORD dwHeaderSize;
  DWORD dwObj;
  DWORD dwHow;
};
using LPDIPROPHEADER = DIPROPHEADER*;
using LPCDIPROPHEADER = const DIPROPHEADER*;

struct DIPROPDWORD {
  DIPROPHEADER diph;
  DWORD dwData;
};
static_assert(sizeof(DIPROPDWORD) == 20);

struct DIPROPRANGE {
  DIPROPHEADER diph;
  // Must be less than lMax: Device::SetProperty refuses an equal or reversed pair, so an axis
  // cannot be turned round this way.
  LONG lMin;
  LONG lMax;
};
static_assert(sizeof(DIPROPRANGE) == 24);

struct DIMOUSESTATE {
  LONG lX;
  LONG lY;
  LONG lZ;
  // Four one-byte buttons fill the record up to 16 bytes, a multiple of 4 as SetDataFormat
  // demands.
  BYTE rgbButtons[4];
};
static_assert(sizeof(DIMOUSESTATE) == 16);

// The field order fixes the DIJOFS offsets: six axes take 24 bytes, the sliders end at 32, the
// POVs at 48 and the buttons at 80. Moving a field means changing those constants too.
struct DIJOYSTATE {
  LONG lX;
  LONG lY;
  LONG lZ;
  LONG lRx;
  LONG lRy;
  LONG lRz;
  LONG rglSlider[2];
  // Hundredths of a degree clockwise from north, so 9000 is right. 0xFFFFFFFF is centred, and a
  // POV that the device lacks reads the same.
  DWORD rgdwPOV[4];
  BYTE rgbButtons[32];
};
static_assert(sizeof(DIJOYSTATE) == 80);

struct DIDEVICEOBJECTDATA {
  DWORD dwOfs;
  DWORD dwData;
  DWORD dwTimeStamp;
  // Orders events that carry the same time stamp, also between devices.
  DWORD dwSequence;
};
using LPDIDEVICEOBJECTDATA = DIDEVICEOBJECTDATA*;
using LPCDIDEVICEOBJECTDATA = const DIDEVICEOBJECTDATA*;

struct DIENVELOPE {
  DWORD dwSize;
  // The level at which the effect begins; it moves to the sustained magnitude over dwAttackTime.
  // The fade goes from there to dwFadeLevel over the last dwFadeTime of the play.
  DWORD dwAttackLevel;
  DWORD dwAttackTime;  // µs
  DWORD dwFadeLevel;
  DWORD dwFadeTime;  // µs
};
using LPDIENVELOPE = DIENVELOPE*;

struct DIEFFECT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwDuration;  // µs, or INFINITE
  DWORD dwSamplePeriod;
  DWORD dwGain;
  DWORD dwTriggerButton;
  DWORD dwTriggerRepeatInterval;
  // The length of both rgdwAxes and rglDirection.
  DWORD cAxes;
  DWORD* rgdwAxes;
  LONG* rglDirection;
  LPDIENVELOPE lpEnvelope;
  // The size in bytes of what lpvTypeSpecificParams points to: 4 for a constant force, 16 for a
  // periodic one. Conditions may come one for each axis, so two axes take 2 * 24 = 48.
  DWORD cbTypeSpecificParams;
  LPVOID lpvTypeSpecificParams;
};
using LPDIEFFECT = DIEFFECT*;
using LPCDIEFFECT = const DIEFFECT*;

struct DICONSTANTFORCE {
  LONG lMagnitude;
};
struct DIRAMPFORCE {
  LONG lStart;
  LONG lEnd;
};
// The wave swings by dwMagnitude to both sides of lOffset: a magnitude of 3000 with an offset of
// 1000 runs from -2000 to 4000. The phase is in hundredths of a degree and the period in
// microseconds.
struct DIPERIODIC {
  DWORD dwMagnitude;
  LONG lOffset;
  DWORD dwPhase;
  DWORD dwPeriod;
};
static_assert(sizeof(DIPERIODIC) == 16);
// A force that answers to the axis's position or motion. Beyond lOffset plus the dead band it
// grows by the coefficient, as far as the saturation: with offset 0, dead band 1000 and
// coefficient 5000, a position of 3000 gives (3000 - 1000) * 5000 / 10000 = 1000.
struct DICONDITION {
  LONG lOffset;
  LONG lPositiveCoefficient;
  LONG lNegativeCoefficient;
  DWORD dwPositiveSaturation;
  DWORD dwNegativeSaturation;
  LONG lDeadBand;
};
static_assert(sizeof(DICONDITION) == 24);
struct DICUSTOMFORCE {
  DWORD cChannels;
  DWORD dwSamplePeriod;
  // The total over all channels, a multiple of cChannels, since the samples of the channels
  // alternate in rglForceData.
  DWORD cSamples;
  LONG* rglForceData;
};

struct DIEFFECTINFOA {
  DWORD dwSize;
  GUID guid;
  DWORD dwEffType;
  DWORD dwStaticParams;
  // A mask of DIEP bits: the parameters that can be changed while the effect plays. dwStaticParams
  // is the mask of those that the effect supports at all.
  DWORD dwDynamicParams;
  CHAR tszName[MAX_PATH];
};
using LPDIEFFECTINFOA = DIEFFECTINFOA*;
using LPCDIEFFECTINFOA = const DIEFFECTINFOA*;

struct DIEFFESCAPE {
  DWORD dwSize;
  DWORD dwCommand;
  LPVOID lpvInBuffer;
  DWORD cbInBuffer;
  LPVOID lpvOutBuffer;
  DWORD cbOutBuffer;
};
using LPDIEFFESCAPE = DIEFFESCAPE*;

// ---- Interfaces, methods in DirectInput's order ------------------------------------------------
struct IDirectInputEffect;
struct IDirectInputDeviceA;
struct IDirectInputDevice2A;

using LPDIENUMDEVICESCALLBACKA = BOOL (*)(LPCDIDEVICEINSTANCEA lpddi, LPVOID pvRef);
using LPDIENUMDEVICEOBJECTSCALLBACKA = BOOL (*)(LPCDIDEVICEOBJECTINSTANCEA lpddoi, LPVOID pvRef);
using LPDIENUMEFFECTSCALLBACKA = BOOL (*)(LPCDIEFFECTINFOA pdei, LPVOID pvRef);
using LPDIENUMCREATEDEFFECTOBJECTSCALLBACK = BOOL (*)(IDirectInputEffect* peff, LPVOID pvRef);

// Callers reach a method by its place in the table, after IUnknown's own. Inserting or moving one
// here would send callers built with the old order to the wrong method.
struct IDirectInputEffect : IUnknown {
  virtual HRESULT Initialize(HINSTANCE hinst, DWORD dwVersion, REFGUID rguid) = 0;
  virtual HRESULT GetEffectGuid(LPGUID pguid) = 0;
  virtual HRESULT GetParameters(LPDIEFFECT peff, DWORD dwFlags) = 0;
  virtual HRESULT SetParameters(LPCDIEFFECT peff, DWORD dwFlags) = 0;
  virtual HRESULT Start(DWORD dwIterations, DWORD dwFlags) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetEffectStatus(DWORD* pdwFlags) = 0;
  virtual HRESULT Download() = 0;
  virtual HRESULT Unload() = 0;
  virtual HRESULT Escape(LPDIEFFESCAPE pesc) = 0;

 protected:
  // Protected, so that deleting through an interface pointer does not compile and an object ends
  // only through Release. It is not virtual, because a virtual destructor would add entries to the
  // method table. The other interfaces do the same.
  ~IDirectInputEffect() = default;
};
using LPDIRECTINPUTEFFECT = IDirectInputEffect*;

// The data format and the cooperative level come first, then Acquire, then reads. Device refuses
// to change either of the two while acquired, so a program has to call Unacquire before it does.
struct IDirectInputDeviceA : IUnknown {
  virtual HRESULT GetCapabilities(LPDIDEVCAPS lpDIDevCaps) = 0;
  virtual HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA lpCallback, LPVOID pvRef,
                              DWORD dwFlags) = 0;
  virtual HRESULT GetProperty(REFDIPROP rguidProp, LPDIPROPHEADER pdiph) = 0;
  virtual HRESULT SetProperty(REFDIPROP rguidProp, LPCDIPROPHEADER pdiph) = 0;
  virtual HRESULT Acquire() = 0;
  virtual HRESULT Unacquire() = 0;
  virtual HRESULT GetDeviceState(DWORD cbData, LPVOID lpvData) = 0;
  // pdwInOut holds the number of records that rgdod has room for on entry and the number of events
  // on return.
  virtual HRESULT GetDeviceData(DWORD cbObjectData, LPDIDEVICEOBJECTDATA rgdod, DWORD* pdwInOut,
                                DWORD dwFlags) = 0;
  virtual HRESULT SetDataFormat(LPCDIDATAFORMAT lpdf) = 0;
  virtual HRESULT SetEventNotification(HANDLE hEvent) = 0;
  virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD dwFlags) = 0;
  virtual HRESULT GetObjectInfo(LPDIDEVICEOBJECTINSTANCEA pdidoi, DWORD dwObj, DWORD dwHow) = 0;
  virtual HRESULT GetDeviceInfo(LPDIDEVICEINSTANCEA pdidi) = 0;
  virtual HRESULT RunControlPanel(HWND hwndOwner, DWORD dwFlags) = 0;
  virtual HRESULT Initialize(HINSTANCE hinst, DWORD dwVersion, REFGUID rguid) = 0;

 protected:
  ~IDirectInputDeviceA() = default;
};
using LPDIRECTINPUTDEVICEA = IDirectInputDeviceA*;

// Derives from the first device interface, so its methods follow that one's in the table and a
// pointer to it serves wherever the older one is asked for. CreateDevice hands out the older type;
// QueryInterface gets this one.
struct IDirectInputDevice2A : IDirectInputDeviceA {
  virtual HRESULT CreateEffect(REFGUID rguid, LPCDIEFFECT lpeff, LPDIRECTINPUTEFFECT* ppdeff,
                               LPUNKNOWN punkOuter) = 0;
  virtual HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKA lpCallback, LPVOID pvRef,
                              DWORD dwEffType) = 0;
  virtual HRESULT GetEffectInfo(LPDIEFFECTINFOA pdei, REFGUID rguid) = 0;
  virtual HRESULT GetForceFeedbackState(DWORD* pdwOut) = 0;
  virtual HRESULT SendForceFeedbackCommand(DWORD dwFlags) = 0;
  virtual HRESULT EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK lpCallback,
                                           LPVOID pvRef, DWORD fl) = 0;
  virtual HRESULT Escape(LPDIEFFESCAPE pesc) = 0;
  virtual HRESULT Poll() = 0;
  virtual HRESULT SendDeviceData(DWORD cbObjectData, LPCDIDEVICEOBJECTDATA rgdod, DWORD* pdwInOut,
                                 DWORD fl) = 0;

 protected:
  ~IDirectInputDevice2A() = default;
};
using LPDIRECTINPUTDEVICE2A = IDirectInputDevice2A*;

struct IDirectInputA : IUnknown {
  virtual HRESULT CreateDevice(REFGUID rguid, LPDIRECTINPUTDEVICEA* lplpDirectInputDevice,
                               LPUNKNOWN pUnkOuter) = 0;
  virtual HRESULT EnumDevices(DWORD dwDevType, LPDIENUMDEVICESCALLBACKA lpCallback, LPVOID pvRef,
                              DWORD dwFlags) = 0;
  // A device that is not attached gives DI_NOTATTACHED, a success code, so compare with DI_OK
  // instead of using SUCCEEDED.
  virtual HRESULT GetDeviceStatus(REFGUID rguidInstance) = 0;
  virtual HRESULT RunControlPanel(HWND hwndOwner, DWORD dwFlags) = 0;
  virtual HRESULT Initialize(HINSTANCE hinst, DWORD dwVersion) = 0;

 protected:
  ~IDirectInputA() = default;
};
using LPDIRECTINPUTA = IDirectInputA*;

struct IDirectInput2A : IDirectInputA {
  virtual HRESULT FindDevice(REFGUID rguidClass, LPCSTR ptszName, LPGUID pguidInstance) = 0;

 protected:
  ~IDirectInput2A() = default;
};
using LPDIRECTINPUT2A = IDirectInput2A*;

// ---- Entry points -------------------------------------------------------------------------------
using TDirectInputCreateA = HRESULT (*)(HINSTANCE hinst, DWORD dwVersion, LPDIRECTINPUTA* ppDI,
                                        LPUNKNOWN punkOuter);
// The wide form exists only as an entry the binding looks up; the programs use the A form.
using TDirectInputCreateW = HRESULT (*)(HINSTANCE hinst, DWORD dwVersion, LPVOID* ppDI,
                                        LPUNKNOWN punkOuter);

#endif
