// Forms: outer and client geometry with a menu bar, the paint pass (coalescing, erasing, the
// image shown without a pass), visibility events, handles and exceptions from handlers.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/vcl/ControlImpl.h"
#include "platform/vcl/Forms.h"
#include "platform/win32/WindowRegistry.h"
#include "tests/support/QtTest.h"

namespace {

// Records the exceptions that reach the application's handler while it lives.
class ExceptionRecorder {
 public:
  ExceptionRecorder() {
    Application->OnException = [this](TObject*, const std::exception& e) {
      messages.push_back(e.what());
    };
  }
  ~ExceptionRecorder() { Application->OnException = nullptr; }
  std::vector<std::string> messages;
};

// A form whose erase handler can be told to answer 1 without erasing, as the game's does while
// it draws every pixel itself.
class TPaintForm : public TForm {
 public:
  using TForm::TForm;
  bool skipErase = false;
  int erases = 0;
  int paints = 0;

 protected:
  void WMEraseBkgnd(TWMEraseBkgnd& Message) override {
    ++erases;
    if (skipErase)
      Message.Result = 1;
    else
      TForm::WMEraseBkgnd(Message);
  }
};

class FormTest : public testing::Test {
 protected:
  void SetUp() override {
    form = New<TPaintForm>(nullptr);
    form->OnPaint = [this](TObject*) { ++form->paints; };
    form->SetBounds(100, 100, 300, 200);
  }
  void TearDown() override { FreeAndNil(form); }
  // Shows the form and waits for the first paint pass, which the expose brings.
  void ShowAndSettle() {
    form->Show();
    ASSERT_TRUE(PumpUntil([&] { return form->paints > 0; }));
    ASSERT_TRUE(PumpUntilIdle());
    form->paints = 0;
    form->erases = 0;
  }
  QImage* Image() { return WindowClientImage(form->Handle()); }
  TPaintForm* form = nullptr;
};

TEST_F(FormTest, OuterSizeIncludesTheMenuBarAndClientSizeExcludesIt) {
  int frameW = form->Width() - form->ClientWidth();
  int frameH = form->Height() - form->ClientHeight();
  EXPECT_EQ(form->Width(), 300);
  EXPECT_EQ(form->Height(), 200);

  TMainMenu* menu = New<TMainMenu>(form);
  TMenuItem* game = New<TMenuItem>(form);
  game->SetCaption("&Game");
  menu->Items()->Add(game);
  form->SetMenu(menu);
  // The outer size stays; the bar takes its room from the client area.
  EXPECT_EQ(form->Width(), 300);
  EXPECT_EQ(form->Height(), 200);
  int bar = (form->Height() - form->ClientHeight()) - frameH;
  EXPECT_GT(bar, 10);
  EXPECT_EQ(form->Width() - form->ClientWidth(), frameW);

  form->SetClientHeight(150);
  form->SetClientWidth(250);
  EXPECT_EQ(form->ClientHeight(), 150);
  EXPECT_EQ(form->ClientWidth(), 250);
  EXPECT_EQ(form->Height(), 150 + bar + frameH);
  EXPECT_EQ(form->Width(), 250 + frameW);
  // The client image follows the client area.
  ASSERT_NE(Image(), nullptr);
  EXPECT_EQ(Image()->size(), QSize(250, 150));
  EXPECT_EQ(Image()->format(), QImage::Format_RGB32);

  form->SetMenu(nullptr);
  EXPECT_EQ(form->Height() - form->ClientHeight(), frameH);
}

TEST_F(FormTest, BoundsAndClientSizeHoldAfterShowing) {
  ShowAndSettle();
  form->SetBounds(50, 60, 320, 240);
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(form->Width(), 320);
  EXPECT_EQ(form->Height(), 240);
  EXPECT_EQ(Image()->size(), QSize(form->ClientWidth(), form->ClientHeight()));
}

TEST_F(FormTest, ResizeRemakesTheImageBeforeOnResize) {
  std::vector<QSize> seen;
  form->OnResize = [&](TObject*) { seen.push_back(Image()->size()); };
  form->SetClientWidth(123);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], QSize(123, form->ClientHeight()));
  form->SetClientWidth(123);  // no change, no event
  EXPECT_EQ(seen.size(), 1u);
  // A resize by the window system (the user's drag) goes the same way.
  form->Show();
  QWidget* window = form->GetImpl()->widget;
  window->resize(window->width() + 40, window->height());
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(form->ClientWidth(), 163);
  EXPECT_EQ(seen[1], QSize(163, form->ClientHeight()));
}

