// Main menus and menu items on QMenuBar, QMenu and QAction. Each item keeps one action for
// itself; an item with sub-items is shown by its QMenu's own action, which is what Qt follows
// to decide whether the shortcuts of the sub-items are live in the active window.
#include "platform/vcl/Menus.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <algorithm>

#include "platform/vcl/AppObject.h"
#include "platform/vcl/VclQt.h"

namespace {

class MenuBar : public QMenuBar {
 public:
  std::function<void()> onLayoutChanged;

 protected:
  bool event(QEvent* e) override {
    bool result = QMenuBar::event(e);
    switch (e->type()) {
      case QEvent::ActionAdded:
      case QEvent::ActionRemoved:
      case QEvent::ActionChanged:
        if (onLayoutChanged) onLayoutChanged();
        break;
      default:
        break;
    }
    return result;
  }
};

// Qt objects that may be in the middle of delivering a signal (an item freed by its own OnClick)
// go at the next turn of the loop.
void DeleteLater(QObject* o) {
  if (o) o->deleteLater();
}

}  // namespace

QKeySequence ToQKeySequence(TShortCut shortCut) {
  int vk = shortCut & 0xFF;
  int key = 0;
  if (vk >= 'A' && vk <= 'Z') {
    key = Qt::Key_A + (vk - 'A');
  } else if (vk >= '0' && vk <= '9') {
    key = Qt::Key_0 + (vk - '0');
  } else if (vk >= VK_F1 && vk < VK_F1 + 24) {
    key = Qt::Key_F1 + (vk - VK_F1);
  } else {
    switch (vk) {
      case VK_RETURN:
        key = Qt::Key_Return;
        break;
      case VK_ESCAPE:
        key = Qt::Key_Escape;
        break;
      case 0x08:
        key = Qt::Key_Backspace;
        break;
      case 0x09:
        key = Qt::Key_Tab;
        break;
      case 0x20:
        key = Qt::Key_Space;
        break;
      case 0x21:
        key = Qt::Key_PageUp;
        break;
      case 0x22:
        key = Qt::Key_PageDown;
        break;
      case 0x23:
        key = Qt::Key_End;
        break;
      case 0x24:
        key = Qt::Key_Home;
        break;
      case 0x25:
        key = Qt::Key_Left;
        break;
      case 0x26:
        key = Qt::Key_Up;
        break;
      case 0x27:
        key = Qt::Key_Right;
        break;
      case 0x28:
        key = Qt::Key_Down;
        break;
      case 0x2D:
        key = Qt::Key_Insert;
        break;
      case 0x2E:
        key = Qt::Key_Delete;
        break;
      default:
        return QKeySequence();
    }
  }
  Qt::KeyboardModifiers mods;
  if (shortCut & scShift) mods |= Qt::ShiftModifier;
  if (shortCut & scCtrl) mods |= Qt::ControlModifier;
  if (shortCut & scAlt) mods |= Qt::AltModifier;
  return QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(key)));
}

// ---- Items -----------------------------------------------------------------------------------

struct TMenuItem::Impl {
  QPointer<QAction> action;  // the item as a command or a separator
  QPointer<QMenu> menu;      // its sub-items, made when the first one arrives
  QAction* shown = nullptr;  // the action its parent shows for it
  QAction* Presented() const {
    return menu && !menu->actions().isEmpty() ? menu->menuAction() : action.data();
  }
};

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner), FImpl(std::make_unique<Impl>()) {
  FImpl->action = new QAction();
  QObject::connect(FImpl->action, &QAction::triggered, FImpl->action, [this] {
    // Qt has toggled a checkable action already; the item decides its check mark itself.
    FImpl->action->setChecked(FChecked);
    Click();
  });
  FImpl->shown = FImpl->action;
  Changed();
}

TMenuItem::~TMenuItem() {
  if (FParent) FParent->Remove(this);
  // Sub-items go with their item, as the framework frees them.
  while (!FItems.empty()) FItems.back()->Free();
  if (FImpl->action) {
    FImpl->action->disconnect();
    FImpl->action->setMenu(static_cast<QMenu*>(nullptr));
  }
  DeleteLater(FImpl->action);
  DeleteLater(FImpl->menu);
}

void TMenuItem::SetCaption(const std::string& c) {
  if (FCaption == c) return;
  FCaption = c;
  Changed();
}
void TMenuItem::SetShortCut(TShortCut s) {
  if (FShortCut == s) return;
  FShortCut = s;
  Changed();
}
void TMenuItem::SetChecked(bool c) {
  if (FChecked != c) {
    FChecked = c;
    Changed();
  }
  if (c && FRadioItem) TurnSiblingsOff();
}
void TMenuItem::SetRadioItem(bool r) {
  if (FRadioItem == r) return;
  FRadioItem = r;
  if (FChecked && FRadioItem) TurnSiblingsOff();
  Changed();
}
void TMenuItem::SetGroupIndex(uint8_t g) {
  if (FGroupIndex == g) return;
  FGroupIndex = g;
  if (FChecked && FRadioItem) TurnSiblingsOff();
  Changed();
}
void TMenuItem::SetEnabled(bool e) {
  if (FEnabled == e) return;
  FEnabled = e;
  Changed();
}
void TMenuItem::SetVisible(bool v) {
  if (FVisible == v) return;
  FVisible = v;
  Changed();
}

