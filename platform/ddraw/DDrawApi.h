// DirectDraw's types, interfaces and constants (DirectX 6): the public declarations of the ddraw
// runtime, as a platform's own headers are. The runtime includes this header to implement them;
// the binding module (display/DDraw.h) includes it to call them and adds only its entry-point
// variables, whose names the runtime's extern "C" entry points carry too.
//
// Threads: the runtime belongs to the main thread (Qt's GUI thread, where the windows are). Every
// entry point and every method of its objects is called there; it starts no thread and takes no
// lock, and a call from another thread is not supported. Blits into the primary surface write the
// client image of the clipper's window (win32's window services) and show it from there.
// WaitForVerticalBlank sleeps on the calling thread until the modelled blank; the display's mode
// is read from Qt's screen on each call that needs it.
#ifndef PLATFORM_DDRAW_DDRAWAPI_H
#define PLATFORM_DDRAW_DDRAWAPI_H

#include "platform/com/Com.h"
#include "platform/win32/Types.h"

// ---- Result codes -------------------------------------------------------------------------------
constexpr HRESULT MAKE_DDHRESULT(uint32_t code) {
  return MAKE_HRESULT(1, 0x876, code);
}

constexpr HRESULT DD_OK = 0;
constexpr HRESULT DD_FALSE = S_FALSE;
constexpr HRESULT DDERR_ALREADYINITIALIZED = MAKE_DDHRESULT(5);
constexpr HRESULT DDERR_CANNOTATTACHSURFACE = MAKE_DDHRESULT(10);
constexpr HRESULT DDERR_CANNOTDETACHSURFACE = MAKE_DDHRESULT(20);
constexpr HRESULT DDERR_CURRENTLYNOTAVAIL = MAKE_DDHRESULT(40);
constexpr HRESULT DDERR_EXCEPTION = MAKE_DDHRESULT(55);
constexpr HRESULT DDERR_GENERIC = E_FAIL;
constexpr HRESULT DDERR_HEIGHTALIGN = MAKE_DDHRESULT(90);
constexpr HRESULT DDERR_INCOMPATIBLEPRIMARY = MAKE_DDHRESULT(95);
constexpr HRESULT DDERR_INVALIDCAPS = MAKE_DDHRESULT(100);
constexpr HRESULT DDERR_INVALIDCLIPLIST = MAKE_DDHRESULT(110);
constexpr HRESULT DDERR_INVALIDMODE = MAKE_DDHRESULT(120);
constexpr HRESULT DDERR_INVALIDOBJECT = MAKE_DDHRESULT(130);
constexpr HRESULT DDERR_INVALIDPARAMS = E_INVALIDARG;
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = MAKE_DDHRESULT(145);
constexpr HRESULT DDERR_INVALIDRECT = MAKE_DDHRESULT(150);
constexpr HRESULT DDERR_LOCKEDSURFACES = MAKE_DDHRESULT(160);
constexpr HRESULT DDERR_NO3D = MAKE_DDHRESULT(170);
constexpr HRESULT DDERR_NOALPHAHW = MAKE_DDHRESULT(180);
constexpr HRESULT DDERR_NOCLIPLIST = MAKE_DDHRESULT(205);
constexpr HRESULT DDERR_NOCOLORCONVHW = MAKE_DDHRESULT(210);
constexpr HRESULT DDERR_NOCOOPERATIVELEVELSET = MAKE_DDHRESULT(212);
constexpr HRESULT DDERR_NOCOLORKEY = MAKE_DDHRESULT(215);
constexpr HRESULT DDERR_NOCOLORKEYHW = MAKE_DDHRESULT(220);
constexpr HRESULT DDERR_NODIRECTDRAWSUPPORT = MAKE_DDHRESULT(222);
constexpr HRESULT DDERR_NOEXCLUSIVEMODE = MAKE_DDHRESULT(225);
constexpr HRESULT DDERR_NOFLIPHW = MAKE_DDHRESULT(230);
constexpr HRESULT DDERR_NOGDI = MAKE_DDHRESULT(240);
constexpr HRESULT DDERR_NOMIRRORHW = MAKE_DDHRESULT(250);
constexpr HRESULT DDERR_NOTFOUND = MAKE_DDHRESULT(255);
constexpr HRESULT DDERR_NOOVERLAYHW = MAKE_DDHRESULT(260);
constexpr HRESULT DDERR_OVERLAPPINGRECTS = MAKE_DDHRESULT(270);
constexpr HRESULT DDERR_NORASTEROPHW = MAKE_DDHRESULT(280);
constexpr HRESULT DDERR_NOROTATIONHW = MAKE_DDHRESULT(290);
constexpr HRESULT DDERR_NOSTRETCHHW = MAKE_DDHRESULT(310);
constexpr HRESULT DDERR_NOT4BITCOLOR = MAKE_DDHRESULT(316);
constexpr HRESULT DDERR_NOT4BITCOLORINDEX = MAKE_DDHRESULT(317);
constexpr HRESULT DDERR_NOT8BITCOLOR = MAKE_DDHRESULT(320);
constexpr HRESULT DDERR_NOTEXTUREHW = MAKE_DDHRESULT(330);
constexpr HRESULT DDERR_NOVSYNCHW = MAKE_DDHRESULT(335);
constexpr HRESULT DDERR_NOZBUFFERHW = MAKE_DDHRESULT(340);
constexpr HRESULT DDERR_NOZOVERLAYHW = MAKE_DDHRESULT(350);
constexpr HRESULT DDERR_OUTOFCAPS = MAKE_DDHRESULT(360);
constexpr HRESULT DDERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DDERR_OUTOFVIDEOMEMORY = MAKE_DDHRESULT(380);
constexpr HRESULT DDERR_OVERLAYCANTCLIP = MAKE_DDHRESULT(382);
constexpr HRESULT DDERR_OVERLAYCOLORKEYONLYONEACTIVE = MAKE_DDHRESULT(384);
constexpr HRESULT DDERR_PALETTEBUSY = MAKE_DDHRESULT(387);
constexpr HRESULT DDERR_COLORKEYNOTSET = MAKE_DDHRESULT(400);
constexpr HRESULT DDERR_SURFACEALREADYATTACHED = MAKE_DDHRESULT(410);
constexpr HRESULT DDERR_SURFACEALREADYDEPENDENT = MAKE_DDHRESULT(420);
constexpr HRESULT DDERR_SURFACEBUSY = MAKE_DDHRESULT(430);
constexpr HRESULT DDERR_CANTLOCKSURFACE = MAKE_DDHRESULT(435);
constexpr HRESULT DDERR_SURFACEISOBSCURED = MAKE_DDHRESULT(440);
constexpr HRESULT DDERR_SURFACELOST = MAKE_DDHRESULT(450);
constexpr HRESULT DDERR_SURFACENOTATTACHED = MAKE_DDHRESULT(460);
constexpr HRESULT DDERR_TOOBIGHEIGHT = MAKE_DDHRESULT(470);
constexpr HRESULT DDERR_TOOBIGSIZE = MAKE_DDHRESULT(480);
constexpr HRESULT DDERR_TOOBIGWIDTH = MAKE_DDHRESULT(490);
constexpr HRESULT DDERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DDERR_UNSUPPORTEDFORMAT = MAKE_DDHRESULT(510);
constexpr HRESULT DDERR_UNSUPPORTEDMASK = MAKE_DDHRESULT(520);
constexpr HRESULT DDERR_INVALIDSTREAM = MAKE_DDHRESULT(521);
constexpr HRESULT DDERR_VERTICALBLANKINPROGRESS = MAKE_DDHRESULT(537);
constexpr HRESULT DDERR_WASSTILLDRAWING = MAKE_DDHRESULT(540);
constexpr HRESULT DDERR_XALIGN = MAKE_DDHRESULT(560);
constexpr HRESULT DDERR_INVALIDDIRECTDRAWGUID = MAKE_DDHRESULT(561);
constexpr HRESULT DDERR_DIRECTDRAWALREADYCREATED = MAKE_DDHRESULT(562);
constexpr HRESULT DDERR_NODIRECTDRAWHW = MAKE_DDHRESULT(563);
constexpr HRESULT DDERR_PRIMARYSURFACEALREADYEXISTS = MAKE_DDHRESULT(564);
constexpr HRESULT DDERR_NOEMULATION = MAKE_DDHRESULT(565);
constexpr HRESULT DDERR_REGIONTOOSMALL = MAKE_DDHRESULT(566);
constexpr HRESULT DDERR_CLIPPERISUSINGHWND = MAKE_DDHRESULT(567);
constexpr HRESULT DDERR_NOCLIPPERATTACHED = MAKE_DDHRESULT(568);
constexpr HRESULT DDERR_NOHWND = MAKE_DDHRESULT(569);
constexpr HRESULT DDERR_HWNDSUBCLASSED = MAKE_DDHRESULT(570);
constexpr HRESULT DDERR_HWNDALREADYSET = MAKE_DDHRESULT(571);
constexpr HRESULT DDERR_NOPALETTEATTACHED = MAKE_DDHRESULT(572);
constexpr HRESULT DDERR_NOPALETTEHW = MAKE_DDHRESULT(573);
constexpr HRESULT DDERR_BLTFASTCANTCLIP = MAKE_DDHRESULT(574);
constexpr HRESULT DDERR_NOBLTHW = MAKE_DDHRESULT(575);
constexpr HRESULT DDERR_NODDROPSHW = MAKE_DDHRESULT(576);
constexpr HRESULT DDERR_OVERLAYNOTVISIBLE = MAKE_DDHRESULT(577);
constexpr HRESULT DDERR_NOOVERLAYDEST = MAKE_DDHRESULT(578);
constexpr HRESULT DDERR_INVALIDPOSITION = MAKE_DDHRESULT(579);
constexpr HRESULT DDERR_NOTAOVERLAYSURFACE = MAKE_DDHRESULT(580);
constexpr HRESULT DDERR_EXCLUSIVEMODEALREADYSET = MAKE_DDHRESULT(581);
constexpr HRESULT DDERR_NOTFLIPPABLE = MAKE_DDHRESULT(582);
constexpr HRESULT DDERR_CANTDUPLICATE = MAKE_DDHRESULT(583);
constexpr HRESULT DDERR_NOTLOCKED = MAKE_DDHRESULT(584);
constexpr HRESULT DDERR_CANTCREATEDC = MAKE_DDHRESULT(585);
constexpr HRESULT DDERR_NODC = MAKE_DDHRESULT(586);
constexpr HRESULT DDERR_WRONGMODE = MAKE_DDHRESULT(587);
constexpr HRESULT DDERR_IMPLICITLYCREATED = MAKE_DDHRESULT(588);
constexpr HRESULT DDERR_NOTPALETTIZED = MAKE_DDHRESULT(589);
constexpr HRESULT DDERR_UNSUPPORTEDMODE = MAKE_DDHRESULT(590);
constexpr HRESULT DDERR_NOMIPMAPHW = MAKE_DDHRESULT(591);
constexpr HRESULT DDERR_INVALIDSURFACETYPE = MAKE_DDHRESULT(592);
constexpr HRESULT DDERR_NOOPTIMIZEHW = MAKE_DDHRESULT(600);
constexpr HRESULT DDERR_NOTLOADED = MAKE_DDHRESULT(601);
constexpr HRESULT DDERR_NOFOCUSWINDOW = MAKE_DDHRESULT(602);
constexpr HRESULT DDERR_DCALREADYCREATED = MAKE_DDHRESULT(620);
constexpr HRESULT DDERR_NONONLOCALVIDMEM = MAKE_DDHRESULT(630);
constexpr HRESULT DDERR_CANTPAGELOCK = MAKE_DDHRESULT(640);
constexpr HRESULT DDERR_CANTPAGEUNLOCK = MAKE_DDHRESULT(660);
constexpr HRESULT DDERR_NOTPAGELOCKED = MAKE_DDHRESULT(680);
constexpr HRESULT DDERR_MOREDATA = MAKE_DDHRESULT(690);
constexpr HRESULT DDERR_EXPIRED = MAKE_DDHRESULT(691);
constexpr HRESULT DDERR_VIDEONOTACTIVE = MAKE_DDHRESULT(695);
constexpr HRESULT DDERR_DEVICEDOESNTOWNSURFACE = MAKE_DDHRESULT(699);
constexpr HRESULT DDERR_NOTINITIALIZED = CO_E_NOTINITIALIZED;

