// Recording fakes of IDirectDraw/IDirectDraw4, IDirectDrawSurface4 and IDirectDrawClipper, and
// stand-ins for the binding's DirectDrawCreate and DirectDrawCreateClipper, on the shared
// recorder: every call is logged there ("DirectDrawCreate", "dd.SetCooperativeLevel",
// "surface2.ReleaseDC", "clipper.SetHWnd") and takes its result from there, set for one object's
// call ("primary.IsLost") or for a method of every fake ("ReleaseDC").
#ifndef TESTS_FAKES_FAKEDDRAW_H
#define TESTS_FAKES_FAKEDDRAW_H

#include <QImage>
#include <string>
#include <vector>

#include "display/DDraw.h"
#include "platform/com/ComObject.h"
#include "tests/fakes/Recorder.h"

struct FakeBlt {
  bool hasDest;
  RECT dest;
  IDirectDrawSurface4* source;
  bool hasSourceRect;
  RECT sourceRect;
  DWORD flags;
  bool hasFX;
  DDBLTFX fx;
};

class FakeSurface final
    : public ComObject<FakeSurface,
                       ComAnswers<IDirectDrawSurface4, IID_IUnknown, IID_IDirectDrawSurface4>> {
 public:
  FakeSurface(std::string name, const DDSURFACEDESC2& desc);
  std::string name;     // "primary", or "surfaceN" with N from 1 in the order made
  DDSURFACEDESC2 desc;  // handed out by GetSurfaceDesc (and Lock, with lpSurface)
  std::vector<FakeBlt> blts;
  QImage image;              // what GetDC's device context draws on (32-bit)
  std::vector<BYTE> memory;  // what Lock hands out
  HDC dc = nullptr;          // held while GetDC's context is out
  IDirectDrawClipper* clipper = nullptr;
  // This surface's name for a method in the recorder ("surface2.ReleaseDC").
  std::string CallName(const std::string& method) const { return name + "." + method; }

  // Logged, and its result may be set: a failing query is a case of its own.
  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;

  HRESULT AddAttachedSurface(IDirectDrawSurface4*) override { return Call("AddAttachedSurface"); }
  HRESULT AddOverlayDirtyRect(RECT*) override { return Call("AddOverlayDirtyRect"); }
  HRESULT Blt(RECT* lpDestRect, IDirectDrawSurface4* lpDDSrcSurface, RECT* lpSrcRect, DWORD dwFlags,
              DDBLTFX* lpDDBltFx) override;
  HRESULT BltBatch(DDBLTBATCH*, DWORD, DWORD) override { return Call("BltBatch"); }
  HRESULT BltFast(DWORD, DWORD, IDirectDrawSurface4*, RECT*, DWORD) override {
    return Call("BltFast");
  }
  HRESULT DeleteAttachedSurface(DWORD, IDirectDrawSurface4*) override {
    return Call("DeleteAttachedSurface");
  }
  HRESULT EnumAttachedSurfaces(LPVOID, LPDDENUMSURFACESCALLBACK2) override {
    return Call("EnumAttachedSurfaces");
  }
  HRESULT EnumOverlayZOrders(DWORD, LPVOID, LPDDENUMSURFACESCALLBACK2) override {
    return Call("EnumOverlayZOrders");
  }
  HRESULT Flip(IDirectDrawSurface4*, DWORD) override { return Call("Flip"); }
  HRESULT GetAttachedSurface(DDSCAPS2*, IDirectDrawSurface4**) override {
    return Call("GetAttachedSurface");
  }
  HRESULT GetBltStatus(DWORD) override { return Call("GetBltStatus"); }
  HRESULT GetCaps(DDSCAPS2*) override { return Call("GetCaps"); }
  HRESULT GetClipper(IDirectDrawClipper**) override { return Call("GetClipper"); }
  HRESULT GetColorKey(DWORD, DDCOLORKEY*) override { return Call("GetColorKey"); }
  HRESULT GetDC(HDC* lphDC) override;
  HRESULT GetFlipStatus(DWORD) override { return Call("GetFlipStatus"); }
  HRESULT GetOverlayPosition(LONG*, LONG*) override { return Call("GetOverlayPosition"); }
  HRESULT GetPalette(IDirectDrawPalette**) override { return Call("GetPalette"); }
  HRESULT GetPixelFormat(DDPIXELFORMAT*) override { return Call("GetPixelFormat"); }
  HRESULT GetSurfaceDesc(DDSURFACEDESC2* lpDDSurfaceDesc) override;
  HRESULT Initialize(IDirectDraw*, DDSURFACEDESC2*) override { return Call("Initialize"); }
  HRESULT IsLost() override { return Call("IsLost"); }
  HRESULT Lock(RECT*, DDSURFACEDESC2* lpDDSurfaceDesc, DWORD, HANDLE) override;
  HRESULT ReleaseDC(HDC hDC) override;
  HRESULT Restore() override { return Call("Restore"); }
  HRESULT SetClipper(IDirectDrawClipper* lpDDClipper) override;
  HRESULT SetColorKey(DWORD, DDCOLORKEY*) override { return Call("SetColorKey"); }
  HRESULT SetOverlayPosition(LONG, LONG) override { return Call("SetOverlayPosition"); }
  HRESULT SetPalette(IDirectDrawPalette*) override { return Call("SetPalette"); }
  HRESULT Unlock(RECT*) override { return Call("Unlock"); }
  HRESULT UpdateOverlay(RECT*, IDirectDrawSurface4*, RECT*, DWORD, DDOVERLAYFX*) override {
    return Call("UpdateOverlay");
  }
  HRESULT UpdateOverlayDisplay(DWORD) override { return Call("UpdateOverlayDisplay"); }
  HRESULT UpdateOverlayZOrder(DWORD, IDirectDrawSurface4*) override {
    return Call("UpdateOverlayZOrder");
  }
  HRESULT GetDDInterface(LPVOID*) override { return Call("GetDDInterface"); }
  HRESULT PageLock(DWORD) override { return Call("PageLock"); }
  HRESULT PageUnlock(DWORD) override { return Call("PageUnlock"); }
  HRESULT SetSurfaceDesc(DDSURFACEDESC2*, DWORD) override { return Call("SetSurfaceDesc"); }
  HRESULT SetPrivateData(REFGUID, LPVOID, DWORD, DWORD) override { return Call("SetPrivateData"); }
  HRESULT GetPrivateData(REFGUID, LPVOID, DWORD*) override { return Call("GetPrivateData"); }
  HRESULT FreePrivateData(REFGUID) override { return Call("FreePrivateData"); }
  HRESULT GetUniquenessValue(DWORD*) override { return Call("GetUniquenessValue"); }
  HRESULT ChangeUniquenessValue() override { return Call("ChangeUniquenessValue"); }

 private:
  friend ComObject;
  ~FakeSurface();
  HRESULT Call(const std::string& method) { return Recorder().Call(name, method); }
};

