// List box, label and button on a form: what they show and how they follow the form.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <string>
#include <vector>

#include "platform/vcl/ControlImpl.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/support/QtTest.h"

namespace {

class ControlsTest : public testing::Test {
 protected:
  void SetUp() override {
    form = New<TForm>(nullptr);
    form->SetBounds(10, 10, 452, 209);
  }
  void TearDown() override { FreeAndNil(form); }
  TForm* form = nullptr;
};

std::vector<std::string> Rows(QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}

// The message log: lines appended and selected, the list filling the window.
TEST_F(ControlsTest, ListBoxShowsEveryChangeOfItsLines) {
  TListBox* box = New<TListBox>(form);
  box->SetParent(form);
  auto* list = static_cast<QListWidget*>(box->GetImpl()->widget.data());
  box->Items()->Add("MsgBox");
  box->Items()->Clear();
  EXPECT_EQ(list->count(), 0);
  for (const char* s : {"one", "two", "three"}) {
    box->Items()->Add(s);
    box->SetItemIndex(box->Items()->Count() - 1);
  }
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(box->ItemIndex(), 2);
  box->Items()->Insert(1, "one and a half");
  box->Items()->SetString(0, "zero");
  box->Items()->Delete(3);
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"zero", "one and a half", "two"}));
  box->Items()->Add("two");  // equal neighbours are not merged
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"zero", "one and a half", "two", "two"}));
  box->SetItemIndex(-1);
  EXPECT_EQ(box->ItemIndex(), -1);
  box->SetItemHeight(13);
  EXPECT_EQ(box->ItemHeight(), 13);
  EXPECT_EQ(list->visualItemRect(list->item(1)).height(), 13);
}

TEST_F(ControlsTest, TheSelectedLineIsScrolledIntoView) {
  TListBox* box = New<TListBox>(form);
  box->SetParent(form);
  box->SetAlign(TAlign::alClient);
  box->SetItemHeight(13);
  form->Show();
  for (int i = 0; i < 200; ++i) {
    box->Items()->Add("line " + std::to_string(i));
    box->SetItemIndex(i);
  }
  auto* list = static_cast<QListWidget*>(box->GetImpl()->widget.data());
  ASSERT_TRUE(PumpUntil([&] {
    QRect r = list->visualItemRect(list->item(199));
    return list->viewport()->rect().contains(r);
  }));
}

TEST_F(ControlsTest, AClientAlignedControlFillsTheClientAreaAndFollowsIt) {
  TListBox* box = New<TListBox>(form);
  box->SetParent(form);
  box->SetAlign(TAlign::alClient);
  EXPECT_EQ(box->Left(), 0);
  EXPECT_EQ(box->Top(), 0);
  EXPECT_EQ(box->Width(), form->ClientWidth());
  EXPECT_EQ(box->Height(), form->ClientHeight());
  form->SetBounds(10, 10, 452, 150);
  EXPECT_EQ(box->Height(), form->ClientHeight());
}

TEST_F(ControlsTest, ControlsPlacedOnAFormGoWithIt) {
  TForm* other = New<TForm>(nullptr);
  TLabel* label = New<TLabel>(other);
  label->SetParent(form);  // owned by one form, placed on another
  QPointer<QWidget> widget = label->GetImpl()->widget.data();
  FreeAndNil(form);  // frees the controls placed on it
  EXPECT_TRUE(widget.isNull());
  EXPECT_EQ(other->ComponentCount(), 0);
  other->Free();
}

TEST_F(ControlsTest, LabelsSizeToTheirCaptionOrWrapInTheirWidth) {
  TLabel* axes = New<TLabel>(form);
  axes->SetParent(form);
  axes->SetBounds(8, 56, 25, 13);
  axes->SetCaption("Axes: 2 and a long tail");
  EXPECT_GT(axes->Width(), 25);
  auto* label = static_cast<QLabel*>(axes->GetImpl()->widget.data());
  EXPECT_EQ(label->text().toStdString(), "Axes: 2 and a long tail");

  TLabel* device = New<TLabel>(form);
  device->SetParent(form);
  device->SetAutoSize(false);
  device->SetWordWrap(true);
  device->SetBounds(8, 8, 225, 33);
  device->SetCaption("Selected: a joystick with a rather long product name (has Force FX)");
  EXPECT_EQ(device->Width(), 225);
  EXPECT_EQ(device->Height(), 33);
  EXPECT_TRUE(static_cast<QLabel*>(device->GetImpl()->widget.data())->wordWrap());

  device->SetAutoSize(true);  // with word wrap: the width stays, the height follows the lines
  EXPECT_EQ(device->Width(), 225);
  EXPECT_GT(device->Height(), 13);

  axes->SetCaption("Fish && &Chips");
  EXPECT_EQ(label->text().toStdString(), "Fish & Chips");
}

// As a form sets a label up: bounds, design caption, then auto-size off and word wrap. The label
// has the size it was given, not the one its design caption needed, whatever comes after.
TEST_F(ControlsTest, ALabelWhoseAutoSizeGoesOffKeepsTheSizeItWasGiven) {
  TLabel* device = New<TLabel>(form);
  device->SetParent(form);
  device->SetBounds(8, 8, 225, 33);
  device->SetCaption("lSelectedDevice");
  EXPECT_LT(device->Width(), 225);  // auto-sized to the caption meanwhile
  device->SetAutoSize(false);
  device->SetWordWrap(true);
  EXPECT_EQ(device->Left(), 8);
  EXPECT_EQ(device->Top(), 8);
  EXPECT_EQ(device->Width(), 225);
  EXPECT_EQ(device->Height(), 33);
  device->SetCaption("Selected: Emulated Force Stick (has Force FX)");
  device->Font()->SetHeight(-20);
  EXPECT_EQ(device->Width(), 225);
  EXPECT_EQ(device->Height(), 33);
  // Sized at run time and then fixed, it keeps what it was last given.
  device->SetAutoSize(true);
  device->SetBounds(8, 8, 300, 20);
  device->SetAutoSize(false);
  EXPECT_EQ(device->Width(), 300);
  EXPECT_EQ(device->Height(), 20);
}

TEST_F(ControlsTest, AButtonClickRunsOnClickThroughTheDispatch) {
  TButton* play = New<TButton>(form);
  play->SetParent(form);
  play->SetCaption("Play Effect");
  auto* button = static_cast<QPushButton*>(play->GetImpl()->widget.data());
  EXPECT_EQ(button->text().toStdString(), "Play Effect");
  int clicks = 0;
  play->OnClick = [&](TObject* sender) {
    EXPECT_EQ(sender, play);
    ++clicks;
    throw Exception("SetParameters: failed");
  };
  std::vector<std::string> seen;
  Application->OnException = [&](TObject*, const std::exception& e) { seen.push_back(e.what()); };
  button->click();
  play->SetEnabled(false);
  button->click();  // a disabled button does not click
  Application->OnException = nullptr;
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(seen, std::vector<std::string>{"SetParameters: failed"});
  EXPECT_FALSE(play->Enabled());
}

}  // namespace