// ---- Interface identifiers ----------------------------------------------------------------------
constexpr IID IID_IDirectDraw = {
    0x6C14DB80, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
constexpr IID IID_IDirectDraw2 = {
    0xB3A6F3E0, 0x2B43, 0x11CF, {0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56}};
constexpr IID IID_IDirectDraw4 = {
    0x9C59509A, 0x39BD, 0x11D1, {0x8C, 0x4A, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
constexpr IID IID_IDirectDrawSurface4 = {
    0x0B2B8630, 0xAD35, 0x11D0, {0x8E, 0xA6, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
constexpr IID IID_IDirectDrawClipper = {
    0x6C14DB85, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};

// ---- Flags --------------------------------------------------------------------------------------
// DDSURFACEDESC2.dwFlags: which members are valid.
constexpr DWORD DDSD_CAPS = 0x00000001;
constexpr DWORD DDSD_HEIGHT = 0x00000002;
constexpr DWORD DDSD_WIDTH = 0x00000004;
constexpr DWORD DDSD_PITCH = 0x00000008;
constexpr DWORD DDSD_BACKBUFFERCOUNT = 0x00000020;
constexpr DWORD DDSD_ZBUFFERBITDEPTH = 0x00000040;
constexpr DWORD DDSD_ALPHABITDEPTH = 0x00000080;
constexpr DWORD DDSD_LPSURFACE = 0x00000800;
constexpr DWORD DDSD_PIXELFORMAT = 0x00001000;
constexpr DWORD DDSD_CKDESTOVERLAY = 0x00002000;
constexpr DWORD DDSD_CKDESTBLT = 0x00004000;
constexpr DWORD DDSD_CKSRCOVERLAY = 0x00008000;
constexpr DWORD DDSD_CKSRCBLT = 0x00010000;
constexpr DWORD DDSD_MIPMAPCOUNT = 0x00020000;
constexpr DWORD DDSD_REFRESHRATE = 0x00040000;
constexpr DWORD DDSD_LINEARSIZE = 0x00080000;
constexpr DWORD DDSD_TEXTURESTAGE = 0x00100000;
constexpr DWORD DDSD_ALL = 0x001FF9EE;

// DDSCAPS2.dwCaps.
constexpr DWORD DDSCAPS_ALPHA = 0x00000002;
constexpr DWORD DDSCAPS_BACKBUFFER = 0x00000004;
constexpr DWORD DDSCAPS_COMPLEX = 0x00000008;
constexpr DWORD DDSCAPS_FLIP = 0x00000010;
constexpr DWORD DDSCAPS_FRONTBUFFER = 0x00000020;
constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x00000040;
constexpr DWORD DDSCAPS_OVERLAY = 0x00000080;
constexpr DWORD DDSCAPS_PALETTE = 0x00000100;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x00000200;
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x00000800;
constexpr DWORD DDSCAPS_TEXTURE = 0x00001000;
constexpr DWORD DDSCAPS_3DDEVICE = 0x00002000;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x00004000;
constexpr DWORD DDSCAPS_VISIBLE = 0x00008000;
constexpr DWORD DDSCAPS_WRITEONLY = 0x00010000;
constexpr DWORD DDSCAPS_ZBUFFER = 0x00020000;
constexpr DWORD DDSCAPS_OWNDC = 0x00040000;
constexpr DWORD DDSCAPS_LIVEVIDEO = 0x00080000;
constexpr DWORD DDSCAPS_HWCODEC = 0x00100000;
constexpr DWORD DDSCAPS_MODEX = 0x00200000;
constexpr DWORD DDSCAPS_MIPMAP = 0x00400000;
constexpr DWORD DDSCAPS_ALLOCONLOAD = 0x04000000;
constexpr DWORD DDSCAPS_VIDEOPORT = 0x08000000;
constexpr DWORD DDSCAPS_LOCALVIDMEM = 0x10000000;
constexpr DWORD DDSCAPS_NONLOCALVIDMEM = 0x20000000;
constexpr DWORD DDSCAPS_STANDARDVGAMODE = 0x40000000;
constexpr DWORD DDSCAPS_OPTIMIZED = 0x80000000;

// DDPIXELFORMAT.dwFlags.
constexpr DWORD DDPF_ALPHAPIXELS = 0x00000001;
constexpr DWORD DDPF_ALPHA = 0x00000002;
constexpr DWORD DDPF_FOURCC = 0x00000004;
constexpr DWORD DDPF_PALETTEINDEXED4 = 0x00000008;
constexpr DWORD DDPF_PALETTEINDEXEDTO8 = 0x00000010;
constexpr DWORD DDPF_PALETTEINDEXED8 = 0x00000020;
constexpr DWORD DDPF_RGB = 0x00000040;
constexpr DWORD DDPF_COMPRESSED = 0x00000080;
constexpr DWORD DDPF_RGBTOYUV = 0x00000100;
constexpr DWORD DDPF_YUV = 0x00000200;
constexpr DWORD DDPF_ZBUFFER = 0x00000400;
constexpr DWORD DDPF_PALETTEINDEXED1 = 0x00000800;
constexpr DWORD DDPF_PALETTEINDEXED2 = 0x00001000;
constexpr DWORD DDPF_ZPIXELS = 0x00002000;
constexpr DWORD DDPF_STENCILBUFFER = 0x00004000;
constexpr DWORD DDPF_ALPHAPREMULT = 0x00008000;
constexpr DWORD DDPF_LUMINANCE = 0x00020000;

// IDirectDrawSurface4::Blt flags.
constexpr DWORD DDBLT_ALPHADEST = 0x00000001;
constexpr DWORD DDBLT_ALPHADESTCONSTOVERRIDE = 0x00000002;
constexpr DWORD DDBLT_ALPHADESTNEG = 0x00000004;
constexpr DWORD DDBLT_ALPHADESTSURFACEOVERRIDE = 0x00000008;
constexpr DWORD DDBLT_ALPHAEDGEBLEND = 0x00000010;
constexpr DWORD DDBLT_ALPHASRC = 0x00000020;
constexpr DWORD DDBLT_ALPHASRCCONSTOVERRIDE = 0x00000040;
constexpr DWORD DDBLT_ALPHASRCNEG = 0x00000080;
constexpr DWORD DDBLT_ALPHASRCSURFACEOVERRIDE = 0x00000100;
constexpr DWORD DDBLT_ASYNC = 0x00000200;
constexpr DWORD DDBLT_COLORFILL = 0x00000400;
constexpr DWORD DDBLT_DDFX = 0x00000800;
constexpr DWORD DDBLT_DDROPS = 0x00001000;
constexpr DWORD DDBLT_KEYDEST = 0x00002000;
constexpr DWORD DDBLT_KEYDESTOVERRIDE = 0x00004000;
constexpr DWORD DDBLT_KEYSRC = 0x00008000;
constexpr DWORD DDBLT_KEYSRCOVERRIDE = 0x00010000;
constexpr DWORD DDBLT_ROP = 0x00020000;
constexpr DWORD DDBLT_ROTATIONANGLE = 0x00040000;
constexpr DWORD DDBLT_ZBUFFER = 0x00080000;
constexpr DWORD DDBLT_ZBUFFERDESTCONSTOVERRIDE = 0x00100000;
constexpr DWORD DDBLT_ZBUFFERDESTOVERRIDE = 0x00200000;
constexpr DWORD DDBLT_ZBUFFERSRCCONSTOVERRIDE = 0x00400000;
constexpr DWORD DDBLT_ZBUFFERSRCOVERRIDE = 0x00800000;
constexpr DWORD DDBLT_WAIT = 0x01000000;
constexpr DWORD DDBLT_DEPTHFILL = 0x02000000;
constexpr DWORD DDBLT_DONOTWAIT = 0x08000000;

// DDBLTFX.dwDDFX.
constexpr DWORD DDBLTFX_ARITHSTRETCHY = 0x00000001;
constexpr DWORD DDBLTFX_MIRRORLEFTRIGHT = 0x00000002;
constexpr DWORD DDBLTFX_MIRRORUPDOWN = 0x00000004;
constexpr DWORD DDBLTFX_NOTEARING = 0x00000008;
constexpr DWORD DDBLTFX_ROTATE180 = 0x00000010;
constexpr DWORD DDBLTFX_ROTATE270 = 0x00000020;
constexpr DWORD DDBLTFX_ROTATE90 = 0x00000040;

// IDirectDrawSurface4::Lock flags.
constexpr DWORD DDLOCK_SURFACEMEMORYPTR = 0x00000000;
constexpr DWORD DDLOCK_WAIT = 0x00000001;
constexpr DWORD DDLOCK_EVENT = 0x00000002;
constexpr DWORD DDLOCK_READONLY = 0x00000010;
constexpr DWORD DDLOCK_WRITEONLY = 0x00000020;
constexpr DWORD DDLOCK_NOSYSLOCK = 0x00000800;
constexpr DWORD DDLOCK_DONOTWAIT = 0x00004000;

// IDirectDraw4::SetCooperativeLevel.
constexpr DWORD DDSCL_FULLSCREEN = 0x00000001;
constexpr DWORD DDSCL_ALLOWREBOOT = 0x00000002;
constexpr DWORD DDSCL_NOWINDOWCHANGES = 0x00000004;
constexpr DWORD DDSCL_NORMAL = 0x00000008;
constexpr DWORD DDSCL_EXCLUSIVE = 0x00000010;
constexpr DWORD DDSCL_ALLOWMODEX = 0x00000040;
constexpr DWORD DDSCL_SETFOCUSWINDOW = 0x00000080;
constexpr DWORD DDSCL_SETDEVICEWINDOW = 0x00000100;
constexpr DWORD DDSCL_CREATEDEVICEWINDOW = 0x00000200;
constexpr DWORD DDSCL_MULTITHREADED = 0x00000400;
constexpr DWORD DDSCL_FPUSETUP = 0x00000800;

// IDirectDraw4::WaitForVerticalBlank.
constexpr DWORD DDWAITVB_BLOCKBEGIN = 0x00000001;
constexpr DWORD DDWAITVB_BLOCKBEGINEVENT = 0x00000002;
constexpr DWORD DDWAITVB_BLOCKEND = 0x00000004;

// DDCAPS.dwCaps.
constexpr DWORD DDCAPS_3D = 0x00000001;
constexpr DWORD DDCAPS_ALIGNBOUNDARYDEST = 0x00000002;
constexpr DWORD DDCAPS_ALIGNSIZEDEST = 0x00000004;
constexpr DWORD DDCAPS_ALIGNBOUNDARYSRC = 0x00000008;
constexpr DWORD DDCAPS_ALIGNSIZESRC = 0x00000010;
constexpr DWORD DDCAPS_ALIGNSTRIDE = 0x00000020;
constexpr DWORD DDCAPS_BLT = 0x00000040;
constexpr DWORD DDCAPS_BLTQUEUE = 0x00000080;
constexpr DWORD DDCAPS_BLTFOURCC = 0x00000100;
constexpr DWORD DDCAPS_BLTSTRETCH = 0x00000200;
constexpr DWORD DDCAPS_GDI = 0x00000400;
constexpr DWORD DDCAPS_OVERLAY = 0x00000800;
constexpr DWORD DDCAPS_OVERLAYCANTCLIP = 0x00001000;
constexpr DWORD DDCAPS_OVERLAYFOURCC = 0x00002000;
constexpr DWORD DDCAPS_OVERLAYSTRETCH = 0x00004000;
constexpr DWORD DDCAPS_PALETTE = 0x00008000;
constexpr DWORD DDCAPS_PALETTEVSYNC = 0x00010000;
constexpr DWORD DDCAPS_READSCANLINE = 0x00020000;
constexpr DWORD DDCAPS_VBI = 0x00080000;
constexpr DWORD DDCAPS_ZBLTS = 0x00100000;
constexpr DWORD DDCAPS_ZOVERLAYS = 0x00200000;
constexpr DWORD DDCAPS_COLORKEY = 0x00400000;
constexpr DWORD DDCAPS_ALPHA = 0x00800000;
constexpr DWORD DDCAPS_COLORKEYHWASSIST = 0x01000000;
constexpr DWORD DDCAPS_NOHARDWARE = 0x02000000;
constexpr DWORD DDCAPS_BLTCOLORFILL = 0x04000000;
constexpr DWORD DDCAPS_BANKSWITCHED = 0x08000000;
constexpr DWORD DDCAPS_BLTDEPTHFILL = 0x10000000;
constexpr DWORD DDCAPS_CANCLIP = 0x20000000;
constexpr DWORD DDCAPS_CANCLIPSTRETCHED = 0x40000000;
constexpr DWORD DDCAPS_CANBLTSYSMEM = 0x80000000;

// DDCAPS.dwCaps2.
constexpr DWORD DDCAPS2_NOPAGELOCKREQUIRED = 0x00040000;
constexpr DWORD DDCAPS2_WIDESURFACES = 0x00001000;
constexpr DWORD DDCAPS2_CANRENDERWINDOWED = 0x00080000;

// Enumeration callbacks answer these; DirectDrawCreate's special driver "GUIDs".
constexpr BOOL DDENUMRET_CANCEL = 0;
constexpr BOOL DDENUMRET_OK = 1;
constexpr DWORD DDENUM_ATTACHEDSECONDARYDEVICES = 0x00000001;
constexpr DWORD DDENUM_DETACHEDSECONDARYDEVICES = 0x00000002;
constexpr DWORD DDENUM_NONDISPLAYDEVICES = 0x00000004;
inline GUID* DDCREATE_HARDWAREONLY() {
  return reinterpret_cast<GUID*>(1);
}
inline GUID* DDCREATE_EMULATIONONLY() {
  return reinterpret_cast<GUID*>(2);
}

// ---- Records ------------------------------------------------------------------------------------
// dwSize is sizeof the record. DDPIXELFORMAT, DDSCAPS2, DDCOLORKEY and DDCAPS hold no pointer and
// keep their 32-bit Windows sizes; DDSURFACEDESC2 and DDBLTFX do hold pointers and are larger here.

struct DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
};

struct DDSCAPS {
  DWORD dwCaps;
};

struct DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
};

struct DDPIXELFORMAT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  union {
    DWORD dwRGBBitCount;
    DWORD dwYUVBitCount;
    DWORD dwZBufferBitDepth;
    DWORD dwAlphaBitDepth;
    DWORD dwLuminanceBitCount;
  };
  union {
    DWORD dwRBitMask;
    DWORD dwYBitMask;
    DWORD dwStencilBitDepth;
    DWORD dwLuminanceBitMask;
  };
  union {
    DWORD dwGBitMask;
    DWORD dwUBitMask;
    DWORD dwZBitMask;
  };
  union {
    DWORD dwBBitMask;
    DWORD dwVBitMask;
    DWORD dwStencilBitMask;
  };
  union {
    DWORD dwRGBAlphaBitMask;
    DWORD dwYUVAlphaBitMask;
    DWORD dwLuminanceAlphaBitMask;
    DWORD dwRGBZBitMask;
    DWORD dwYUVZBitMask;
  };
};

struct DDSURFACEDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  union {
    LONG lPitch;
    DWORD dwLinearSize;
  };
  DWORD dwBackBufferCount;
  union {
    DWORD dwMipMapCount;
    DWORD dwRefreshRate;
  };
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  LPVOID lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
  DWORD dwTextureStage;
};

struct IDirectDrawSurface;

struct DDBLTFX {
  DWORD dwSize;
  DWORD dwDDFX;
  DWORD dwROP;
  DWORD dwDDROP;
  DWORD dwRotationAngle;
  DWORD dwZBufferOpCode;
  DWORD dwZBufferLow;
  DWORD dwZBufferHigh;
  DWORD dwZBufferBaseDest;
  DWORD dwZDestConstBitDepth;
  union {
    DWORD dwZDestConst;
    IDirectDrawSurface* lpDDSZBufferDest;
  };
  DWORD dwZSrcConstBitDepth;
  union {
    DWORD dwZSrcConst;
    IDirectDrawSurface* lpDDSZBufferSrc;
  };
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  union {
    DWORD dwAlphaDestConst;
    IDirectDrawSurface* lpDDSAlphaDest;
  };
  DWORD dwAlphaSrcConstBitDepth;
  union {
    DWORD dwAlphaSrcConst;
    IDirectDrawSurface* lpDDSAlphaSrc;
  };
  union {
    DWORD dwFillColor;
    DWORD dwFillDepth;
    DWORD dwFillPixel;
    IDirectDrawSurface* lpDDSPattern;
  };
  DDCOLORKEY ddckDestColorkey;
  DDCOLORKEY ddckSrcColorkey;
};

// The capabilities of a driver or of the emulation layer (the DirectX 6 record).
struct DDCAPS {
  DWORD dwSize;
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCKeyCaps;
  DWORD dwFXCaps;
  DWORD dwFXAlphaCaps;
  DWORD dwPalCaps;
  DWORD dwSVCaps;
  DWORD dwAlphaBltConstBitDepths;
  DWORD dwAlphaBltPixelBitDepths;
  DWORD dwAlphaBltSurfaceBitDepths;
  DWORD dwAlphaOverlayConstBitDepths;
  DWORD dwAlphaOverlayPixelBitDepths;
  DWORD dwAlphaOverlaySurfaceBitDepths;
  DWORD dwZBufferBitDepths;
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DWORD dwMaxVisibleOverlays;
  DWORD dwCurrVisibleOverlays;
  DWORD dwNumFourCCCodes;
  DWORD dwAlignBoundarySrc;
  DWORD dwAlignSizeSrc;
  DWORD dwAlignBoundaryDest;
  DWORD dwAlignSizeDest;
  DWORD dwAlignStrideAlign;
  DWORD dwRops[8];
  DDSCAPS ddsOldCaps;
  DWORD dwMinOverlayStretch;
  DWORD dwMaxOverlayStretch;
  DWORD dwMinLiveVideoStretch;
  DWORD dwMaxLiveVideoStretch;
  DWORD dwMinHwCodecStretch;
  DWORD dwMaxHwCodecStretch;
  DWORD dwReserved1;
  DWORD dwReserved2;
  DWORD dwReserved3;
  DWORD dwSVBCaps;
  DWORD dwSVBCKeyCaps;
  DWORD dwSVBFXCaps;
  DWORD dwSVBRops[8];
  DWORD dwVSBCaps;
  DWORD dwVSBCKeyCaps;
  DWORD dwVSBFXCaps;
  DWORD dwVSBRops[8];
  DWORD dwSSBCaps;
  DWORD dwSSBCKeyCaps;
  DWORD dwSSBFXCaps;
  DWORD dwSSBRops[8];
  DWORD dwMaxVideoPorts;
  DWORD dwCurrVideoPorts;
  DWORD dwSVBCaps2;
  DWORD dwNLVBCaps;
  DWORD dwNLVBCaps2;
  DWORD dwNLVBCKeyCaps;
  DWORD dwNLVBFXCaps;
  DWORD dwNLVBRops[8];
  DDSCAPS2 ddsCaps;
};

static_assert(sizeof(DDPIXELFORMAT) == 32);
static_assert(sizeof(DDSCAPS2) == 16);
static_assert(sizeof(DDCAPS) == 380);

// Records only named by methods nobody here calls.
struct DDSURFACEDESC;
struct DDBLTBATCH;
struct DDOVERLAYFX;
struct DDDEVICEIDENTIFIER;
struct RGNDATA;
struct IDirectDrawPalette;
struct IDirectDrawSurface4;
struct IDirectDrawClipper;
struct IDirectDraw;

struct HMONITOR__;
using HMONITOR = HMONITOR__*;

// ---- Callbacks ----------------------------------------------------------------------------------
using LPDDENUMCALLBACKA = BOOL (*)(GUID* lpGUID, LPSTR lpDriverDescription, LPSTR lpDriverName,
                                   LPVOID lpContext);
using LPDDENUMCALLBACKW = BOOL (*)(GUID* lpGUID, char16_t* lpDriverDescription,
                                   char16_t* lpDriverName, LPVOID lpContext);
using LPDDENUMCALLBACKEXA = BOOL (*)(GUID* lpGUID, LPSTR lpDriverDescription, LPSTR lpDriverName,
                                     LPVOID lpContext, HMONITOR hm);
using LPDDENUMCALLBACKEXW = BOOL (*)(GUID* lpGUID, char16_t* lpDriverDescription,
                                     char16_t* lpDriverName, LPVOID lpContext, HMONITOR hm);
using LPDDENUMMODESCALLBACK = HRESULT (*)(DDSURFACEDESC* lpDDSurfaceDesc, LPVOID lpContext);
using LPDDENUMMODESCALLBACK2 = HRESULT (*)(DDSURFACEDESC2* lpDDSurfaceDesc, LPVOID lpContext);
using LPDDENUMSURFACESCALLBACK = HRESULT (*)(IDirectDrawSurface* lpDDSurface,
                                             DDSURFACEDESC* lpDDSurfaceDesc, LPVOID lpContext);
using LPDDENUMSURFACESCALLBACK2 = HRESULT (*)(IDirectDrawSurface4* lpDDSurface,
                                              DDSURFACEDESC2* lpDDSurfaceDesc, LPVOID lpContext);

// ---- Interfaces (methods in their documented order) ---------------------------------------------

struct IDirectDrawClipper : IUnknown {
  virtual HRESULT GetClipList(RECT* lpRect, RGNDATA* lpClipList, DWORD* lpdwSize) = 0;
  virtual HRESULT GetHWnd(HWND* lphWnd) = 0;
  virtual HRESULT Initialize(IDirectDraw* lpDD, DWORD dwFlags) = 0;
  virtual HRESULT IsClipListChanged(BOOL* lpbChanged) = 0;
  virtual HRESULT SetClipList(RGNDATA* lpClipList, DWORD dwFlags) = 0;
  virtual HRESULT SetHWnd(DWORD dwFlags, HWND hWnd) = 0;

 protected:
  ~IDirectDrawClipper() = default;
};

struct IDirectDraw : IUnknown {
  virtual HRESULT Compact() = 0;
  virtual HRESULT CreateClipper(DWORD dwFlags, IDirectDrawClipper** lplpDDClipper,
                                IUnknown* pUnkOuter) = 0;
  virtual HRESULT CreatePalette(DWORD dwFlags, void* lpColorTable,
                                IDirectDrawPalette** lplpDDPalette, IUnknown* pUnkOuter) = 0;
  virtual HRESULT CreateSurface(DDSURFACEDESC* lpDDSurfaceDesc, IDirectDrawSurface** lplpDDSurface,
                                IUnknown* pUnkOuter) = 0;
  virtual HRESULT DuplicateSurface(IDirectDrawSurface* lpDDSurface,
                                   IDirectDrawSurface** lplpDupDDSurface) = 0;
  virtual HRESULT EnumDisplayModes(DWORD dwFlags, DDSURFACEDESC* lpDDSurfaceDesc, LPVOID lpContext,
                                   LPDDENUMMODESCALLBACK lpEnumModesCallback) = 0;
  virtual HRESULT EnumSurfaces(DWORD dwFlags, DDSURFACEDESC* lpDDSD, LPVOID lpContext,
                               LPDDENUMSURFACESCALLBACK lpEnumSurfacesCallback) = 0;
  virtual HRESULT FlipToGDISurface() = 0;
  virtual HRESULT GetCaps(DDCAPS* lpDDDriverCaps, DDCAPS* lpDDHELCaps) = 0;
  virtual HRESULT GetDisplayMode(DDSURFACEDESC* lpDDSurfaceDesc) = 0;
  virtual HRESULT GetFourCCCodes(DWORD* lpNumCodes, DWORD* lpCodes) = 0;
  virtual HRESULT GetGDISurface(IDirectDrawSurface** lplpGDIDDSSurface) = 0;
  virtual HRESULT GetMonitorFrequency(DWORD* lpdwFrequency) = 0;
  virtual HRESULT GetScanLine(DWORD* lpdwScanLine) = 0;
  virtual HRESULT GetVerticalBlankStatus(BOOL* lpbIsInVB) = 0;
  virtual HRESULT Initialize(GUID* lpGUID) = 0;
  virtual HRESULT RestoreDisplayMode() = 0;
  virtual HRESULT SetCooperativeLevel(HWND hWnd, DWORD dwFlags) = 0;
  virtual HRESULT SetDisplayMode(DWORD dwWidth, DWORD dwHeight, DWORD dwBPP) = 0;
  virtual HRESULT WaitForVerticalBlank(DWORD dwFlags, HANDLE hEvent) = 0;

 protected:
  ~IDirectDraw() = default;
};

struct IDirectDraw4 : IUnknown {
  virtual HRESULT Compact() = 0;
  virtual HRESULT CreateClipper(DWORD dwFlags, IDirectDrawClipper** lplpDDClipper,
                                IUnknown* pUnkOuter) = 0;
  virtual HRESULT CreatePalette(DWORD dwFlags, void* lpColorTable,
                                IDirectDrawPalette** lplpDDPalette, IUnknown* pUnkOuter) = 0;
  virtual HRESULT CreateSurface(DDSURFACEDESC2* lpDDSurfaceDesc2,
                                IDirectDrawSurface4** lplpDDSurface, IUnknown* pUnkOuter) = 0;
  virtual HRESULT DuplicateSurface(IDirectDrawSurface4* lpDDSurface,
                                   IDirectDrawSurface4** lplpDupDDSurface) = 0;
  virtual HRESULT EnumDisplayModes(DWORD dwFlags, DDSURFACEDESC2* lpDDSurfaceDesc2,
                                   LPVOID lpContext,
                                   LPDDENUMMODESCALLBACK2 lpEnumModesCallback) = 0;
  virtual HRESULT EnumSurfaces(DWORD dwFlags, DDSURFACEDESC2* lpDDSD2, LPVOID lpContext,
                               LPDDENUMSURFACESCALLBACK2 lpEnumSurfacesCallback) = 0;
  virtual HRESULT FlipToGDISurface() = 0;
  virtual HRESULT GetCaps(DDCAPS* lpDDDriverCaps, DDCAPS* lpDDHELCaps) = 0;
  virtual HRESULT GetDisplayMode(DDSURFACEDESC2* lpDDSurfaceDesc2) = 0;
  virtual HRESULT GetFourCCCodes(DWORD* lpNumCodes, DWORD* lpCodes) = 0;
  virtual HRESULT GetGDISurface(IDirectDrawSurface4** lplpGDIDDSSurface) = 0;
  virtual HRESULT GetMonitorFrequency(DWORD* lpdwFrequency) = 0;
  virtual HRESULT GetScanLine(DWORD* lpdwScanLine) = 0;
  virtual HRESULT GetVerticalBlankStatus(BOOL* lpbIsInVB) = 0;
  virtual HRESULT Initialize(GUID* lpGUID) = 0;
  virtual HRESULT RestoreDisplayMode() = 0;
  virtual HRESULT SetCooperativeLevel(HWND hWnd, DWORD dwFlags) = 0;
  virtual HRESULT SetDisplayMode(DWORD dwWidth, DWORD dwHeight, DWORD dwBPP, DWORD dwRefreshRate,
                                 DWORD dwFlags) = 0;
  virtual HRESULT WaitForVerticalBlank(DWORD dwFlags, HANDLE hEvent) = 0;
  // Added by the later interface versions.
  virtual HRESULT GetAvailableVidMem(DDSCAPS2* lpDDSCaps2, DWORD* lpdwTotal, DWORD* lpdwFree) = 0;
  virtual HRESULT GetSurfaceFromDC(HDC hdc, IDirectDrawSurface4** lpDDS) = 0;
  virtual HRESULT RestoreAllSurfaces() = 0;
  virtual HRESULT TestCooperativeLevel() = 0;
  virtual HRESULT GetDeviceIdentifier(DDDEVICEIDENTIFIER* lpdddi, DWORD dwFlags) = 0;

 protected:
  ~IDirectDraw4() = default;
};

struct IDirectDrawSurface4 : IUnknown {
  virtual HRESULT AddAttachedSurface(IDirectDrawSurface4* lpDDSAttachedSurface) = 0;
  virtual HRESULT AddOverlayDirtyRect(RECT* lpRect) = 0;
  virtual HRESULT Blt(RECT* lpDestRect, IDirectDrawSurface4* lpDDSrcSurface, RECT* lpSrcRect,
                      DWORD dwFlags, DDBLTFX* lpDDBltFx) = 0;
  virtual HRESULT BltBatch(DDBLTBATCH* lpDDBltBatch, DWORD dwCount, DWORD dwFlags) = 0;
  virtual HRESULT BltFast(DWORD dwX, DWORD dwY, IDirectDrawSurface4* lpDDSrcSurface,
                          RECT* lpSrcRect, DWORD dwTrans) = 0;
  virtual HRESULT DeleteAttachedSurface(DWORD dwFlags,
                                        IDirectDrawSurface4* lpDDSAttachedSurface) = 0;
  virtual HRESULT EnumAttachedSurfaces(LPVOID lpContext,
                                       LPDDENUMSURFACESCALLBACK2 lpEnumSurfacesCallback) = 0;
  virtual HRESULT EnumOverlayZOrders(DWORD dwFlags, LPVOID lpContext,
                                     LPDDENUMSURFACESCALLBACK2 lpfnCallback) = 0;
  virtual HRESULT Flip(IDirectDrawSurface4* lpDDSurfaceTargetOverride, DWORD dwFlags) = 0;
  virtual HRESULT GetAttachedSurface(DDSCAPS2* lpDDSCaps,
                                     IDirectDrawSurface4** lplpDDAttachedSurface) = 0;
  virtual HRESULT GetBltStatus(DWORD dwFlags) = 0;
  virtual HRESULT GetCaps(DDSCAPS2* lpDDSCaps) = 0;
  virtual HRESULT GetClipper(IDirectDrawClipper** lplpDDClipper) = 0;
  virtual HRESULT GetColorKey(DWORD dwFlags, DDCOLORKEY* lpDDColorKey) = 0;
  virtual HRESULT GetDC(HDC* lphDC) = 0;
  virtual HRESULT GetFlipStatus(DWORD dwFlags) = 0;
  virtual HRESULT GetOverlayPosition(LONG* lplX, LONG* lplY) = 0;
  virtual HRESULT GetPalette(IDirectDrawPalette** lplpDDPalette) = 0;
  virtual HRESULT GetPixelFormat(DDPIXELFORMAT* lpDDPixelFormat) = 0;
  virtual HRESULT GetSurfaceDesc(DDSURFACEDESC2* lpDDSurfaceDesc) = 0;
  virtual HRESULT Initialize(IDirectDraw* lpDD, DDSURFACEDESC2* lpDDSurfaceDesc) = 0;
  virtual HRESULT IsLost() = 0;
  virtual HRESULT Lock(RECT* lpDestRect, DDSURFACEDESC2* lpDDSurfaceDesc, DWORD dwFlags,
                       HANDLE hEvent) = 0;
  virtual HRESULT ReleaseDC(HDC hDC) = 0;
  virtual HRESULT Restore() = 0;
  virtual HRESULT SetClipper(IDirectDrawClipper* lpDDClipper) = 0;
  virtual HRESULT SetColorKey(DWORD dwFlags, DDCOLORKEY* lpDDColorKey) = 0;
  virtual HRESULT SetOverlayPosition(LONG lX, LONG lY) = 0;
  virtual HRESULT SetPalette(IDirectDrawPalette* lpDDPalette) = 0;
  virtual HRESULT Unlock(RECT* lpRect) = 0;
  virtual HRESULT UpdateOverlay(RECT* lpSrcRect, IDirectDrawSurface4* lpDDDestSurface,
                                RECT* lpDestRect, DWORD dwFlags, DDOVERLAYFX* lpDDOverlayFx) = 0;
  virtual HRESULT UpdateOverlayDisplay(DWORD dwFlags) = 0;
  virtual HRESULT UpdateOverlayZOrder(DWORD dwFlags, IDirectDrawSurface4* lpDDSReference) = 0;
  virtual HRESULT GetDDInterface(LPVOID* lplpDD) = 0;
  virtual HRESULT PageLock(DWORD dwFlags) = 0;
  virtual HRESULT PageUnlock(DWORD dwFlags) = 0;
  virtual HRESULT SetSurfaceDesc(DDSURFACEDESC2* lpDDsd2, DWORD dwFlags) = 0;
  virtual HRESULT SetPrivateData(REFGUID guidTag, LPVOID lpData, DWORD cbSize, DWORD dwFlags) = 0;
  virtual HRESULT GetPrivateData(REFGUID guidTag, LPVOID lpBuffer, DWORD* lpcbBufferSize) = 0;
  virtual HRESULT FreePrivateData(REFGUID guidTag) = 0;
  virtual HRESULT GetUniquenessValue(DWORD* lpValue) = 0;
  virtual HRESULT ChangeUniquenessValue() = 0;

 protected:
  ~IDirectDrawSurface4() = default;
};

// ---- Entry points of "DDraw.dll" ----------------------------------------------------------------
using TDirectDrawEnumerateA = HRESULT (*)(LPDDENUMCALLBACKA lpCallback, LPVOID lpContext);
using TDirectDrawEnumerateW = HRESULT (*)(LPDDENUMCALLBACKW lpCallback, LPVOID lpContext);
using TDirectDrawEnumerateExA = HRESULT (*)(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext,
                                            DWORD dwFlags);
using TDirectDrawEnumerateExW = HRESULT (*)(LPDDENUMCALLBACKEXW lpCallback, LPVOID lpContext,
                                            DWORD dwFlags);
using TDirectDrawCreate = HRESULT (*)(GUID* lpGUID, IDirectDraw** lplpDD, IUnknown* pUnkOuter);
using TDirectDrawCreateClipper = HRESULT (*)(DWORD dwFlags, IDirectDrawClipper** lplpDDClipper,
                                             IUnknown* pUnkOuter);

#endif
