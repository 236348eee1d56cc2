// Menus as the window shows them: captions, separators, drop-downs and commands on the bar,
// shortcuts (the main form's in every window), check marks and radio groups, changes at run
// time, clicks and their exceptions.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QStyleOptionMenuItem>
#include <QTest>
#include <string>
#include <vector>

#include "platform/vcl/ControlImpl.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/VclQt.h"
#include "tests/support/QtTest.h"

namespace {

void ShowActiveForm(TForm* form) {
  form->Show();
  QWidget* w = form->GetImpl()->widget;
  w->activateWindow();
  QApplication::setActiveWindow(w);
  ASSERT_TRUE(PumpUntil([&] { return w->isActiveWindow(); }));
}

// The mark a menu draws beside an action: what it hands to the style (which depends on the
// action alone, so any menu can be asked).
struct MenuStyle : QMenu {
  using QMenu::initStyleOption;
};
QStyleOptionMenuItem::CheckType DrawnMark(const QAction* action) {
  void (QMenu::*init)(QStyleOptionMenuItem*, const QAction*) const = &MenuStyle::initStyleOption;
  QMenu menu;
  QStyleOptionMenuItem option;
  (menu.*init)(&option, action);
  return option.checkType;
}

class MenuTest : public testing::Test {
 protected:
  void SetUp() override {
    form = New<TForm>(nullptr);
    form->SetBounds(50, 50, 400, 300);
    menu = New<TMainMenu>(form);
    game = Item(menu->Items(), "&Game");
    newGame = Item(game, "&New Game");
    newGame->SetShortCut(ShortCut(VK_F2));
    newGame->OnClick = [this](TObject*) { clicks.push_back("new game"); };
    Item(game, "-");
    quit = Item(game, "&Quit");
    sound = Item(menu->Items(), "&Sound");  // a command on the bar itself
    sound->OnClick = [this](TObject*) { clicks.push_back("sound"); };
    form->SetMenu(menu);
  }
  void TearDown() override { FreeAndNil(form); }

  TMenuItem* Item(TMenuItem* parent, const std::string& caption) {
    TMenuItem* item = New<TMenuItem>(form);
    item->SetCaption(caption);
    parent->Add(item);
    return item;
  }
  QMenuBar* Bar() { return MenuBarOf(menu); }
  QList<QAction*> BarActions() { return Bar()->actions(); }
  std::vector<std::string> Texts(const QList<QAction*>& actions) {
    std::vector<std::string> out;
    for (QAction* a : actions) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
  }
  void ShowActive() { ShowActiveForm(form); }