void TMenuItem::TurnSiblingsOff() {
  if (!FParent) return;
  for (TMenuItem* sibling : FParent->FItems) {
    if (sibling != this && sibling->FRadioItem && sibling->FGroupIndex == FGroupIndex &&
        sibling->FChecked) {
      sibling->FChecked = false;
      sibling->Changed();
    }
  }
}

int TMenuItem::MenuIndex() const {
  if (!FParent) return -1;
  auto& siblings = FParent->FItems;
  return static_cast<int>(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
}

void TMenuItem::Add(TMenuItem* item) {
  Insert(Count(), item);
}

void TMenuItem::Insert(int index, TMenuItem* item) {
  if (!item) return;
  if (item->FParent) throw Exception("Menu inserted twice");
  if (index < 0 || index > Count()) throw Exception("Menu index out of range");
  FItems.insert(FItems.begin() + index, item);
  item->FParent = this;
  if (item->FRadioItem && item->FChecked) item->TurnSiblingsOff();
  Rebuild();
}

void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it == FItems.end()) return;
  FItems.erase(it);
  item->FParent = nullptr;
  Rebuild();
}

// Takes the item out of the menu; it is not freed (its owner does that).
void TMenuItem::Delete(int index) {
  if (index < 0 || index >= Count()) throw Exception("Menu index out of range");
  Remove(FItems[static_cast<size_t>(index)]);
}

void TMenuItem::Click() {
  if (!FEnabled) return;
  DispatchEvent(this, [this] {
    if (OnClick) OnClick(this);
  });
}

void TMenuItem::Changed() {
  auto apply = [this](QAction* a) {
    if (!a) return;
    a->setSeparator(IsLine());
    a->setText(ToQString(FCaption));
    a->setEnabled(FEnabled);
    a->setVisible(FVisible);
  };
  apply(FImpl->action);
  if (FImpl->action) {
    FImpl->action->setShortcut(ToQKeySequence(FShortCut));
    FImpl->action->setCheckable(FChecked || FRadioItem);
    FImpl->action->setChecked(FChecked);
  }
  if (FImpl->menu) {
    FImpl->menu->setTitle(ToQString(FCaption));
    apply(FImpl->menu->menuAction());
  }
  if (TMainMenu* m = Menu()) m->Changed();
}

void TMenuItem::Rebuild() {
  auto fill = [this](QWidget* w) {
    for (QAction* a : w->actions()) w->removeAction(a);
    for (TMenuItem* child : FItems) {
      child->FImpl->shown = child->FImpl->Presented();
      w->addAction(child->FImpl->shown);
    }
  };
  if (FMenu) {  // the root: its items are on the bar
    if (QMenuBar* bar = MenuBarOf(FMenu)) fill(bar);
    FMenu->Changed();
    return;
  }
  if (!FItems.empty() && !FImpl->menu) {
    FImpl->menu = new QMenu();
    FImpl->menu->setTitle(ToQString(FCaption));
  }
  if (FImpl->menu) fill(FImpl->menu);
  Changed();
  // With its first sub-item an item becomes a drop-down, with its last gone a command again:
  // its parent shows another action for it then.
  if (FParent && FImpl->shown != FImpl->Presented()) FParent->Rebuild();
}

TMainMenu* TMenuItem::Menu() const {
  const TMenuItem* i = this;
  while (i->FParent) i = i->FParent;
  return i->FMenu;
}

// ---- Main menu -------------------------------------------------------------------------------

struct TMainMenu::Impl {
  QPointer<MenuBar> bar;
};

TMainMenu::TMainMenu(TComponent* AOwner)
    : TComponent(AOwner), FImpl(std::make_unique<Impl>()), FItems(New<TMenuItem>(nullptr)) {
  FImpl->bar = new MenuBar();
  FImpl->bar->setNativeMenuBar(false);
  FItems->FMenu = this;
}

TMainMenu::~TMainMenu() {
  OnChange = nullptr;
  if (FImpl->bar) FImpl->bar->onLayoutChanged = nullptr;
  TMenuItem* root = FItems;
  root->Free();
  FItems = nullptr;
  delete FImpl->bar.data();  // a form showing it notices (QObject::destroyed)
}

void TMainMenu::Changed() {
  if (OnChange) OnChange();
}

QMenuBar* MenuBarOf(TMainMenu* menu) {
  return menu && menu->GetImpl() ? menu->GetImpl()->bar.data() : nullptr;
}

void SetMenuBarLayoutHook(QMenuBar* bar, std::function<void()> hook) {
  if (auto* b = dynamic_cast<MenuBar*>(bar)) b->onLayoutChanged = std::move(hook);
}
