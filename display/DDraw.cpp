/*
 * Loads DirectDraw's entry points at run time instead of linking against them, and supplies
 * readable texts for its result codes. The entry points live in global pointers that one
 * file-local binding object is tied to: InitDDrawModule asks it to fill them, FinalizeDDrawModule
 * to let go of them. The surface wrapper calls through these pointers, so start-up has to come
 * before its first use and the end after its last. The text lookup shares no state with the
 * binding: it reads a constant table, so it works before start-up, after the end and when the
 * library could not be loaded.
 */
#include "display/DDraw.h"

#include <array>

#include "platform/vcl/SysUtils.h"
#include "platform/vcl/System.h"
#include "platform/win32/LibraryBinding.h"
#include "platform/win32/ResultTable.h"
#include "platform/win32/Win32.h"

// The module handle belongs to Binding, which is given this variable together with the pointers
// below. Other code may read it but should not free it or assign to it, or the handle and the
// pointers would no longer agree.
HMODULE DDrawLib = nullptr;
// The initial nulls are constant initialization, so they are in place before the constructor of
// Binding runs and cannot overwrite anything it stores. Each pointer has to be tested on its own
// before a call, because one export can be missing while the others are found.
TDirectDrawEnumerateA DirectDrawEnumerateA = nullptr;
TDirectDrawEnumerateW DirectDrawEnumerateW = nullptr;
// A separate variable, not an alias: it gets its own row in Binding with the same export name as
// DirectDrawEnumerateA. Moving it to the wide form means changing its type here, its declaration
// in the header and its row in the binding together.
TDirectDrawEnumerateA DirectDrawEnumerate = nullptr;
// The Ex exports are looked up separately from the plain ones, so a caller can fall back to
// DirectDrawEnumerateA when this one is null.
TDirectDrawEnumerateExA DirectDrawEnumerateExA = nullptr;
TDirectDrawEnumerateExW DirectDrawEnumerateExW = nullptr;
// Like DirectDrawEnumerate, this has its own row and takes the A export, so callbacks passed to it
// receive narrow strings.
TDirectDrawEnumerateExA DirectDrawEnumerateEx = nullptr;
// InitDDraw tests this for null and reports a missing entry as a DirectDraw error. Otherwise it
// calls it for a plain IDirectDraw and asks that object for the IDirectDraw4 the program keeps.
TDirectDrawCreate DirectDrawCreate = nullptr;
// Needed only when a primary surface first gets a clip window: SetClipWnd then creates the one
// shared clipper through it. A null here therefore shows up later than a null DirectDrawCreate,
// which already fails in InitDDraw.
TDirectDrawCreateClipper DirectDrawCreateClipper = nullptr;

