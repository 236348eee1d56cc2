// Menus as the window shows them: captions, separators, drop-downs and commands on the bar,
// shortcuts, check marks and radio groups, changes at run time, clicks and their exceptions.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <string>
#include <vector>

#include "platform/vcl/ControlImpl.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/VclQt.h"
#include "tests/support/QtTest.h"

namespace {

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
  void ShowActive() {
    form->Show();
    QWidget* w = form->GetImpl()->widget;
    w->activateWindow();
    QApplication::setActiveWindow(w);
    ASSERT_TRUE(PumpUntil([&] { return w->isActiveWindow(); }));
  }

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
