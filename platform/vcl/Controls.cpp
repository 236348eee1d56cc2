// Controls on Qt widgets: bounds, visibility, captions, fonts, parents and alignment.
#include "platform/vcl/Controls.h"

#include <algorithm>

#include "platform/vcl/ControlImpl.h"
#include "platform/vcl/VclQt.h"

// Puts each control on a Qt widget. A TControl keeps the framework's state (parent, align,
// caption, font) and passes geometry, visibility and painting to its Impl, which is registered as
// a window so that a handle leads back to the control. Parents hold their children as plain
// pointers in Impl::children; SetParent and the destructor keep that list and FParent in step.
// Changes that affect the room in a parent end in AlignChildren, which sets the children's bounds
// and so works its way down the tree.
TControl::Impl* ImplOfHandle(HWND hWnd) {
  return dynamic_cast<TControl::Impl*>(WindowFromHandle(hWnd));
}

// Searches the registered windows, so the cost grows with their number. Windows that are not
// controls fail the cast and are passed over.
HWND HandleOfWidget(const QWidget* widget) {
  if (!widget) return nullptr;
  return FindWindowWhere([widget](const Win32Window& w) {
    auto* impl = dynamic_cast<const TControl::Impl*>(&w);
    return impl && impl->widget == widget;
  });
}

// ---- The Qt side ---------------------------------------------------------------------------

TControl::Impl::Impl(TControl* c, QWidget* w) : control(c), widget(w) {
  RegisterWindow(this);
}

TControl::Impl::~Impl() {
  // Unregistered first, so that no lookup by handle or widget finds this window while its widget
  // is being deleted.
  UnregisterWindow(this);
  delete widget.data();  // null when a parent window has already taken it
}

bool TControl::Impl::ClientOrigin(QPoint& origin) const {
  QWidget* client = ClientWidget();
  if (!client) return false;
  origin = client->mapToGlobal(QPoint(0, 0));
  return true;
}

QRect TControl::Impl::Bounds() const {
  return widget ? widget->geometry() : QRect();
}

void TControl::Impl::SetBounds(const QRect& r) {
  if (!widget) return;
  // Negative sizes become 0, which AlignChildren relies on when the children need more room than
  // there is.
  widget->setGeometry(QRect(r.topLeft(), QSize(std::max(0, r.width()), std::max(0, r.height()))));
  AlignChildren();
}

QSize TControl::Impl::ClientSize() const {
  return widget ? widget->size() : QSize();
}

// A plain control has no frame, so its client size is its outer size and only the position has to
// be kept. Forms override this.
void TControl::Impl::SetClientSize(const QSize& s) {
  QRect b = Bounds();
  SetBounds(QRect(b.topLeft(), s));
}

void TControl::Impl::SetVisible(bool v) {
  // Recorded even when the widget cannot be shown yet; TControl::SetParent applies it once there
  // is a parent.
  visible = v;
  // A control without a parent would be a window of its own: it shows only once placed.
  if (widget && widget->parentWidget()) widget->setVisible(v);
}

void TControl::Impl::FontChanged() {
  if (widget) widget->setFont(ToQFont(*control->Font()));
}

void TControl::Impl::Invalidate() {
  if (widget) widget->update();
}

void TControl::Impl::Repaint() {
  if (widget) widget->repaint();
}

void TControl::Impl::AlignChildren() {
  // The framework's order: top and bottom take full rows, left and right the rest of the
  // height, the client control what is left.
  QSize cs = ClientSize();
  // Example: in a 200 x 100 client area, a top control 20 high, a bottom one 10 high and a left
  // one 50 wide leave the client control 150 x 70 at (50, 20).
  QRect rest(0, 0, cs.width(), cs.height());
  auto place = [&](TAlign which) {
    for (TControl* c : children) {
      // A hidden control takes no room. Controls with the same Align are placed in insertion
      // order, the first one nearest the edge.
      if (c->Align() != which || !c->GetImpl()->visible) continue;
      TControl::Impl* ci = c->GetImpl();
      QRect b = ci->Bounds();
      QRect r;
      switch (which) {
        case TAlign::alTop:
          r = QRect(rest.left(), rest.top(), rest.width(), b.height());
          rest.setTop(rest.top() + b.height());
          break;
        case TAlign::alBottom:
          // QRect::bottom() is top + height - 1, hence the + 1. With 100 rows bottom() is 99, and
          // a control 10 high starts at 90, leaving 89 as the new bottom.
          r = QRect(rest.left(), rest.bottom() + 1 - b.height(), rest.width(), b.height());
          rest.setBottom(rest.bottom() - b.height());
          break;
        case TAlign::alLeft:
          r = QRect(rest.left(), rest.top(), b.width(), rest.height());
          rest.setLeft(rest.left() + b.width());
          break;
        case TAlign::alRight:
          r = QRect(rest.right() + 1 - b.width(), rest.top(), b.width(), rest.height());
          rest.setRight(rest.right() - b.width());
          break;
        default:
          // The client control does not reduce the rest, so several of them lie on top of each
          // other.
          r = rest;
          break;
      }
      // The Impl's SetBounds, not the control's: that one would call this parent's AlignChildren
      // again, without end.
      ci->SetBounds(r);
    }
  };
  place(TAlign::alTop);
  place(TAlign::alBottom);
  place(TAlign::alLeft);
  place(TAlign::alRight);
  place(TAlign::alClient);
}