namespace {

// Each row pairs a pointer variable with the exact, case-sensitive name of its export. The
// compiler cannot check the string against the pointer's type: a misspelt name leaves the pointer
// null, and a name with another signature would be called with the wrong arguments. A new entry
// point needs its variable above, its extern declaration in the header and a row here.
// Constructing this object leaves the pointers null; they are filled in InitDDrawModule.
TLibraryBinding Binding("DDraw.dll", DDrawLib,
                        {{DirectDrawEnumerateA, "DirectDrawEnumerateA"},
                         {DirectDrawEnumerateW, "DirectDrawEnumerateW"},
                         {DirectDrawEnumerate, "DirectDrawEnumerateA"},
                         {DirectDrawEnumerateExA, "DirectDrawEnumerateExA"},
                         {DirectDrawEnumerateExW, "DirectDrawEnumerateExW"},
                         {DirectDrawEnumerateEx, "DirectDrawEnumerateExA"},
                         {DirectDrawCreate, "DirectDrawCreate"},
                         {DirectDrawCreateClipper, "DirectDrawCreateClipper"}});

// Shared by DDERR_OUTOFMEMORY and DDERR_OUTOFVIDEOMEMORY, so the text alone does not tell which of
// the two codes occurred. Code that must distinguish them has to compare the HRESULT.
constexpr const char* OutOfMemoryText =
    "DirectDraw does not have enough memory to perform the operation.";
// The general wording, which names no kind of hardware. The table uses it for DDERR_NOMIRRORHW,
// while neighbouring rows spell out what is absent.
constexpr const char* NoHardwareText =
    "Operation could not be carried out because there is no hardware present or available.";

// The size is written by hand, so adding a row means raising 109 as well. With too few slots the
// build fails; with too many, the language zero-fills the spare rows, giving them code 0, which is
// the value of DD_OK, and a null text. Several DirectDraw codes equal general COM codes, so those
// are found here too: E_FAIL is DDERR_GENERIC and yields "Generic failure."
constexpr std::array<ResultText, 109> ResultTexts = {{
    {DD_OK, "The request completed successfully."},
    {DDERR_UNSUPPORTED, "Action not supported."},
    {DDERR_GENERIC, "Generic failure."},
    {DDERR_NOTINITIALIZED,
     "An attempt was made to invoke an interface member of a DirectDraw object created by "
     "CoCreateInstance() before it was initialized."},
    {DDERR_OUTOFMEMORY, OutOfMemoryText},
    {DDERR_INVALIDPARAMS, "One or more of the parameters passed to the function are incorrect."},
    {DDERR_ALREADYINITIALIZED, "This object is already initialized."},
    {DDERR_CANNOTATTACHSURFACE, "This surface can not be attached to the requested surface."},
    {DDERR_CANNOTDETACHSURFACE, "This surface can not be detached from the requested surface."},
    {DDERR_CURRENTLYNOTAVAIL, "Support is currently not available."},
    {DDERR_EXCEPTION, "An exception was encountered while performing the requested operation."},
    {DDERR_HEIGHTALIGN, "The height of the rectangle is not a multiple of the required alignment."},
    {DDERR_INCOMPATIBLEPRIMARY,
     "Unable to match the primary surface creation request with the existing primary surface."},
    {DDERR_INVALIDCAPS, "One or more of the capability bits passed to the callback are incorrect."},
    {DDERR_INVALIDCLIPLIST, "DirectDraw does not support the provided clip list."},
    {DDERR_INVALIDMODE, "DirectDraw does not support the requested mode."},
    {DDERR_INVALIDOBJECT, "DirectDraw received a pointer that was an invalid DirectDraw object."},
    {DDERR_INVALIDPIXELFORMAT, "The pixel format was invalid as specified."},
    {DDERR_INVALIDRECT, "The rectangle provided was invalid."},
    {DDERR_LOCKEDSURFACES,
     "Operation could not be carried out because one or more surfaces are locked."},
    {DDERR_NO3D, "There is no 3D hardware present."},
    {DDERR_NOALPHAHW,
     "Operation could not be carried out because there is no alpha accleration hardware present "
     "or available."},
    {DDERR_NOCLIPLIST, "No clip list is available."},
    {DDERR_NOCOLORCONVHW,
     "Operation could not be carried out because there is no color conversion hardware present "
     "or available."},
    {DDERR_NOCOOPERATIVELEVELSET,
     "Create function called without DirectDraw object method SetCooperativeLevel being called."},
    {DDERR_NOCOLORKEY, "The surface does not currently have a color key."},
    {DDERR_NOCOLORKEYHW,
     "Operation could not be carried out because there is no hardware support of the destination "
     "color key."},
    {DDERR_NOEXCLUSIVEMODE,
     "The operation requires the application to have exclusive mode, but it does not."},
    {DDERR_NOFLIPHW, "Flipping visible surfaces is not supported."},
    {DDERR_NOGDI, "There is no GDI present."},
    {DDERR_NOMIRRORHW, NoHardwareText},
    {DDERR_NOTFOUND, "The requested item was not found."},
    {DDERR_NOOVERLAYHW,
     "Operation could not be carried out because there is no overlay hardware present or "
     "available."},
    {DDERR_OVERLAPPINGRECTS,
     "The source and destination rectangles are on the same surface and overlap each other."},
    {DDERR_NORASTEROPHW,
     "Operation could not be carried out because there is no appropriate raster operation "
     "hardware present or available."},
    {DDERR_NOROTATIONHW,
     "Operation could not be carried out because there is no rotation hardware present or "
     "available."},
    {DDERR_NOSTRETCHHW,
     "Operation could not be carried out because there is no hardware support for stretching."},
    {DDERR_NOT4BITCOLOR,
     "The surface is not using a 4 bit color palette and the requested operation requires one."},
    {DDERR_NOT4BITCOLORINDEX,
     "The surface is not using a 4 bit color index palette and the requested operation requires "
     "one."},
    {DDERR_NOT8BITCOLOR,
     "The surface is not using an 8 bit color palette and the requested operation requires one."},
    {DDERR_NOTEXTUREHW,
     "Operation could not be carried out because there is no texture mapping hardware present or "
     "available."},
    {DDERR_NOVSYNCHW,
     "Operation could not be carried out because there is no hardware support for vertical blank "
     "synchronized operations."},
    {DDERR_NOZBUFFERHW,
     "Operation could not be carried out because there is no hardware support for zbuffer "
     "blitting."},
    {DDERR_NOZOVERLAYHW,
     "The overlay surfaces can not be z layered by their order because the hardware does not "
     "support z layering of overlays."},
    {DDERR_OUTOFCAPS,
     "The hardware needed for the requested operation has already been allocated."},
    {DDERR_OUTOFVIDEOMEMORY, OutOfMemoryText},
    {DDERR_OVERLAYCANTCLIP, "The hardware does not support clipped overlays."},
    {DDERR_OVERLAYCOLORKEYONLYONEACTIVE,
     "Can only have ony color key active at one time for overlays."},
    {DDERR_PALETTEBUSY,
     "Access to this palette is being refused because the palette is already locked by another "
     "thread."},
    {DDERR_COLORKEYNOTSET, "No source color key was specified for this operation."},
    {DDERR_SURFACEALREADYATTACHED,
     "This surface is already attached to the surface it is being attached to."},
    {DDERR_SURFACEALREADYDEPENDENT,
     "This surface is already a dependency of the surface it is being made a dependency of."},
    {DDERR_SURFACEBUSY,
     "Access to this surface is being refused because the surface is already locked by another "
     "thread."},
    {DDERR_SURFACEISOBSCURED,
     "Access to this surface is being refused because the surface is obscured."},
    {DDERR_SURFACELOST,
     "Access to this surface is being refused because the surface memory is gone. The "
     "DirectDrawSurface object representing this surface should have Restore called on it."},
    {DDERR_SURFACENOTATTACHED, "The requested surface is not attached."},
    {DDERR_TOOBIGHEIGHT, "The height requested is too large."},
    {DDERR_TOOBIGSIZE,
     "The size requested is too large, although the height and the width on their own are fine."},
    {DDERR_TOOBIGWIDTH, "The width requested is too large."},
    {DDERR_UNSUPPORTEDFORMAT, "The FourCC format requested is not supported by DirectDraw."},
    {DDERR_UNSUPPORTEDMASK, "The bit mask in the pixel format requested is not supported."},
    {DDERR_INVALIDSTREAM, "The specified stream contains invalid data."},
    {DDERR_VERTICALBLANKINPROGRESS, "A vertical blank is in progress."},
    {DDERR_WASSTILLDRAWING,
     "Informs DirectDraw that the previous Blt which is transfering information to or from this "
     "Surface is incomplete."},
    {DDERR_XALIGN, "The rectangle provided was not horizontally aligned on a required boundary."},
    {DDERR_INVALIDDIRECTDRAWGUID,
     "The GUID passed to DirectDrawCreate is not a valid DirectDraw driver identifier."},
    {DDERR_DIRECTDRAWALREADYCREATED,
     "A DirectDraw object representing this driver has already been created for this process."},
    {DDERR_NODIRECTDRAWHW,
     "A hardware-only DirectDraw object was asked for, but the driver does not support any "
     "hardware."},
    {DDERR_PRIMARYSURFACEALREADYEXISTS, "This process has already created a primary surface."},
    {DDERR_NOEMULATION, "Software emulation is not available."},
    {DDERR_REGIONTOOSMALL, "The region passed to the clipper's GetClipList is too small."},
    {DDERR_CLIPPERISUSINGHWND,
     "An attempt was made to set a clip list for a clipper object that is already monitoring a "
     "window."},
    {DDERR_NOCLIPPERATTACHED, "No clipper object is attached to the surface object."},
    {DDERR_NOHWND,
     "Clipper notification requires a window handle, or no window handle has been set as the "
     "cooperative level window handle."},
    {DDERR_HWNDSUBCLASSED,
     "DirectDraw can not restore its state because the cooperative level window has been "
     "subclassed."},
    {DDERR_HWNDALREADYSET,
     "The cooperative level window handle has already been set. It can not be reset while the "
     "process has surfaces or palettes created."},
    {DDERR_NOPALETTEATTACHED, "No palette object is attached to this surface."},
    {DDERR_NOPALETTEHW, "There is no hardware support for 16 or 256 color palettes."},
    {DDERR_BLTFASTCANTCLIP,
     " if a clipper object is attached to the source surface passed into a BltFast call."},
    {DDERR_NOBLTHW, "There is no blitter hardware present."},
    {DDERR_NODDROPSHW, "There is no DirectDraw raster operation hardware present."},
    {DDERR_OVERLAYNOTVISIBLE, "The position of an overlay was asked for while it is hidden."},
    {DDERR_NOOVERLAYDEST,
     "The position of an overlay was asked for while it has no destination surface."},
    {DDERR_INVALIDPOSITION,
     "The position of the overlay on the destination is no longer legal for that destination."},
    {DDERR_NOTAOVERLAYSURFACE,
     "An overlay member was called for a surface that is not an overlay."},
    {DDERR_EXCLUSIVEMODEALREADYSET,
     "An attempt was made to set the cooperative level when it was already set to exclusive."},
    {DDERR_NOTFLIPPABLE, "An attempt was made to flip a surface that can not be flipped."},
    {DDERR_CANTDUPLICATE,
     "Primary and 3D surfaces, and surfaces that were created implicitly, can not be duplicated."},
    {DDERR_NOTLOCKED,
     "Surface was not locked.  An attempt to unlock a surface that was not locked at all, or by "
     "this process, has been attempted."},
    {DDERR_CANTCREATEDC, "No more device contexts can be created."},
    {DDERR_NODC, "No device context was ever created for this surface."},
    {DDERR_WRONGMODE,
     "This surface can not be restored because it was created in a different mode."},
    {DDERR_IMPLICITLYCREATED,
     "This surface can not be restored because it was created implicitly."},
    {DDERR_NOTPALETTIZED, "The surface being used is not a palette-based surface."},
    {DDERR_UNSUPPORTEDMODE, "The display is currently in a mode that is not supported."},
    {DDERR_NOMIPMAPHW,
     "Operation could not be carried out because there is no mip-map texture mapping hardware "
     "present or available."},
    {DDERR_INVALIDSURFACETYPE,
     "The requested action could not be performed because the surface was of the wrong type."},
    {DDERR_NOOPTIMIZEHW, "The device does not support optimized surfaces."},
    {DDERR_NOTLOADED,
     "The surface is an optimized surface, but no memory has been allocated to it yet."},
    {DDERR_NOFOCUSWINDOW,
     "An attempt was made to create or set a device window without first setting the focus "
     "window."},
    {DDERR_DCALREADYCREATED,
     "A DC has already been returned for this surface. Only one DC can be retrieved per surface."},
    {DDERR_NONONLOCALVIDMEM,
     "Non-local video memory was asked for from a device that does not support it."},
    {DDERR_CANTPAGELOCK, "The attempt to page lock a surface failed."},
    {DDERR_CANTPAGEUNLOCK, "The attempt to page unlock a surface failed."},
    {DDERR_NOTPAGELOCKED,
     "An attempt was made to page unlock a surface that had no outstanding page locks."},
    {DDERR_MOREDATA, "There is more data available than the specified buffer size can hold."},
    {DDERR_EXPIRED, "The data has expired and is no longer valid."},
    {DDERR_VIDEONOTACTIVE, "The video port is not active."},
    {DDERR_DEVICEDOESNTOWNSURFACE,
     "Surfaces created by one DirectDraw device can not be used directly by another DirectDraw "
     "device."},
}};

// Evaluated while compiling, so a table that does not pass stops the build instead of giving a bad
// text at run time. This works only as long as ResultTexts and ResultTableComplete both stay
// constexpr.
static_assert(ResultTableComplete(ResultTexts));

}  // namespace

