// Module DDrawWrap: DirectDraw for a windowed program. The one DirectDraw object (TDDraw,
// DDrawObj) with its registry of surfaces, the interface DDraw4 every call goes through, the
// result check DDCheck with its exception DDrawException, surfaces (TDDSurface) and the canvas
// that draws on them (TDDCanvas).
//
// Module end: FinalizeDDrawWrapModule once at program end, before FinalizeDDrawModule (DDraw.h).
// Errors found where no exception may leave (destructors) go to Application->HandleException;
// see ReportDDrawError.
#ifndef DISPLAY_DDRAWWRAP_H
#define DISPLAY_DDRAWWRAP_H

#include <memory>
#include <string>
#include <vector>

#include "display/DDraw.h"
#include "platform/com/Com.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"

class DDrawException : public Exception {
 public:
  using Exception::Exception;
};

class TDDSurface;
class TDDCanvas;

class TDDraw : public TComponent {
 public:
  explicit TDDraw(TComponent* AOwner);
  // Destroys every registered surface, the last registered first, then releases DDrawClipper
  // and DDraw4.
  ~TDDraw() override;

  // The application's idle handler (installed by InitDDraw on request): reports a surface left
  // locked.
  void IdleCheck(TObject* Sender, bool& Done);

  // Every live TDDSurface in order of creation, whoever owns it.
  std::vector<TDDSurface*> FSurfaces;
};

extern TDDraw* DDrawObj;
extern ComPtr<IDirectDraw4> DDraw4;  // null while DirectDraw is not set up
extern ComPtr<IDirectDrawClipper> DDrawClipper;
extern bool ShadowMode;
extern bool IdleCheckInstalled;
extern int CheckDepth;
extern bool TearingDown;

// A canvas in shadow mode copies a video-memory surface through a system-memory one.
constexpr bool ShadowViaSysMem = true;

// Throws DDrawException on failure. guid null: the default display driver.
void InitDDraw(GUID* guid, DWORD coopFlags, HWND window, bool shadowMode, bool installIdleCheck);
void FreeDDraw();
// Returns for a success code; otherwise gives back device contexts and locked bits of every
// surface and throws DDrawException "<step>: <result text>".
void DDCheck(const std::string& step, HRESULT result);
// DDCheck with result -1: the exception carries the message alone.
void DDError(const std::string& message);
void FinalizeDDrawWrapModule();

// For code that must not throw (destructors): raises `message` through DDError and hands the
// exception to Application->HandleException(sender) (the application's OnException, or its
// message box). Nothing is reported while the DirectDraw object is being torn down.
void ReportDDrawError(TObject* sender, const std::string& message);

class TDDSurface : public TComponent {
 public:
  explicit TDDSurface(TComponent* AOwner);
  ~TDDSurface() override;

  // Creates the DirectDraw surface from FDesc and reads back what was made into FDesc.
  void CreateSurface();
  // Clips a primary surface to a window (0: no window).
  void SetClipWnd(HWND window);
  // Copy the whole of `source` with its top-left corner at (x, y); the blit's result.
  HRESULT Draw(int x, int y, TDDSurface* source);
  // The same, drawing only what falls inside this surface.
  HRESULT DrawClipped(int x, int y, TDDSurface* source);
  // Ends a lock of the bits (in ShadowMode, writing the copy back when asked to).
  void UnlockBits(bool writeBack);

  DWORD FBitsSize = 0;
  std::unique_ptr<BYTE[]> FShadowBits;  // ShadowMode: the copy handed out while locked
  TDDCanvas* FCanvas = nullptr;         // owned
  HWND FClipWnd = nullptr;
  bool FLocked = false;
  ComPtr<IDirectDrawSurface4> FSurface;
  DDSURFACEDESC2 FDesc{};
  DWORD FBltFlags = 0;
  DDBLTFX FBltFX{};

 private:
  HRESULT Blit(RECT dest, TDDSurface* source, RECT* sourceRect);
  void CheckDrawable(TDDSurface* source) const;
};

// Creates a primary surface owned by DDrawObj, clipped to `window`.
TDDSurface* CreatePrimarySurface(HWND window);

class TDDCanvas : public TCanvas {
 public:
  explicit TDDCanvas(TDDSurface* surface);
  ~TDDCanvas() override;

  // Gives the device context back; call it when a batch of drawing is done.
  void ReleaseDC();

  TDDSurface* FOwnerSurface;   // not owned
  HDC FDC = nullptr;           // held from CreateHandle to ReleaseDC
  TBitmap* FBitmap = nullptr;  // ShadowMode: what the canvas draws on; owned

 protected:
  void CreateHandle() override;
};

#endif
