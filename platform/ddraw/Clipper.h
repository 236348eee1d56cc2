// The clipper: a window that blits into the primary surface are clipped to and drawn into.
#ifndef PLATFORM_DDRAW_CLIPPER_H
#define PLATFORM_DDRAW_CLIPPER_H

#include <atomic>

#include "platform/ddraw/DDrawApi.h"

namespace ddraw {

class Clipper final : public IDirectDrawClipper {
 public:
  static Clipper* Create();  // one reference

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetClipList(RECT* lpRect, RGNDATA* lpClipList, DWORD* lpdwSize) override;
  HRESULT GetHWnd(HWND* lphWnd) override;
  HRESULT Initialize(IDirectDraw* lpDD, DWORD dwFlags) override;
  HRESULT IsClipListChanged(BOOL* lpbChanged) override;
  HRESULT SetClipList(RGNDATA* lpClipList, DWORD dwFlags) override;
  HRESULT SetHWnd(DWORD dwFlags, HWND hWnd) override;

  HWND Window() const { return window_; }
  // The runtime's own object behind an interface pointer (null for anyone else's).
  static Clipper* From(IDirectDrawClipper* clipper);

 private:
  Clipper() = default;
  ~Clipper() = default;
  std::atomic<ULONG> refs_{1};
  HWND window_ = nullptr;
};

}  // namespace ddraw

#endif
