// Forms on a top-level QWidget: a menu bar at the top, below it the client area, which shows
// the client image that the canvas and the DirectDraw primary surface draw into.
#include "platform/vcl/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <algorithm>

#include "platform/vcl/ControlImpl.h"
#include "platform/vcl/VclQt.h"
#include "platform/win32/GdiImage.h"

namespace {

constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 240;

class FormWindow : public QWidget {
 public:
  std::function<void(QSize)> onResize;
  std::function<void()> onClose;

 protected:
  void resizeEvent(QResizeEvent* e) override {
    if (onResize) onResize(e->size());
  }
  void closeEvent(QCloseEvent* e) override {
    // The form decides (OnClose), and hides itself or ends the application.
    e->ignore();
    if (onClose) onClose();
  }
};

class ClientArea : public QWidget {
 public:
  explicit ClientArea(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
  }
  std::function<void(QPaintEvent*)> onPaint;

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (onPaint) onPaint(e);
  }
};

class TFormCanvas : public TCanvas {
 public:
  explicit TFormCanvas(HDC dc) : FDC(dc) {}

 protected:
  void CreateHandle() override { SetHandle(FDC); }

 private:
  HDC FDC;
};

}  // namespace

struct TForm::FormImpl : TControl::Impl {
  explicit FormImpl(TForm* f);
  ~FormImpl() override;

  TForm* form;
  FormWindow* window;
  ClientArea* client;
  QPointer<QMenuBar> bar;
  QMetaObject::Connection barGone;
  QImage image;  // the client area's picture, Format_RGB32, client size
  HDC dc = nullptr;
  QSize clientSize{0, 0};
  bool ready = false;      // the form is constructed and not yet being destroyed: events fire
  bool needsPass = false;  // Invalidate asked for a paint pass
  bool inPass = false;
  QRegion imageOnly;  // shown again without a paint pass (WindowImageUpdated)
  bool inLayout = false;
  bool layoutAgain = false;
  QSize pendingInner;
  // Outer bounds set before the window was shown, when its frame was not known yet.
  QRect boundsBeforeShow;
  bool boundsBeforeShowPending = false;

  QWidget* ClientWidget() const override { return client; }
  QRect Bounds() const override { return window->frameGeometry(); }
  void SetBounds(const QRect& r) override;
  QSize ClientSize() const override { return clientSize; }
  void SetClientSize(const QSize& s) override;
  void SetVisible(bool v) override;
  void CaptionChanged(const std::string& c) override { window->setWindowTitle(ToQString(c)); }
  void Invalidate() override;
  void Repaint() override;
  QImage* ClientImage() override;
  void ImageUpdated(const QRect& r) override;

  QMargins FrameMargins() const;
  int BarHeight(int width) const;
  void Layout() { Layout(window->size()); }
  void Layout(QSize inner);
  void Paint(QPaintEvent* e);
  TColor Background() const { return ready ? form->FColor : clBtnFace; }
};

TForm::FormImpl::FormImpl(TForm* f)
    : TControl::Impl(f, new FormWindow), form(f), window(static_cast<FormWindow*>(widget.data())) {
  visible = false;
  client = new ClientArea(window);
  dc = CreateImageDC(&image, [this](const QRect& r) { ImageUpdated(r); });
  window->onResize = [this](QSize s) { Layout(s); };
  window->onClose = [this] {
    if (ready) form->Close();
  };
  client->onPaint = [this](QPaintEvent* e) { Paint(e); };
  window->resize(kDefaultWidth, kDefaultHeight);
  Layout(QSize(kDefaultWidth, kDefaultHeight));
}

TForm::FormImpl::~FormImpl() {
  ready = false;
  window->onResize = nullptr;
  window->onClose = nullptr;
  client->onPaint = nullptr;
  if (bar) {
    // The bar belongs to its menu, which may outlive the form.
    SetMenuBarLayoutHook(bar, nullptr);
    QObject::disconnect(barGone);
    bar->hide();
    bar->setParent(nullptr);
  }
  DeleteImageDC(dc);
}

