#include "platform/ddraw/Clipper.h"

#include "platform/ddraw/Runtime.h"
#include "platform/vcl/WindowImage.h"

namespace ddraw {

Clipper* Clipper::Create() {
  return new Clipper();
}

Clipper* Clipper::From(IDirectDrawClipper* clipper) {
  if (!clipper) return nullptr;
  void* self = nullptr;
  if (FAILED(clipper->QueryInterface(IID_RuntimeObject, &self))) return nullptr;
  auto* c = static_cast<Clipper*>(self);
  c->Release();  // the caller holds a reference of its own
  return c;
}

HRESULT Clipper::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDirectDrawClipper)
    *ppvObject = static_cast<IDirectDrawClipper*>(this);
  else if (riid == IID_RuntimeObject)
    *ppvObject = this;
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG Clipper::AddRef() {
  return ++refs_;
}

ULONG Clipper::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT Clipper::SetHWnd(DWORD dwFlags, HWND hWnd) {
  if (dwFlags != 0) return DDERR_INVALIDPARAMS;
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