// Bind receives false only if both tests hold: the platform is NT and the program file is the
// development environment's. For example, on NT a path ending in "\zbWorkbench.exe" is cut to its
// file name and raised to "ZBWORKBENCH.EXE", which matches; any other file name gives true.
// Upper-casing is needed because the constant is in upper case and the comparison is exact. There
// is no guard against a second call here, so that promise rests on Bind.
void InitDDrawModule() {
  // Zeroed first, so that if the version query fails without filling the structure, the platform
  // id stays 0. That is not VER_PLATFORM_WIN32_NT, and Bind then receives true whatever the
  // program is called.
  OSVERSIONINFOA version{};
  // Must be set before the call: GetVersionExA uses the size to tell which form of the structure
  // it was handed, and fails if it is not one it knows.
  version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  // Only dwPlatformId is used afterwards. It has the same value for the whole NT family, later
  // Windows versions included, so the test below does not depend on the version number.
  GetVersionExA(&version);
  // Started from inside the development environment, the library stays with the environment.
  Binding.Bind(!(version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                 UpperCase(ExtractFileName(ParamStr(0))) == DevelopmentEnvironmentExe));
}

// Has to follow FinalizeDDrawWrapModule because that one releases the clipper and the IDirectDraw4
// object. Their Release methods are code inside the library, so calling them after the library was
// unloaded would jump into memory that is no longer mapped.
void FinalizeDDrawModule() {
  Binding.Unbind();
}

// DDCheck appends this text to the name of the failed step, as in "SetClipper: No clip list is
// available." It calls here only for negative results other than -1, which DDError uses for
// messages that carry no DirectDraw code. The success text for DD_OK is thus reached only by
// direct callers.
std::string DDResultText(HRESULT code) {
  // A null pointer means the code has no row. A found text is copied into the returned string, so
  // the caller owns the result and the table stays untouched.
  if (const char* text = FindResultText(ResultTexts, code)) return text;
  // The numeric code is not part of this text, so a caller that needs to tell unlisted codes apart
  // has to add the number itself.
  return "Unrecognized Error";
}
