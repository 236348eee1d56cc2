/*
 * Implements the clipper as little more than a holder for one window handle: SetHWnd checks and
 * stores it, Window returns it, and the other clipper methods answer DDERR_UNSUPPORTED.
 */
#include "platform/ddraw/Clipper.h"

#include "platform/ddraw/Runtime.h"
#include "platform/win32/WindowServices.h"

namespace ddraw {

Clipper* Clipper::Create() {
  return new Clipper();
}

Clipper* Clipper::From(IDirectDrawClipper* clipper) {
  if (!clipper) return nullptr;
  void* self = nullptr;
  if (FAILED(clipper->QueryInterface(IID_RuntimeObject, &self))) return nullptr;
  // The cast is exact because QueryMore gives out its own Clipper pointer as void*, with no base
  // conversion between.
  auto* c = static_cast<Clipper*>(self);
  c->Release();  // the caller holds a reference of its own
  return c;
}

void* Clipper::QueryMore(REFIID riid) {
  return riid == IID_RuntimeObject ? this : nullptr;
}

HRESULT Clipper::SetHWnd(DWORD dwFlags, HWND hWnd) {
  if (dwFlags != 0) return DDERR_INVALIDPARAMS;
  // Null skips the handle check and so detaches the window. When a handle is rejected, window_
  // keeps its previous value.
  if (hWnd && !IsWindowHandle(hWnd)) return DDERR_INVALIDPARAMS;
  window_ = hWnd;
  return DD_OK;
}

HRESULT Clipper::GetClipList(RECT*, RGNDATA*, DWORD*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Clipper::GetHWnd(HWND*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Clipper::Initialize(IDirectDraw*, DWORD) {
  return DDERR_UNSUPPORTED;
}
HRESULT Clipper::IsClipListChanged(BOOL*) {
  return DDERR_UNSUPPORTED;
}
HRESULT Clipper::SetClipList(RGNDATA*, DWORD) {
  return DDERR_UNSUPPORTED;
}

}  // namespace ddraw