QMargins TForm::FormImpl::FrameMargins() const {
  QRect g = window->geometry();
  QRect f = window->frameGeometry();
  return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(),
                  f.bottom() - g.bottom());
}

int TForm::FormImpl::BarHeight(int width) const {
  if (!bar || bar->parentWidget() != window) return 0;
  int h = bar->heightForWidth(width);
  return h > 0 ? h : bar->sizeHint().height();
}

void TForm::FormImpl::SetBounds(const QRect& r) {
  boundsBeforeShowPending = !window->isVisible();
  boundsBeforeShow = r;
  QMargins m = FrameMargins();
  QSize inner(std::max(0, r.width() - m.left() - m.right()),
              std::max(0, r.height() - m.top() - m.bottom()));
  window->move(r.topLeft());
  window->resize(inner);
  Layout(inner);
}

void TForm::FormImpl::SetClientSize(const QSize& s) {
  boundsBeforeShowPending = false;
  QSize inner(s.width(), s.height() + BarHeight(s.width()));
  window->resize(inner);
  Layout(inner);
}

void TForm::FormImpl::Layout(QSize inner) {
  // Handlers run from here (OnResize) may resize the window again: that layout follows this one.
  pendingInner = inner;
  if (inLayout) {
    layoutAgain = true;
    return;
  }
  inLayout = true;
  do {
    layoutAgain = false;
    int w = std::max(0, pendingInner.width());
    int h = std::max(0, pendingInner.height());
    int barHeight = BarHeight(w);
    if (bar && barHeight > 0) bar->setGeometry(0, 0, w, barHeight);
    QSize cs(w, std::max(0, h - barHeight));
    client->setGeometry(0, barHeight, cs.width(), cs.height());
    if (cs != clientSize) {
      clientSize = cs;
      EndImageDCPainter(dc);
      image = cs.isEmpty() ? QImage() : QImage(cs, QImage::Format_RGB32);
      if (!image.isNull()) image.fill(ToQColor(Background()));
      AlignChildren();
      needsPass = true;
      client->update();
      if (ready) {
        DispatchEvent(form, [this] {
          if (form->OnResize) form->OnResize(form);
        });
      }
    }
  } while (layoutAgain);
  inLayout = false;
}

void TForm::FormImpl::SetVisible(bool v) {
  visible = v;
  // OnShow and OnHide run while Visible already tells the new state and the window has not
  // changed yet, as the framework orders them.
  if (v) {
    if (ready) {
      DispatchEvent(form, [this] {
        if (form->OnShow) form->OnShow(form);
      });
    }
    if (visible) {
      window->show();
      // A form that is shown becomes the active window, as on Windows. Without a window manager
      // (a bare X server) nothing else would give it the focus, and the application would never
      // become active.
      window->activateWindow();
      // The outer bounds hold also when the frame became known only now.
      if (boundsBeforeShowPending) {
        boundsBeforeShowPending = false;
        if (window->frameGeometry() != boundsBeforeShow) SetBounds(boundsBeforeShow);
      }
    }
  } else {
    if (ready) {
      DispatchEvent(form, [this] {
        if (form->OnHide) form->OnHide(form);
      });
    }
    if (!visible) window->hide();
  }
}

void TForm::FormImpl::Invalidate() {
  needsPass = true;
  client->update();
}

void TForm::FormImpl::Repaint() {
  if (inPass) return;  // a paint pass is running; its image is shown at its end
  needsPass = true;
  client->repaint();
}

QImage* TForm::FormImpl::ClientImage() {
  EndImageDCPainter(dc);  // the caller writes the bits directly
  return &image;
}

void TForm::FormImpl::ImageUpdated(const QRect& r) {
  if (inPass) return;
  QRect clipped = r.intersected(QRect(QPoint(0, 0), clientSize));
  if (clipped.isEmpty()) return;
  imageOnly += clipped;
  client->update(clipped);
}