TEST_F(FormTest, SeveralInvalidatesGiveOnePaintPass) {
  ShowAndSettle();
  form->Invalidate();
  form->Invalidate();
  form->Invalidate();
  ASSERT_TRUE(PumpUntil([&] { return form->paints > 0; }));
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(form->paints, 1);
  EXPECT_EQ(form->erases, 1);
}

TEST_F(FormTest, DefaultEraseFillsWithTheFormColourAndAnOverrideAnsweringOneSkipsIt) {
  ShowAndSettle();
  form->SetColor(clMaroon);
  ASSERT_TRUE(PumpUntil([&] { return form->paints > 0; }));
  EXPECT_EQ(Image()->pixelColor(5, 5), QColor(128, 0, 0));

  // What the image holds survives a pass whose erase answers 1 without erasing.
  Image()->fill(QColor(0, 0, 255));
  form->skipErase = true;
  form->paints = 0;
  form->Invalidate();
  ASSERT_TRUE(PumpUntil([&] { return form->paints > 0; }));
  EXPECT_EQ(form->erases, 2);
  EXPECT_EQ(Image()->pixelColor(5, 5), QColor(0, 0, 255));
}

TEST_F(FormTest, CanvasDrawsIntoTheClientImageDuringOnPaint) {
  form->OnPaint = [this](TObject*) {
    ++form->paints;
    form->Canvas()->Brush()->SetColor(clWhite);
    form->Canvas()->FillRect(RECT{0, 0, 10, 10});
  };
  ShowAndSettle();
  EXPECT_EQ(Image()->pixelColor(9, 9), QColor(255, 255, 255));
  EXPECT_EQ(Image()->pixelColor(10, 10), QColor(240, 240, 240));  // clBtnFace
}

// The DirectDraw runtime writes into the image and asks for it to be shown: no paint pass, or
// a frame drawn from OnPaint would ask for the next one for ever.
TEST_F(FormTest, ImageUpdatesShowWithoutAPaintPass) {
  ShowAndSettle();
  Image()->fill(QColor(0, 0, 255));
  WindowImageUpdated(form->Handle(), QRect(0, 0, 20, 20));
  WindowImageUpdated(form->Handle(), QRect(0, 0, form->ClientWidth(), form->ClientHeight()));
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(form->paints, 0);
  // What the window system shows (a widget's grab() would paint it anew).
  QWidget* client = form->GetImpl()->ClientWidget();
  QPoint at = client->mapTo(client->window(), QPoint(5, 5));
  QImage shown = QGuiApplication::primaryScreen()->grabWindow(client->window()->winId()).toImage();
  EXPECT_EQ(shown.pixelColor(at), QColor(0, 0, 255));
  // From inside a pass it is a no-op: the pass shows the image at its end.
  form->OnPaint = [this](TObject*) {
    ++form->paints;
    WindowImageUpdated(form->Handle(), QRect(0, 0, 10, 10));
  };
  form->Invalidate();
  ASSERT_TRUE(PumpUntil([&] { return form->paints > 0; }));
  ASSERT_TRUE(PumpUntilIdle()) << "each pass asks for the next";
  EXPECT_EQ(form->paints, 1);
}

TEST_F(FormTest, ExceptionsInOnPaintReachTheApplicationsHandler) {
  ShowAndSettle();
  ExceptionRecorder recorder;
  form->OnPaint = [](TObject*) { throw Exception("paint failed"); };
  form->Invalidate();
  ASSERT_TRUE(PumpUntil([&] { return !recorder.messages.empty(); }));
  EXPECT_EQ(recorder.messages[0], "paint failed");
  // The loop goes on: the next pass runs too.
  form->Invalidate();
  ASSERT_TRUE(PumpUntil([&] { return recorder.messages.size() >= 2; }));
}

TEST_F(FormTest, ShowAndHideFireTheirEventsWithVisibleAlreadySet) {
  std::vector<std::string> events;
  form->OnShow = [&](TObject*) { events.push_back(form->Visible() ? "show:visible" : "show:?"); };
  form->OnHide = [&](TObject*) { events.push_back(form->Visible() ? "hide:?" : "hide:hidden"); };
  form->Show();
  form->Show();  // already shown
  form->SetVisible(false);
  form->Show();
  form->Hide();
  EXPECT_EQ(events, (std::vector<std::string>{"show:visible", "hide:hidden", "show:visible",
                                              "hide:hidden"}));
  EXPECT_FALSE(form->GetImpl()->widget->isVisible());
}

