// The clipper: a window that blits into the primary surface are clipped to and drawn into.
#ifndef PLATFORM_DDRAW_CLIPPER_H
#define PLATFORM_DDRAW_CLIPPER_H

#include "platform/com/ComObject.h"
#include "platform/ddraw/DDrawApi.h"

namespace ddraw {

class Clipper final
    : public ComObject<Clipper,
                       ComAnswers<IDirectDrawClipper, IID_IUnknown, IID_IDirectDrawClipper>> {
 public:
  static Clipper* Create();  // one reference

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
  friend ComObject;
  Clipper() = default;
  ~Clipper() = default;
  void* QueryMore(REFIID riid) override;
  HWND window_ = nullptr;
};

}  // namespace ddraw

#endif