void TForm::FormImpl::Paint(QPaintEvent* e) {
  // A pass was asked for (Invalidate), or Qt exposes more than the image updates cover.
  bool pass = needsPass || !(e->region() - imageOnly).isEmpty();
  needsPass = false;
  imageOnly = QRegion();
  if (pass && ready) {
    inPass = true;
    TWMEraseBkgnd message{WM_ERASEBKGND, dc, 0, 0};
    DispatchEvent(form, [this, &message] { form->WMEraseBkgnd(message); });
    DispatchEvent(form, [this] {
      if (form->OnPaint) form->OnPaint(form);
    });
    inPass = false;
  }
  EndImageDCPainter(dc);
  QPainter p(client);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  if (!image.isNull()) p.drawImage(0, 0, image);
  QRegion rest = QRegion(client->rect()) - QRegion(image.rect());
  for (const QRect& r : rest) p.fillRect(r, ToQColor(Background()));
}

// ---- TForm ---------------------------------------------------------------------------------

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner, std::make_unique<FormImpl>(this)) {
  FCanvas = std::make_unique<TFormCanvas>(Form()->dc);
  Form()->ready = true;
}

TForm::~TForm() {
  FormImpl* f = Form();
  f->ready = false;  // no handler runs on a form that is going
  FCanvas.reset();
}

TForm::FormImpl* TForm::Form() const {
  return static_cast<FormImpl*>(GetImpl());
}

void TForm::AfterConstruction() {
  TWinControl::AfterConstruction();
  DispatchEvent(this, [this] {
    if (OnCreate) OnCreate(this);
  });
}

void TForm::BeforeDestruction() {
  TWinControl::BeforeDestruction();
  DispatchEvent(this, [this] {
    if (OnDestroy) OnDestroy(this);
  });
}

TCanvas* TForm::Canvas() {
  return FCanvas.get();
}

void TForm::SetMenu(TMainMenu* menu) {
  if (FMenu == menu) return;
  FormImpl* f = Form();
  if (f->bar) {
    SetMenuShortcutsApplicationWide(FMenu, false);
    SetMenuBarLayoutHook(f->bar, nullptr);
    QObject::disconnect(f->barGone);
    f->bar->hide();
    f->bar->setParent(nullptr);
    f->bar = nullptr;
  }
  FMenu = menu;
  SetMenuShortcutsApplicationWide(menu, Application && Application->MainForm() == this);
  if (QMenuBar* bar = MenuBarOf(menu)) {
    bar->setParent(f->window);
    bar->show();
    f->bar = bar;
    SetMenuBarLayoutHook(bar, [f] { f->Layout(); });
    // A menu freed while it is shown leaves the form without one.
    f->barGone = QObject::connect(bar, &QObject::destroyed, f->window, [this, f] {
      FMenu = nullptr;
      QMetaObject::invokeMethod(
          f->window, [f] { f->Layout(); }, Qt::QueuedConnection);
    });
  }
  // Windows keeps the outer size: the client area gives the bar its room.
  f->Layout();
}

void TForm::SetColor(TColor c) {
  if (FColor == c) return;
  FColor = c;
  Invalidate();
}

void TForm::Close() {
  TCloseAction action = TCloseAction::caHide;
  bool decided = false;
  DispatchEvent(this, [&] {
    if (OnClose) OnClose(this, action);
    decided = true;
  });
  if (!decided || action == TCloseAction::caNone) return;  // a failing OnClose keeps it open
  if (Application && Application->MainForm() == this) {
    Application->Terminate();
    return;
  }
  switch (action) {
    case TCloseAction::caHide:
      Hide();
      break;
    case TCloseAction::caMinimize:
      Form()->window->showMinimized();
      break;
    case TCloseAction::caFree: {
      // Freed from the loop, not from inside the handler that asked for it.
      QPointer<QWidget> alive(Form()->window);
      QMetaObject::invokeMethod(
          qApp,
          [this, alive] {
            if (alive) Free();
          },
          Qt::QueuedConnection);
      break;
    }
    default:
      break;
  }
}

bool TForm::Active() const {
  return Form()->window->isActiveWindow();
}

void TForm::WMEraseBkgnd(TWMEraseBkgnd& Message) {
  if (QImage* image = ImageOfDC(Message.DC)) {
    EndImageDCPainter(Message.DC);
    if (!image->isNull()) image->fill(ToQColor(FColor));
  }
  Message.Result = 1;
}
