// Controls: the base of windows and of the widgets placed on them.
#ifndef PLATFORM_VCL_CONTROLS_H
#define PLATFORM_VCL_CONTROLS_H

#include <string>

#include "platform/vcl/Graphics.h"

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class TWinControl;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* parent);

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetLeft(int v);
  void SetTop(int v);
  void SetWidth(int v);
  void SetHeight(int v);
  virtual void SetBounds(int left, int top, int width, int height);
  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign a);

  bool Visible() const;
  void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const;
  void SetEnabled(bool v);
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& c);
  TFont* Font() { return &FFont; }

  TNotifyEvent OnClick;

  struct Impl;  // the Qt side (platform/vcl only)
  Impl* GetImpl() const { return FImpl.get(); }

 protected:
  TControl(TComponent* AOwner, std::unique_ptr<Impl> impl);
  virtual void CaptionChanged() {}
  std::unique_ptr<Impl> FImpl;

 private:
  TWinControl* FParent = nullptr;
  TAlign FAlign = TAlign::alNone;
  std::string FCaption;
  TFont FFont;
};

class TWinControl : public TControl {
 public:
  using TControl::TControl;
  HWND Handle() const;
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientWidth(int v);
  void SetClientHeight(int v);
  // Marks the whole client area for repainting; several calls before the next paint give one.
  void Invalidate();
  void Repaint();  // paints now
};

#endif