// ---- TControl ------------------------------------------------------------------------------

TControl::TControl(TComponent* AOwner) : TControl(AOwner, nullptr) {}

TControl::TControl(TComponent* AOwner, std::unique_ptr<Impl> impl)
    : TComponent(AOwner), FImpl(std::move(impl)) {
  if (!FImpl) FImpl = std::make_unique<Impl>(this, new QWidget);
  FFont.OnChange = [this] {
    if (FImpl) FImpl->FontChanged();
  };
  // Done here and not by the Impl itself, whose constructor runs before FFont exists.
  FImpl->FontChanged();
}

// The loop ends only because each freed child takes itself off the list in its own destructor,
// through FParent->FImpl, so FImpl has to live until the list is empty. Children are deleted by
// Free and must therefore have been created with new.
TControl::~TControl() {
  FFont.OnChange = nullptr;
  // The controls placed on this one go with it, as the framework frees them; each leaves the
  // list as it goes.
  while (!FImpl->children.empty()) FImpl->children.back()->Free();
  if (FParent) {
    auto& siblings = FParent->FImpl->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    FParent = nullptr;
  }
  FImpl.reset();
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  if (FParent) {
    auto& siblings = FParent->FImpl->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    TWinControl* old = FParent;
    FParent = nullptr;
    // The remaining controls close the gap; this one has already left the list.
    old->FImpl->AlignChildren();
  }
  FParent = parent;
  if (!FImpl->widget) return;
  if (parent) {
    parent->FImpl->children.push_back(this);
    // Qt moves a widget to (0, 0) and hides it when its parent changes, so the geometry is saved
    // before and set again after, and the visibility is applied anew.
    QRect b = FImpl->widget->geometry();
    FImpl->widget->setParent(parent->FImpl->ClientWidget());
    FImpl->widget->setGeometry(b);
    FImpl->widget->setVisible(FImpl->visible);
    parent->FImpl->AlignChildren();
  } else {
    // Hidden first, since a widget without a parent is a window of its own. The Impl's visible
    // flag stays, so a later parent shows the control again.
    FImpl->widget->hide();
    FImpl->widget->setParent(nullptr);
  }
}

int TControl::Left() const {
  return FImpl->Bounds().x();
}
int TControl::Top() const {
  return FImpl->Bounds().y();
}
int TControl::Width() const {
  return FImpl->Bounds().width();
}
int TControl::Height() const {
  return FImpl->Bounds().height();
}
// The four setters go through the virtual SetBounds with the other three values as they are now,
// so an override sees these changes too.
void TControl::SetLeft(int v) {
  SetBounds(v, Top(), Width(), Height());
}
void TControl::SetTop(int v) {
  SetBounds(Left(), v, Width(), Height());
}
void TControl::SetWidth(int v) {
  SetBounds(Left(), Top(), v, Height());
}
void TControl::SetHeight(int v) {
  SetBounds(Left(), Top(), Width(), v);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  FImpl->SetBounds(QRect(left, top, width, height));
  // The parent has the last word on an aligned control: one with alTop keeps the height given
  // here, but its left, top and width are set again.
  if (FParent && FAlign != TAlign::alNone) FParent->FImpl->AlignChildren();
}

void TControl::SetAlign(TAlign a) {
  if (FAlign == a) return;
  FAlign = a;
  // Needed for alNone as well: the control keeps its bounds, but the others take over its room.
  if (FParent) FParent->FImpl->AlignChildren();
}

bool TControl::Visible() const {
  return FImpl->visible;
}

void TControl::SetVisible(bool v) {
  if (FImpl->visible == v) return;
  FImpl->SetVisible(v);
  if (FParent && FAlign != TAlign::alNone) FParent->FImpl->AlignChildren();
}

bool TControl::Enabled() const {
  // Qt's effective state: false also while a parent widget is disabled.
  return FImpl->widget && FImpl->widget->isEnabled();
}

void TControl::SetEnabled(bool v) {
  if (FImpl->widget) FImpl->widget->setEnabled(v);
}

void TControl::SetCaption(const std::string& c) {
  if (FCaption == c) return;
  // Stored before the two calls, so that both the Qt side and an overriding control find the new
  // text in Caption().
  FCaption = c;
  FImpl->CaptionChanged(c);
  CaptionChanged();
}

// ---- TWinControl ---------------------------------------------------------------------------

HWND TWinControl::Handle() const {
  return HandleOfWindow(FImpl.get());
}
int TWinControl::ClientWidth() const {
  return FImpl->ClientSize().width();
}
int TWinControl::ClientHeight() const {
  return FImpl->ClientSize().height();
}

void TWinControl::SetClientWidth(int v) {
  FImpl->SetClientSize(QSize(std::max(0, v), ClientHeight()));
}

void TWinControl::SetClientHeight(int v) {
  FImpl->SetClientSize(QSize(ClientWidth(), std::max(0, v)));
}

void TWinControl::Invalidate() {
  FImpl->Invalidate();
}
void TWinControl::Repaint() {
  FImpl->Repaint();
}
