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
#include "platform/ddraw/DDrawResults.h"  // the result codes, a part of these declarations
#include "platform/win32/Types.h"

// ---- Interface identifiers ----------------------------------------------------------------------
constexpr IID IID_IDirectDraw = {
    0x6C14DB80, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// No struct in this header describes the interface behind this id, so a pointer obtained with it
// cannot be typed from here.
constexpr IID IID_IDirectDraw2 = {
    0xB3A6F3E0, 0x2B43, 0x11CF, {0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56}};
// Goes with IDirectDraw4. TDirectDrawCreate returns an IDirectDraw, so a caller reaches the later
// interface by QueryInterface with this id and not by a cast.
constexpr IID IID_IDirectDraw4 = {
    0x9C59509A, 0x39BD, 0x11D1, {0x8C, 0x4A, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
constexpr IID IID_IDirectDrawSurface4 = {
    0x0B2B8630, 0xAD35, 0x11D0, {0x8E, 0xA6, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
// Differs from IID_IDirectDraw only in the last digit of the first field, 6C14DB85 against
// 6C14DB80. The ids have to be constexpr because ComAnswers takes them as template arguments, as
// Clipper does with this one.
constexpr IID IID_IDirectDrawClipper = {
    0x6C14DB85, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};

// ---- Flags --------------------------------------------------------------------------------------
// DDSURFACEDESC2.dwFlags: which members are valid.
constexpr DWORD DDSD_CAPS = 0x00000001;
constexpr DWORD DDSD_HEIGHT = 0x00000002;
constexpr DWORD DDSD_WIDTH = 0x00000004;
// lPitch shares its storage with dwLinearSize, so this flag and DDSD_LINEARSIZE should not be set
// together: a reader could not tell which of the two the number is.
constexpr DWORD DDSD_PITCH = 0x00000008;
constexpr DWORD DDSD_BACKBUFFERCOUNT = 0x00000020;
// DDSURFACEDESC2 has no member of this name. In that record a depth format is described by
// ddpfPixelFormat, in dwZBufferBitDepth.
constexpr DWORD DDSD_ZBUFFERBITDEPTH = 0x00000040;
constexpr DWORD DDSD_ALPHABITDEPTH = 0x00000080;
constexpr DWORD DDSD_LPSURFACE = 0x00000800;
constexpr DWORD DDSD_PIXELFORMAT = 0x00001000;
// This flag and the next three stand for the four colour keys of DDSURFACEDESC2, in the order of
// its members. All four together are 0x0001E000.
constexpr DWORD DDSD_CKDESTOVERLAY = 0x00002000;
constexpr DWORD DDSD_CKDESTBLT = 0x00004000;
constexpr DWORD DDSD_CKSRCOVERLAY = 0x00008000;
constexpr DWORD DDSD_CKSRCBLT = 0x00010000;
// Shares a union with the refresh rate, so this flag and DDSD_REFRESHRATE exclude each other in
// one record.
constexpr DWORD DDSD_MIPMAPCOUNT = 0x00020000;
constexpr DWORD DDSD_REFRESHRATE = 0x00040000;
constexpr DWORD DDSD_LINEARSIZE = 0x00080000;
constexpr DWORD DDSD_TEXTURESTAGE = 0x00100000;
// Not simply the flags above joined together: bit 0x1, DDSD_CAPS, is absent, and bit 0x100 is
// present although no constant here names it. A test against this mask therefore misses a record
// that has only its caps filled in.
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
// Caps are combined. A flipping primary surface, for example, is asked for with
// DDSCAPS_PRIMARYSURFACE, DDSCAPS_FLIP and DDSCAPS_COMPLEX, which is 0x218, and its back buffers
// are counted in dwBackBufferCount.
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
// In DirectDraw this and the next flag refine DDSCAPS_VIDEOMEMORY and do not replace it, so a
// plain test for video memory looks at 0x00004000.
constexpr DWORD DDSCAPS_LOCALVIDMEM = 0x10000000;
constexpr DWORD DDSCAPS_NONLOCALVIDMEM = 0x20000000;
constexpr DWORD DDSCAPS_STANDARDVGAMODE = 0x40000000;
// The top bit of the word: held in a signed 32-bit integer, a caps value with this flag is
// negative, so keep such values in DWORD.
constexpr DWORD DDSCAPS_OPTIMIZED = 0x80000000;

// DDPIXELFORMAT.dwFlags.
constexpr DWORD DDPF_ALPHAPIXELS = 0x00000001;
constexpr DWORD DDPF_ALPHA = 0x00000002;
// With this flag the format is named by dwFourCC, and the colour masks are not what identifies it.
constexpr DWORD DDPF_FOURCC = 0x00000004;
constexpr DWORD DDPF_PALETTEINDEXED4 = 0x00000008;
constexpr DWORD DDPF_PALETTEINDEXEDTO8 = 0x00000010;
// Flags add up: an 8-bit palettised format carries this one together with DDPF_RGB, 0x60 in all.
// Test a single bit with & and not the whole word with ==.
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
// The fill value comes from DDBLTFX.dwFillColor, so a call with this flag needs an lpDDBltFx. It
// is a raw pixel of the destination's format and not an RGB triple: pure red is 0xF800 on an
// RGB565 surface but 0x00FF0000 on a 32-bit XRGB one.
constexpr DWORD DDBLT_COLORFILL = 0x00000400;
constexpr DWORD DDBLT_DDFX = 0x00000800;
constexpr DWORD DDBLT_DDROPS = 0x00001000;
constexpr DWORD DDBLT_KEYDEST = 0x00002000;
constexpr DWORD DDBLT_KEYDESTOVERRIDE = 0x00004000;
// Takes the key stored with the source surface, whereas DDBLT_KEYSRCOVERRIDE takes ddckSrcColorkey
// from the DDBLTFX of the call. The KEYDEST pair above divides in the same way.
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
// Reads dwFillDepth, which is the same storage as dwFillColor, so one DDBLTFX cannot carry a
// colour and a depth at once.
constexpr DWORD DDBLT_DEPTHFILL = 0x02000000;
constexpr DWORD DDBLT_DONOTWAIT = 0x08000000;

// DDBLTFX.dwDDFX.
constexpr DWORD DDBLTFX_ARITHSTRETCHY = 0x00000001;
constexpr DWORD DDBLTFX_MIRRORLEFTRIGHT = 0x00000002;
constexpr DWORD DDBLTFX_MIRRORUPDOWN = 0x00000004;
constexpr DWORD DDBLTFX_NOTEARING = 0x00000008;
// The rotation bits do not follow the angle: 180, 270 and 90 degrees are 0x10, 0x20 and 0x40.
// Choose them by name, as a shift worked out from the angle would pick the wrong one.
constexpr DWORD DDBLTFX_ROTATE180 = 0x00000010;
constexpr DWORD DDBLTFX_ROTATE270 = 0x00000020;
constexpr DWORD DDBLTFX_ROTATE90 = 0x00000040;

// IDirectDrawSurface4::Lock flags.
constexpr DWORD DDLOCK_SURFACEMEMORYPTR = 0x00000000;
// Lock flags and Blt flags are separate sets. This value is 0x1, while DDBLT_WAIT is 0x01000000;
// DDLOCK_WAIT passed to Blt would read as DDBLT_ALPHADEST. DDLOCK_SURFACEMEMORYPTR is zero, so its
// presence cannot be tested with &.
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
// In DirectDraw exclusive mode is asked for together with DDSCL_FULLSCREEN, 0x11 in all, and
// DDSCL_NORMAL is the alternative to that pair.
constexpr DWORD DDSCL_EXCLUSIVE = 0x00000010;
constexpr DWORD DDSCL_ALLOWMODEX = 0x00000040;
constexpr DWORD DDSCL_SETFOCUSWINDOW = 0x00000080;
constexpr DWORD DDSCL_SETDEVICEWINDOW = 0x00000100;
constexpr DWORD DDSCL_CREATEDEVICEWINDOW = 0x00000200;
constexpr DWORD DDSCL_MULTITHREADED = 0x00000400;
constexpr DWORD DDSCL_FPUSETUP = 0x00000800;

// IDirectDraw4::WaitForVerticalBlank.
constexpr DWORD DDWAITVB_BLOCKBEGIN = 0x00000001;
// The variant that signals the hEvent argument of WaitForVerticalBlank; the two blocking variants
// wait inside the call.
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
// These belong to dwCaps2 and reuse bits of dwCaps: 0x1000 is also DDCAPS_OVERLAYCANTCLIP, and
// 0x00080000 is also DDCAPS_VBI. A test on the wrong word compiles and reports a different
// capability.
constexpr DWORD DDCAPS2_WIDESURFACES = 0x00001000;
constexpr DWORD DDCAPS2_CANRENDERWINDOWED = 0x00080000;

// Enumeration callbacks answer these; DirectDrawCreate's special driver "GUIDs".
constexpr BOOL DDENUMRET_CANCEL = 0;
// Some callbacks below return HRESULT, not BOOL, yet answer with these same numbers. S_OK is zero
// and so equals DDENUMRET_CANCEL: a mode callback that returns S_OK to mean success ends the
// enumeration after its first mode.
constexpr BOOL DDENUMRET_OK = 1;
constexpr DWORD DDENUM_ATTACHEDSECONDARYDEVICES = 0x00000001;
constexpr DWORD DDENUM_DETACHEDSECONDARYDEVICES = 0x00000002;
constexpr DWORD DDENUM_NONDISPLAYDEVICES = 0x00000004;
// The returned pointer is a marker and points at no GUID, so compare it and never dereference it.
// It is a function because reinterpret_cast is not allowed in a constant expression, which rules
// out a constexpr variable like its neighbours.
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
  // The key is a range with both ends included. For a single colour, low and high hold the same
  // raw pixel value.
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
};

// The one-word form, still needed for DDCAPS.ddsOldCaps. It is not interchangeable with DDSCAPS2,
// which is four words long.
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
  // The caller sets this to 32 before passing the record, as DirectDraw tells record versions
  // apart by their size.
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  // The unions give the same word several names, and dwFlags says which name holds. For RGB565
  // with DDPF_RGB this word is 16, and the next three are 0xF800, 0x07E0 and 0x001F.
  union {
    DWORD dwRGBBitCount;
    DWORD dwYUVBitCount;
    DWORD dwZBufferBitDepth;
    DWORD dwAlphaBitDepth;
    DWORD dwLuminanceBitCount;
  };
  // With DDPF_ZBUFFER the red mask's word is a stencil bit count and not a mask, so code that
  // reads masks has to look at dwFlags first.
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
  // The alpha mask and the Z mask of a format with DDPF_ZPIXELS share this word, so a format can
  // describe one of the two.
  union {
    DWORD dwRGBAlphaBitMask;
    DWORD dwYUVAlphaBitMask;
    DWORD dwLuminanceAlphaBitMask;
    DWORD dwRGBZBitMask;
    DWORD dwYUVZBitMask;
  };
};

// With 8-byte pointers and a 4-byte LONG, the nine words before lpSurface end at byte 36 and the
// pointer starts at 40. The whole record is then 136 bytes against 124 with 4-byte pointers, so
// write sizeof and not a literal size.
struct DDSURFACEDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  // The distance between rows may exceed width times bytes per pixel. Walk an uncompressed surface
  // by lPitch: pixel (x, y) lies at y * lPitch + x * bytes per pixel.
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
  // Filled in by Lock, and in DirectDraw good only until the matching Unlock, so it should not be
  // kept across frames.
  LPVOID lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
  DWORD dwTextureStage;
};

// Declared but not defined in this header: it serves for pointers only, and its methods cannot be
// called from here. IDirectDrawSurface4 is unrelated to it in C++, so a pointer to one does not
// convert to the other.
struct IDirectDrawSurface;

// Clear the whole record before setting dwSize and the members a call needs, so that unused unions
// and padding do not carry old stack contents. With 8-byte pointers it takes 128 bytes against 100
// with 4-byte ones.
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
  // Where pointers are 8 bytes this union is as wide, and a write to the DWORD sets only half of
  // it. Reading the pointer afterwards mixes the new number with whatever the other half held.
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
  // One storage for four uses, chosen by the Blt flags: dwFillColor with DDBLT_COLORFILL,
  // dwFillDepth with DDBLT_DEPTHFILL.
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
  // One bit per raster operation, 8 * 32 = 256 of them. The operation's index divided by 32 gives
  // the word and the remainder gives the bit: SRCCOPY, index 0xCC or 204, is word 6, bit 12.
  DWORD dwRops[8];
  // Has to stay the one-word DDSCAPS. The four-word type would move each member after it by 12
  // bytes and break the size assertion; the full caps are in ddsCaps at the end.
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
  // This group and the two after it share one shape, three caps words and eight words of raster
  // operations, 44 bytes each. The dwNLVB group has a dwNLVBCaps2 inside, while dwSVBCaps2 stands
  // apart, so offsets from one group do not carry over to that one.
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

// Eight 32-bit words, each union counting as one. A union member wider than DWORD would fail here
// at compile time, before it could shift ddsCaps inside DDSURFACEDESC2.
static_assert(sizeof(DDPIXELFORMAT) == 32);
static_assert(sizeof(DDSCAPS2) == 16);
// 95 words of 4 bytes: 59 single DWORDs, four arrays of eight words, and the one-word and
// four-word caps records.
static_assert(sizeof(DDCAPS) == 380);

// Records only named by methods nobody here calls.
struct DDSURFACEDESC;
struct DDBLTBATCH;
struct DDOVERLAYFX;
struct DDDEVICEIDENTIFIER;
struct RGNDATA;
struct IDirectDrawPalette;
// The interfaces name one another in pointers and callback types before their definitions, so
// these declarations have to come first.
struct IDirectDrawSurface4;
struct IDirectDrawClipper;
struct IDirectDraw;

// Left incomplete so that HMONITOR is a pointer type of its own, and the compiler rejects another
// kind of handle in its place.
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
  // Declaration order sets the vtable order. The three IUnknown methods come first, so this is the
  // fourth entry. Runtime and callers share only this layout, so moving or inserting a method
  // means rebuilding both sides together.
  virtual HRESULT GetClipList(RECT* lpRect, RGNDATA* lpClipList, DWORD* lpdwSize) = 0;
  virtual HRESULT GetHWnd(HWND* lphWnd) = 0;
  virtual HRESULT Initialize(IDirectDraw* lpDD, DWORD dwFlags) = 0;
  virtual HRESULT IsClipListChanged(BOOL* lpbChanged) = 0;
  virtual HRESULT SetClipList(RGNDATA* lpClipList, DWORD dwFlags) = 0;
  // The runtime's Clipper accepts only zero for dwFlags and answers DDERR_INVALIDPARAMS otherwise.
  // A null hWnd detaches the window.
  virtual HRESULT SetHWnd(DWORD dwFlags, HWND hWnd) = 0;

 protected:
  // Protected, so `delete` on an interface pointer does not compile. It is not virtual either,
  // since a virtual destructor would add entries to the vtable; the final Release deletes through
  // the concrete type instead.
  ~IDirectDrawClipper() = default;
};

struct IDirectDraw : IUnknown {
  virtual HRESULT Compact() = 0;
  // By COM's rule the returned pointer carries a reference that the caller must release. ComPtr's
  // operator& fits this: it releases what is held, then takes over the new pointer without another
  // AddRef.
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
  // Each record passed in needs its dwSize set beforehand, 380 for this DDCAPS. The first receives
  // the driver's capabilities, the second those of the emulation layer.
  virtual HRESULT GetCaps(DDCAPS* lpDDDriverCaps, DDCAPS* lpDDHELCaps) = 0;
  virtual HRESULT GetDisplayMode(DDSURFACEDESC* lpDDSurfaceDesc) = 0;
  virtual HRESULT GetFourCCCodes(DWORD* lpNumCodes, DWORD* lpCodes) = 0;
  virtual HRESULT GetGDISurface(IDirectDrawSurface** lplpGDIDDSSurface) = 0;
  virtual HRESULT GetMonitorFrequency(DWORD* lpdwFrequency) = 0;
  virtual HRESULT GetScanLine(DWORD* lpdwScanLine) = 0;
  virtual HRESULT GetVerticalBlankStatus(BOOL* lpbIsInVB) = 0;
  virtual HRESULT Initialize(GUID* lpGUID) = 0;
  virtual HRESULT RestoreDisplayMode() = 0;
  // In DirectDraw this comes before CreateSurface, which fails while no cooperative level has been
  // set.
  virtual HRESULT SetCooperativeLevel(HWND hWnd, DWORD dwFlags) = 0;
  virtual HRESULT SetDisplayMode(DWORD dwWidth, DWORD dwHeight, DWORD dwBPP) = 0;
  virtual HRESULT WaitForVerticalBlank(DWORD dwFlags, HANDLE hEvent) = 0;

 protected:
  ~IDirectDraw() = default;
};

// Derives from IUnknown and not from IDirectDraw, so the two do not convert to each other. The
// methods are declared afresh because several take the newer records: CreateSurface here wants
// DDSURFACEDESC2 and returns an IDirectDrawSurface4.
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
  // The callback's record belongs to the enumeration, so a callback copies what it wants to keep.
  // It ends the walk by returning DDENUMRET_CANCEL.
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
  // Takes a refresh rate and flags that IDirectDraw's version lacks. In DirectDraw a zero rate
  // leaves the choice to the driver.
  virtual HRESULT SetDisplayMode(DWORD dwWidth, DWORD dwHeight, DWORD dwBPP, DWORD dwRefreshRate,
                                 DWORD dwFlags) = 0;
  virtual HRESULT WaitForVerticalBlank(DWORD dwFlags, HANDLE hEvent) = 0;
  // Added by the later interface versions.
  virtual HRESULT GetAvailableVidMem(DDSCAPS2* lpDDSCaps2, DWORD* lpdwTotal, DWORD* lpdwFree) = 0;
  // Stands after the methods shared with IDirectDraw, as do its neighbours here, so the entries
  // before them keep the same positions in both interfaces.
  virtual HRESULT GetSurfaceFromDC(HDC hdc, IDirectDrawSurface4** lpDDS) = 0;
  virtual HRESULT RestoreAllSurfaces() = 0;
  virtual HRESULT TestCooperativeLevel() = 0;
  virtual HRESULT GetDeviceIdentifier(DDDEVICEIDENTIFIER* lpdddi, DWORD dwFlags) = 0;

 protected:
  ~IDirectDraw4() = default;
};