  TForm* form = nullptr;
  TMainMenu* menu = nullptr;
  TMenuItem *game = nullptr, *newGame = nullptr, *quit = nullptr, *sound = nullptr;
  std::vector<std::string> clicks;
};

TEST_F(MenuTest, TheBarShowsDropDownsAndCommandsWithTheirCaptions) {
  QList<QAction*> bar = BarActions();
  ASSERT_EQ(bar.size(), 2);
  EXPECT_EQ(bar[0]->text().toStdString(), "&Game");  // Qt marks the mnemonic with '&' too
  ASSERT_NE(bar[0]->menu(), nullptr);
  EXPECT_EQ(Texts(bar[0]->menu()->actions()),
            (std::vector<std::string>{"&New Game", "-", "&Quit"}));
  // The separator's "-" is its kind, not a text to draw beside the line.
  EXPECT_TRUE(bar[0]->menu()->actions()[1]->text().isEmpty());
  EXPECT_EQ(bar[1]->text().toStdString(), "&Sound");
  EXPECT_EQ(bar[1]->menu(), nullptr);
  bar[1]->trigger();
  EXPECT_EQ(clicks, std::vector<std::string>{"sound"});
  // Changing an item changes what is shown.
  sound->SetCaption("&Sound: On");
  EXPECT_EQ(BarActions()[1]->text().toStdString(), "&Sound: On");
  quit->SetVisible(false);
  EXPECT_FALSE(BarActions()[0]->menu()->actions()[2]->isVisible());
}

TEST_F(MenuTest, F2RunsTheItemInTheActiveWindowUnlessItIsDisabled) {
  EXPECT_EQ(BarActions()[0]->menu()->actions()[0]->shortcut(), QKeySequence(Qt::Key_F2));
  ShowActive();
  QWidget* w = form->GetImpl()->ClientWidget();
  QTest::keyClick(w, Qt::Key_F2);
  EXPECT_EQ(clicks, std::vector<std::string>{"new game"});
  newGame->SetEnabled(false);
  QTest::keyClick(w, Qt::Key_F2);
  newGame->Click();  // disabled items do nothing
  EXPECT_EQ(clicks.size(), 1u);
}

// A form whose menu is made in its constructor, as the game window makes its own: it is in place
// before the application knows the form as its main form.
class TMenuForm : public TForm {
 public:
  explicit TMenuForm(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(50, 50, 400, 300);
    SetMenu(MenuWith(this, "&New Game", VK_F2, clicks));
  }
  static TMainMenu* MenuWith(TForm* form, const char* caption, WORD key,
                             std::vector<std::string>& clicks) {
    TMainMenu* menu = New<TMainMenu>(form);
    TMenuItem* top = New<TMenuItem>(form);
    top->SetCaption("&Game");
    menu->Items()->Add(top);
    TMenuItem* item = New<TMenuItem>(form);
    item->SetCaption(caption);
    item->SetShortCut(ShortCut(key));
    item->OnClick = [&clicks, caption](TObject*) { clicks.push_back(caption); };
    top->Add(item);
    return menu;
  }
  std::vector<std::string> clicks;
};

// The main form's shortcuts work while any window of the program is active (a log window, say);
// another form's work only in its own window.
TEST(MainFormShortCuts, WorkInEveryWindowOfTheProgram) {
  TMenuForm* main = nullptr;
  Application->CreateForm(main);
  ASSERT_EQ(Application->MainForm(), main);
  TForm* log = New<TForm>(main);
  log->SetBounds(50, 360, 400, 150);
  TForm* tool = New<TForm>(main);
  tool->SetBounds(500, 50, 300, 200);
  std::vector<std::string> toolClicks;
  tool->SetMenu(TMenuForm::MenuWith(tool, "Tool", VK_F5, toolClicks));
  ShowActiveForm(main);
  ShowActiveForm(tool);
  ShowActiveForm(log);
  QWidget* inLog = log->GetImpl()->ClientWidget();
  QWidget* inTool = tool->GetImpl()->ClientWidget();

  QTest::keyClick(inLog, Qt::Key_F2);
  EXPECT_EQ(main->clicks, std::vector<std::string>{"&New Game"});
  QTest::keyClick(inLog, Qt::Key_F5);  // the tool's menu is not the main form's
  EXPECT_TRUE(toolClicks.empty());
  ShowActiveForm(tool);
  QTest::keyClick(inTool, Qt::Key_F5);
  QTest::keyClick(inTool, Qt::Key_F2);
  EXPECT_EQ(toolClicks, std::vector<std::string>{"Tool"});
  EXPECT_EQ(main->clicks, (std::vector<std::string>{"&New Game", "&New Game"}));

  // A menu the main form takes later works everywhere too; the one it gave up nowhere.
  TMainMenu* before = main->Menu();
  main->SetMenu(TMenuForm::MenuWith(main, "&New Ball", VK_F3, main->clicks));
  ShowActiveForm(log);
  QTest::keyClick(inLog, Qt::Key_F3);
  QTest::keyClick(inLog, Qt::Key_F2);
  EXPECT_EQ(main->clicks, (std::vector<std::string>{"&New Game", "&New Game", "&New Ball"}));
  before->Free();
  main->Free();
}

TEST(ShortCuts, VirtualKeysMapToQtKeys) {
  EXPECT_EQ(ToQKeySequence(ShortCut(VK_F3)), QKeySequence(Qt::Key_F3));
  EXPECT_EQ(ToQKeySequence(ShortCut(VK_F12)), QKeySequence(Qt::Key_F12));
  EXPECT_EQ(ToQKeySequence(ShortCut('Q', scCtrl)), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_EQ(ToQKeySequence(ShortCut('7', scShift | scAlt)),
            QKeySequence(Qt::SHIFT | Qt::ALT | Qt::Key_7));
  EXPECT_EQ(ToQKeySequence(ShortCut(VK_RETURN)), QKeySequence(Qt::Key_Return));
  EXPECT_EQ(ToQKeySequence(ShortCut(VK_ESCAPE)), QKeySequence(Qt::Key_Escape));
  EXPECT_TRUE(ToQKeySequence(0).isEmpty());
}

TEST_F(MenuTest, ACheckedRadioItemUnchecksTheOthersOfItsGroupOnly) {
  TMenuItem* control = Item(menu->Items(), "&Control");
  TMenuItem* kbd = Item(control, "&Keyboard");
  TMenuItem* mouse = Item(control, "&Mouse");
  TMenuItem* reverse = Item(control, "Reverse Forces");
  TMenuItem* other = Item(control, "Other group");
  for (TMenuItem* i : {kbd, mouse}) i->SetRadioItem(true);
  other->SetRadioItem(true);
  other->SetGroupIndex(1);
  other->SetChecked(true);
  reverse->SetChecked(true);  // not a radio item
  kbd->SetChecked(true);
  mouse->SetChecked(true);
  EXPECT_FALSE(kbd->Checked());
  EXPECT_TRUE(mouse->Checked());
  EXPECT_TRUE(reverse->Checked());
  EXPECT_TRUE(other->Checked());
  QList<QAction*> shown = BarActions()[2]->menu()->actions();
  EXPECT_FALSE(shown[0]->isChecked());
  EXPECT_TRUE(shown[1]->isChecked());
  // A joystick item added at run time, checked, takes the mark from the mouse.
  TMenuItem* joy = New<TMenuItem>(form);
  joy->SetCaption("Joystick 1");
  joy->SetRadioItem(true);
  joy->SetChecked(true);
  control->Insert(2, joy);
  EXPECT_FALSE(mouse->Checked());
  EXPECT_TRUE(joy->Checked());
}

// Radio items are drawn as one exclusive group per group index; the other items with a check
// mark as check boxes. What Qt does to the marks when one is picked is undone: the items decide.
TEST_F(MenuTest, RadioItemsLookLikeRadioItemsAndKeepTheMarksTheirHandlersGive) {
  TMenuItem* control = Item(menu->Items(), "&Control");
  TMenuItem* kbd = Item(control, "&Keyboard");
  TMenuItem* mouse = Item(control, "&Mouse");
  TMenuItem* reverse = Item(control, "Reverse Forces");
  TMenuItem* other = Item(control, "Other group");
  for (TMenuItem* i : {kbd, mouse, other}) i->SetRadioItem(true);
  other->SetGroupIndex(1);
  reverse->SetChecked(true);
  kbd->SetChecked(true);
  auto action = [&](TMenuItem* i) { return BarActions()[2]->menu()->actions()[i->MenuIndex()]; };
  for (TMenuItem* i : {kbd, mouse, other}) {
    SCOPED_TRACE(i->Caption());
    ASSERT_NE(action(i)->actionGroup(), nullptr);
    EXPECT_TRUE(action(i)->actionGroup()->isExclusive());
    EXPECT_EQ(DrawnMark(action(i)), QStyleOptionMenuItem::Exclusive);
  }
  EXPECT_EQ(action(kbd)->actionGroup(), action(mouse)->actionGroup());
  EXPECT_NE(action(kbd)->actionGroup(), action(other)->actionGroup());
  EXPECT_EQ(action(reverse)->actionGroup(), nullptr);
  EXPECT_EQ(DrawnMark(action(reverse)), QStyleOptionMenuItem::NonExclusive);
  EXPECT_EQ(DrawnMark(BarActions()[0]->menu()->actions()[0]), QStyleOptionMenuItem::NotCheckable);

  // Picked with no handler, nothing changes; with the game's handler, the picked one is checked.
  auto shownMarks = [&] {
    std::vector<bool> v;
    for (TMenuItem* i : {kbd, mouse, reverse, other}) v.push_back(action(i)->isChecked());
    return v;
  };
  action(mouse)->trigger();
  EXPECT_TRUE(kbd->Checked());
  EXPECT_FALSE(mouse->Checked());
  EXPECT_EQ(shownMarks(), (std::vector<bool>{true, false, true, false}));
  for (TMenuItem* i : {kbd, mouse, other})
    i->OnClick = [](TObject* sender) { static_cast<TMenuItem*>(sender)->SetChecked(true); };
  action(mouse)->trigger();
  EXPECT_EQ(shownMarks(), (std::vector<bool>{false, true, true, false}));
  action(mouse)->trigger();  // picking the checked one again keeps it
  action(other)->trigger();  // another group
  EXPECT_EQ(shownMarks(), (std::vector<bool>{false, true, true, true}));

  // Run-time changes move items between groups.
  TMenuItem* joy = New<TMenuItem>(form);
  joy->SetCaption("Joystick 1");
  joy->SetRadioItem(true);
  control->Insert(0, joy);
  QAction* joyAction = action(joy);
  EXPECT_EQ(joyAction->actionGroup(), action(mouse)->actionGroup());
  joy->SetGroupIndex(1);
  EXPECT_EQ(joyAction->actionGroup(), action(other)->actionGroup());
  joy->SetRadioItem(false);
  EXPECT_EQ(joyAction->actionGroup(), nullptr);
  joy->SetRadioItem(true);
  control->Remove(joy);
  EXPECT_EQ(joyAction->actionGroup(), nullptr);
  joy->Free();
}

TEST_F(MenuTest, PickingACheckableItemLeavesTheCheckMarkToTheHandler) {
  sound->SetChecked(true);
  BarActions()[1]->trigger();  // Qt would toggle it
  EXPECT_TRUE(sound->Checked());
  EXPECT_TRUE(BarActions()[1]->isChecked());
  sound->OnClick = [this](TObject*) { sound->SetChecked(!sound->Checked()); };
  BarActions()[1]->trigger();
  EXPECT_FALSE(sound->Checked());
  EXPECT_FALSE(BarActions()[1]->isChecked());
}

TEST_F(MenuTest, ItemsInsertedAndDeletedAtRunTimeShowAtOnce) {
  TMenuItem* control = Item(menu->Items(), "&Control");  // a command while it has no items
  EXPECT_EQ(BarActions()[2]->menu(), nullptr);
  TMenuItem* a = Item(control, "A");
  ASSERT_NE(BarActions()[2]->menu(), nullptr);  // now a drop-down
  EXPECT_EQ(BarActions()[2]->text().toStdString(), "&Control");
  TMenuItem* b = New<TMenuItem>(form);
  b->SetCaption("B");
  control->Insert(0, b);
  EXPECT_EQ(Texts(BarActions()[2]->menu()->actions()), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(a->MenuIndex(), 1);
  EXPECT_EQ(b->Parent(), control);
  control->Delete(0);  // taken out, not freed
  EXPECT_EQ(b->Parent(), nullptr);
  EXPECT_EQ(Texts(BarActions()[2]->menu()->actions()), std::vector<std::string>{"A"});
  EXPECT_THROW(control->Delete(5), Exception);
  EXPECT_THROW(control->Insert(0, a), Exception);  // already in a menu
  a->Free();                                       // leaves its parent
  EXPECT_EQ(control->Count(), 0);
  EXPECT_EQ(BarActions()[2]->menu(), nullptr);
  b->Free();
}

TEST_F(MenuTest, TagsAndItemsBelongToTheirMenu) {
  newGame->Tag = 7;
  EXPECT_EQ(newGame->Tag, 7);
  EXPECT_EQ(newGame->Menu(), menu);
  EXPECT_EQ(game->Parent(), menu->Items());
}

TEST_F(MenuTest, AnExceptionInOnClickReachesTheApplicationsHandler) {
  std::vector<std::string> seen;
  Application->OnException = [&](TObject*, const std::exception& e) { seen.push_back(e.what()); };
  newGame->OnClick = [](TObject*) { throw Exception("click failed"); };
  BarActions()[0]->menu()->actions()[0]->trigger();
  Application->OnException = nullptr;
  EXPECT_EQ(seen, std::vector<std::string>{"click failed"});
}

TEST_F(MenuTest, AnItemMayFreeItselfFromItsOwnClick) {
  TMenuItem* once = Item(game, "Once");
  once->OnClick = [once](TObject*) { once->Free(); };
  BarActions()[0]->menu()->actions()[3]->trigger();
  ASSERT_TRUE(PumpUntilIdle());  // what the item left to be deleted later has gone too
  EXPECT_EQ(game->Count(), 3);
}

TEST_F(MenuTest, FreeingTheMenuLeavesTheFormWithoutABar) {
  int withBar = form->ClientHeight();
  menu->Free();
  menu = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return form->Menu() == nullptr && form->ClientHeight() > withBar; }));
  EXPECT_EQ(form->Height(), 300);
}

}  // namespace
