// Forms and the application object.
#ifndef PLATFORM_VCL_FORMS_H
#define PLATFORM_VCL_FORMS_H

#include <string>

#include "platform/vcl/AppObject.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Menus.h"

struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};
struct TWMEraseBkgnd {
  UINT Msg;
  HDC DC;
  LPARAM Unused;
  LRESULT Result;
};

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

// A top-level window. It keeps an image of its client area: the canvas and the DirectDraw
// primary surface draw into it, and the window shows it.
//
// Painting: Invalidate (coalesced) or an expose leads to one paint pass: WM_ERASEBKGND (the
// virtual WMEraseBkgnd; the default fills the client image with Color and answers 1), then
// OnPaint, then the image is shown. Everything the handlers throw goes to
// Application->HandleException.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  void AfterConstruction() override;  // fires OnCreate
  void BeforeDestruction() override;  // fires OnDestroy

  TCanvas* Canvas();  // draws into the client image
  TMainMenu* Menu() const { return FMenu; }
  void SetMenu(TMainMenu* menu);
  TColor Color() const { return FColor; }
  void SetColor(TColor c);
  void Close();         // OnClose decides; the main form's close ends the application
  bool Active() const;  // has the focus

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnPaint;
  TNotifyEvent OnResize;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TCloseEvent OnClose;

 protected:
  virtual void WMEraseBkgnd(TWMEraseBkgnd& Message);

 private:
  struct FormImpl;  // the window, its menu bar and its client image (Forms.cpp)
  FormImpl* Form() const;
  TMainMenu* FMenu = nullptr;
  TColor FColor = clBtnFace;
  std::unique_ptr<TCanvas> FCanvas;
};

#endif
