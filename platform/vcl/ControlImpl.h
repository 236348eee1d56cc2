// Inside platform/vcl only: the Qt side of a control. Every control has one widget; forms have a
// top-level window with a menu bar and a client area, other controls sit in their parent's
// client area.
#ifndef PLATFORM_VCL_CONTROLIMPL_H
#define PLATFORM_VCL_CONTROLIMPL_H

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/win32/WindowRegistry.h"

// Registered with the window services as the window behind the control's handle.
struct TControl::Impl : Win32Window {
  Impl(TControl* control, QWidget* widget);
  ~Impl() override;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  TControl* control;
  QPointer<QWidget> widget;         // owned; Qt may have taken it with a parent that went first
  bool visible = true;              // the control's own Visible, whatever its parent shows
  std::vector<TControl*> children;  // the controls whose Parent this is, in insertion order

  // Where child controls go and what client coordinates are relative to.
  virtual QWidget* ClientWidget() const { return widget; }
  // Left, Top, Width, Height as the framework counts them.
  virtual QRect Bounds() const;
  virtual void SetBounds(const QRect& r);
  virtual QSize ClientSize() const;
  virtual void SetClientSize(const QSize& s);
  virtual void SetVisible(bool v);
  virtual void CaptionChanged(const std::string& caption) {}
  virtual void FontChanged();
  virtual void Invalidate();
  virtual void Repaint();
  // Forms also give the client image (ClientImage, ImageUpdated of Win32Window).
  bool ClientOrigin(QPoint& origin) const override;

  // Places the children with an Align other than alNone inside the client area.
  void AlignChildren();
};

// The live controls by window handle, and the handle of a live control's widget (null if none).
TControl::Impl* ImplOfHandle(HWND hWnd);
HWND HandleOfWidget(const QWidget* widget);

#endif