class FakeClipper final
    : public ComObject<FakeClipper,
                       ComAnswers<IDirectDrawClipper, IID_IUnknown, IID_IDirectDrawClipper>> {
 public:
  HWND window = nullptr;

  HRESULT GetClipList(RECT*, RGNDATA*, DWORD*) override { return Call("GetClipList"); }
  HRESULT GetHWnd(HWND* lphWnd) override;
  HRESULT Initialize(IDirectDraw*, DWORD) override { return Call("Initialize"); }
  HRESULT IsClipListChanged(BOOL*) override { return Call("IsClipListChanged"); }
  HRESULT SetClipList(RGNDATA*, DWORD) override { return Call("SetClipList"); }
  HRESULT SetHWnd(DWORD dwFlags, HWND hWnd) override;

 private:
  friend ComObject;
  ~FakeClipper() = default;
  HRESULT Call(const std::string& method) { return Recorder().Call("clipper", method); }
};

// Logged as "dd"; CreateSurface of the IDirectDraw interface as "dd.CreateSurface1".
class FakeDirectDraw final
    : public ComObject<FakeDirectDraw, ComAnswers<IDirectDraw, IID_IUnknown, IID_IDirectDraw>,
                       ComAnswers<IDirectDraw4, IID_IDirectDraw4>> {
 public:
  // Every surface made, in order ("primary" or "surfaceN", N from 1); the fake keeps a
  // reference to each, so that tests can look at them after the wrapper has let go.
  std::vector<FakeSurface*> surfaces;
  DDSURFACEDESC2 lastRequest{};
  // What the queries answer: the driver's dwCaps (GetCaps; the emulation's stay 0), the raster
  // (GetVerticalBlankStatus, GetScanLine), and the pixel format of every surface made.
  DWORD driverCaps = 0;
  BOOL inVerticalBlank = FALSE;
  DWORD scanLine = 0;
  DDPIXELFORMAT surfaceFormat = XRGB32Format();
  static DDPIXELFORMAT XRGB32Format();

  FakeSurface* Surface(const std::string& name) const;

  // Logged, and its result may be set.
  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;

  HRESULT Compact() override { return Call("Compact"); }
  HRESULT CreateClipper(DWORD, IDirectDrawClipper**, IUnknown*) override {
    return Call("CreateClipper");
  }
  HRESULT CreatePalette(DWORD, void*, IDirectDrawPalette**, IUnknown*) override {
    return Call("CreatePalette");
  }
  HRESULT FlipToGDISurface() override { return Call("FlipToGDISurface"); }
  HRESULT GetCaps(DDCAPS* lpDDDriverCaps, DDCAPS* lpDDHELCaps) override;
  HRESULT GetFourCCCodes(DWORD*, DWORD*) override { return Call("GetFourCCCodes"); }
  HRESULT GetMonitorFrequency(DWORD*) override { return Call("GetMonitorFrequency"); }
  HRESULT GetScanLine(DWORD* lpdwScanLine) override;
  HRESULT GetVerticalBlankStatus(BOOL* lpbIsInVB) override;
  HRESULT Initialize(GUID*) override { return Call("Initialize"); }
  HRESULT RestoreDisplayMode() override { return Call("RestoreDisplayMode"); }
  HRESULT SetCooperativeLevel(HWND, DWORD) override { return Call("SetCooperativeLevel"); }
  HRESULT WaitForVerticalBlank(DWORD, HANDLE) override { return Call("WaitForVerticalBlank"); }
  HRESULT CreateSurface(DDSURFACEDESC*, IDirectDrawSurface**, IUnknown*) override {
    return Call("CreateSurface1");
  }
  HRESULT DuplicateSurface(IDirectDrawSurface*, IDirectDrawSurface**) override {
    return Call("DuplicateSurface");
  }
  HRESULT EnumDisplayModes(DWORD, DDSURFACEDESC*, LPVOID, LPDDENUMMODESCALLBACK) override {
    return Call("EnumDisplayModes");
  }
  HRESULT EnumSurfaces(DWORD, DDSURFACEDESC*, LPVOID, LPDDENUMSURFACESCALLBACK) override {
    return Call("EnumSurfaces");
  }
  HRESULT GetDisplayMode(DDSURFACEDESC*) override { return Call("GetDisplayMode"); }
  HRESULT GetGDISurface(IDirectDrawSurface**) override { return Call("GetGDISurface"); }
  HRESULT SetDisplayMode(DWORD, DWORD, DWORD) override { return Call("SetDisplayMode"); }
  HRESULT CreateSurface(DDSURFACEDESC2* lpDDSurfaceDesc2, IDirectDrawSurface4** lplpDDSurface,
                        IUnknown* pUnkOuter) override;
  HRESULT DuplicateSurface(IDirectDrawSurface4*, IDirectDrawSurface4**) override {
    return Call("DuplicateSurface");
  }
  HRESULT EnumDisplayModes(DWORD, DDSURFACEDESC2*, LPVOID, LPDDENUMMODESCALLBACK2) override {
    return Call("EnumDisplayModes");
  }
  HRESULT EnumSurfaces(DWORD, DDSURFACEDESC2*, LPVOID, LPDDENUMSURFACESCALLBACK2) override {
    return Call("EnumSurfaces");
  }
  HRESULT GetDisplayMode(DDSURFACEDESC2*) override { return Call("GetDisplayMode"); }
  HRESULT GetGDISurface(IDirectDrawSurface4**) override { return Call("GetGDISurface"); }
  HRESULT SetDisplayMode(DWORD, DWORD, DWORD, DWORD, DWORD) override {
    return Call("SetDisplayMode");
  }
  HRESULT GetAvailableVidMem(DDSCAPS2*, DWORD*, DWORD*) override {
    return Call("GetAvailableVidMem");
  }
  HRESULT GetSurfaceFromDC(HDC, IDirectDrawSurface4**) override { return Call("GetSurfaceFromDC"); }
  HRESULT RestoreAllSurfaces() override { return Call("RestoreAllSurfaces"); }
  HRESULT TestCooperativeLevel() override { return Call("TestCooperativeLevel"); }
  HRESULT GetDeviceIdentifier(DDDEVICEIDENTIFIER*, DWORD) override {
    return Call("GetDeviceIdentifier");
  }

 private:
  friend ComObject;
  ~FakeDirectDraw();
  HRESULT Call(const std::string& method) { return Recorder().Call("dd", method); }
};

// The fakes behind the binding's entry points. Install() starts the recorder afresh and points
// DirectDrawCreate and DirectDrawCreateClipper at stand-ins that make (and keep) a FakeDirectDraw
// and FakeClippers; Uninstall() restores the entries and drops the fakes.
struct FakeDDraw {
  static FakeDDraw& Install();
  static void Uninstall();
  static FakeDDraw& Get();

  DWORD driverCaps = 0;  // given to each FakeDirectDraw made
  DDPIXELFORMAT surfaceFormat = FakeDirectDraw::XRGB32Format();  // likewise
  FakeDirectDraw* dd = nullptr;        // the last one made, kept with a reference
  std::vector<FakeClipper*> clippers;  // each kept with a reference
};

#endif
