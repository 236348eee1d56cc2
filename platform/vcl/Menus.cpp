// Main menus and menu items on QMenuBar, QMenu and QAction. Each item keeps one action for
// itself; an item with sub-items is shown by its QMenu's own action, which is what Qt follows
// to decide whether the shortcuts of the sub-items are live in the active window. Radio items
// of one group under one parent share an exclusive QActionGroup, so that they look like radio
// items; the items still decide their check marks themselves.
#include "platform/vcl/Menus.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <algorithm>
#include <map>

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
  std::map<uint8_t, QPointer<QActionGroup>> groups;  // of its radio sub-items, by group index
  QAction* Presented() const {
    return menu && !menu->actions().isEmpty() ? menu->menuAction() : action.data();
  }
  QActionGroup* Group(uint8_t index) {
    QPointer<QActionGroup>& g = groups[index];
    if (!g) {
      g = new QActionGroup(nullptr);
      // None checked is allowed, as for the framework's radio items.
      g->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    }
    return g;
  }
};

struct TMainMenu::Impl {
  QPointer<MenuBar> bar;
  bool applicationWide = false;  // the main form's menu: its shortcuts work in every window
};

namespace {

// A radio item with a parent is in its parent's group of its group index; any other in none.
void FollowRadioGroup(TMenuItem* item) {
  QAction* a = item->GetImpl()->action;
  if (!a) return;
  TMenuItem* parent = item->Parent();
  QActionGroup* group =
      parent && item->RadioItem() ? parent->GetImpl()->Group(item->GroupIndex()) : nullptr;
  if (a->actionGroup() != group) a->setActionGroup(group);
}

// The item and its sub-items follow the scope of their menu's shortcuts.
void FollowShortcutScope(TMenuItem* item) {
  TMainMenu* menu = item->Menu();
  const bool wide = menu && menu->GetImpl()->applicationWide;
  if (QAction* a = item->GetImpl()->action)
    a->setShortcutContext(wide ? Qt::ApplicationShortcut : Qt::WindowShortcut);
  for (int i = 0; i < item->Count(); ++i) FollowShortcutScope(item->Items(i));
}

}  // namespace

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner), FImpl(std::make_unique<Impl>()) {
  FImpl->action = new QAction();
  QObject::connect(FImpl->action, &QAction::triggered, FImpl->action, [this] {
    // Qt has toggled a checkable action already, and its group the one checked before; the
    // items decide their check marks themselves.
    FImpl->action->setChecked(FChecked);
    if (FParent && FImpl->action->actionGroup()) {
      for (TMenuItem* sibling : FParent->FItems)
        if (sibling->FImpl->action) sibling->FImpl->action->setChecked(sibling->FChecked);
    }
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
  for (auto& [index, group] : FImpl->groups) DeleteLater(group);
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
  item->Changed();  // its radio group
  FollowShortcutScope(item);
  Rebuild();
}

void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it == FItems.end()) return;
  FItems.erase(it);
  item->FParent = nullptr;
  item->Changed();
  FollowShortcutScope(item);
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
  FollowRadioGroup(this);
  auto apply = [this](QAction* a) {
    if (!a) return;
    a->setSeparator(IsLine());
    // A separator's caption "-" is no text: Qt would draw it beside the line.
    a->setText(IsLine() ? QString() : ToQString(FCaption));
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

void SetMenuShortcutsApplicationWide(TMainMenu* menu, bool wide) {
  if (!menu || menu->GetImpl()->applicationWide == wide) return;
  menu->GetImpl()->applicationWide = wide;
  FollowShortcutScope(menu->Items());
}

QMenuBar* MenuBarOf(TMainMenu* menu) {
  return menu && menu->GetImpl() ? menu->GetImpl()->bar.data() : nullptr;
}

void SetMenuBarLayoutHook(QMenuBar* bar, std::function<void()> hook) {
  if (auto* b = dynamic_cast<MenuBar*>(bar)) b->onLayoutChanged = std::move(hook);
}

TMenuItem* AddMenuItem(TComponent* owner, TMenuItem* parent, const std::string& caption) {
  TMenuItem* item = New<TMenuItem>(owner);
  item->SetCaption(caption);
  parent->Add(item);
  return item;
}