TEST_F(FormTest, TheWindowsCloseButtonHidesAFormThatIsNotTheMainForm) {
  int hides = 0;
  form->OnHide = [&](TObject*) { ++hides; };
  std::vector<TCloseAction> offered;
  form->OnClose = [&](TObject*, TCloseAction& a) { offered.push_back(a); };
  ShowAndSettle();
  form->GetImpl()->widget->close();
  EXPECT_EQ(hides, 1);
  EXPECT_FALSE(form->Visible());
  EXPECT_EQ(offered, std::vector<TCloseAction>{TCloseAction::caHide});
  // OnClose may keep it open.
  form->Show();
  form->OnClose = [](TObject*, TCloseAction& a) { a = TCloseAction::caNone; };
  form->Close();
  EXPECT_TRUE(form->Visible());
}

TEST_F(FormTest, CreateAndDestroyEventsComeFromConstructionAndFree) {
  // OnCreate must be set before AfterConstruction: a form class sets it in its constructor.
  struct TEventForm : TForm {
    std::vector<std::string>* log;
    TEventForm(TComponent* owner, std::vector<std::string>* l) : TForm(owner), log(l) {
      OnCreate = [this](TObject*) { log->push_back("create"); };
      OnDestroy = [this](TObject*) { log->push_back("destroy"); };
    }
  };
  std::vector<std::string> log;
  TEventForm* f = New<TEventForm>(nullptr, &log);
  EXPECT_EQ(log, std::vector<std::string>{"create"});
  f->Free();
  EXPECT_EQ(log, (std::vector<std::string>{"create", "destroy"}));
}

TEST_F(FormTest, HandlesAreLiveWindowsAndMapToTheScreen) {
  HWND h = form->Handle();
  EXPECT_TRUE(IsWindowHandle(h));
  EXPECT_FALSE(IsWindowHandle(nullptr));
  EXPECT_EQ(WindowClientImage(reinterpret_cast<HWND>(&h)), nullptr);
  ShowAndSettle();
  QPoint origin = WindowClientOrigin(h);
  POINT pts[2] = {{0, 0}, {10, 20}};
  int r = MapWindowPoints(h, HWND_DESKTOP, pts, 2);
  EXPECT_EQ(pts[0].x, origin.x());
  EXPECT_EQ(pts[0].y, origin.y());
  EXPECT_EQ(pts[1].x, origin.x() + 10);
  EXPECT_EQ(pts[1].y, origin.y() + 20);
  EXPECT_EQ(r & 0xFFFF, origin.x() & 0xFFFF);
  EXPECT_EQ((r >> 16) & 0xFFFF, origin.y() & 0xFFFF);
  // And back again.
  MapWindowPoints(HWND_DESKTOP, h, pts, 2);
  EXPECT_EQ(pts[1].x, 10);
  EXPECT_EQ(pts[1].y, 20);

  TPaintForm* gone = New<TPaintForm>(nullptr);
  HWND dead = gone->Handle();
  gone->Free();
  EXPECT_FALSE(IsWindowHandle(dead));
  EXPECT_EQ(WindowClientImage(dead), nullptr);
  EXPECT_EQ(MapWindowPoints(dead, HWND_DESKTOP, pts, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FormTest, CaptionIsTheWindowTitle) {
  form->SetCaption("Tybo [0:0]");
  EXPECT_EQ(form->GetImpl()->widget->windowTitle().toStdString(), "Tybo [0:0]");
}

// Closing the main form ends the application's loop; the form itself is not hidden by it.
TEST(MainForm, ClosingItEndsRun) {
  ASSERT_EQ(Application->MainForm(), nullptr);
  TForm* main = nullptr;
  Application->CreateForm(main);
  ASSERT_EQ(Application->MainForm(), main);
  bool closed = false;
  QTimer::singleShot(0, [&] {
    main->Close();
    closed = true;
  });
  // A safety net, so that a failure cannot hang the test.
  QTimer::singleShot(10000, [] { Application->Terminate(); });
  Application->Run();
  EXPECT_TRUE(closed);
  main->Free();
  EXPECT_EQ(Application->MainForm(), nullptr);
}

}  // namespace