// A surface's methods take other surfaces as IDirectDrawSurface4, whereas the surface pointers in
// DDBLTFX are typed IDirectDrawSurface and need an explicit conversion.
struct IDirectDrawSurface4 : IUnknown {
  virtual HRESULT AddAttachedSurface(IDirectDrawSurface4* lpDDSAttachedSurface) = 0;
  virtual HRESULT AddOverlayDirtyRect(RECT* lpRect) = 0;
  // In DirectDraw a null rectangle means the whole surface, and rectangles of different sizes ask
  // for a stretch. With DDBLT_COLORFILL the source surface and its rectangle are not used and may
  // be null.
  virtual HRESULT Blt(RECT* lpDestRect, IDirectDrawSurface4* lpDDSrcSurface, RECT* lpSrcRect,
                      DWORD dwFlags, DDBLTFX* lpDDBltFx) = 0;
  virtual HRESULT BltBatch(DDBLTBATCH* lpDDBltBatch, DWORD dwCount, DWORD dwFlags) = 0;
  // Takes a position and no destination rectangle, so there is no way to ask for a stretch.
  // dwTrans has flags of its own in DirectDraw; the DDBLT_ values do not belong there.
  virtual HRESULT BltFast(DWORD dwX, DWORD dwY, IDirectDrawSurface4* lpDDSrcSurface,
                          RECT* lpSrcRect, DWORD dwTrans) = 0;
  virtual HRESULT DeleteAttachedSurface(DWORD dwFlags,
                                        IDirectDrawSurface4* lpDDSAttachedSurface) = 0;
  virtual HRESULT EnumAttachedSurfaces(LPVOID lpContext,
                                       LPDDENUMSURFACESCALLBACK2 lpEnumSurfacesCallback) = 0;
  virtual HRESULT EnumOverlayZOrders(DWORD dwFlags, LPVOID lpContext,
                                     LPDDENUMSURFACESCALLBACK2 lpfnCallback) = 0;
  virtual HRESULT Flip(IDirectDrawSurface4* lpDDSurfaceTargetOverride, DWORD dwFlags) = 0;
  // The caps select which attached surface is wanted, for example DDSCAPS_BACKBUFFER on a flipping
  // primary. The result carries a reference for the caller to release.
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
  // Set dwSize in the description first; on success read lpSurface and lPitch from it. A
  // successful Lock has to be paired with Unlock, including on early returns.
  virtual HRESULT Lock(RECT* lpDestRect, DDSURFACEDESC2* lpDDSurfaceDesc, DWORD dwFlags,
                       HANDLE hEvent) = 0;
  virtual HRESULT ReleaseDC(HDC hDC) = 0;
  // In DirectDraw a restored surface gets its memory back but not its pixels, so the caller has to
  // draw them again.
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
  // The result is untyped, so the compiler cannot check which interface the caller stores it as.
  // QueryInterface on it is the way to reach a particular one.
  virtual HRESULT GetDDInterface(LPVOID* lplpDD) = 0;
  virtual HRESULT PageLock(DWORD dwFlags) = 0;
  virtual HRESULT PageUnlock(DWORD dwFlags) = 0;
  virtual HRESULT SetSurfaceDesc(DDSURFACEDESC2* lpDDsd2, DWORD dwFlags) = 0;
  virtual HRESULT SetPrivateData(REFGUID guidTag, LPVOID lpData, DWORD cbSize, DWORD dwFlags) = 0;
  // lpcbBufferSize works both ways in DirectDraw: it gives the buffer's size on entry and the
  // needed size when the buffer is too small.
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
