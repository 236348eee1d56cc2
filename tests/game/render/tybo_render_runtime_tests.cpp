// The playfield drawn by the ddraw runtime into the game window's client image (Qt's offscreen
// platform, a simulated display, a driven raster clock): the picture as a user would see it at
// each screen depth, and a display-mode change in the middle of the game.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>

#include "display/DDraw.h"
#include "game/TyboDIU.h"
#include "platform/ddraw/DDrawTest.h"
#include "platform/win32/WindowRegistry.h"
#include "tests/game/render/RenderForm.h"

namespace {

constexpr QRgb kGreen = 0x008000, kDarkRed = 0x800000, kWhite = 0xFFFFFF, kBlack = 0;

// A colour as the screen shows it: a 16-bit display keeps only the top 5 or 6 bits of each
// channel.
::testing::AssertionResult Looks(const QImage& image, int x, int y, QRgb want) {
  const QRgb got = image.pixel(x, y);
  const int dr = std::abs(qRed(got) - qRed(want)), dg = std::abs(qGreen(got) - qGreen(want)),
            db = std::abs(qBlue(got) - qBlue(want));
  if (dr <= 8 && dg <= 8 && db <= 8) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex
                                       << (got & 0xFFFFFF) << ", not " << want;
}

class RenderRuntimeTest : public RenderFormTest {
 protected:
  static void SetUpTestSuite() { InitDDrawModule(); }

  void SetUp() override {
    RenderFormTest::SetUp();
    ASSERT_TRUE(DirectDrawCreate) << "the runtime was not found beside the test";
    control = DDrawTestControlOf(DDrawLib);
    ASSERT_TRUE(control);
    // Waits for the blank end at once.
    control->DriveClock(0);
  }
  void TearDown() override {
    RenderFormTest::TearDown();
    if (!control) return;
    control->UseRealDisplay();
    control->UseRealClock();
  }

  // The game window shown, in a game with the ball in play.
  void StartGame() {
    MakeForm();
    f->Show();
    ASSERT_TRUE(PumpUntil([&] {
      QImage* i = WindowClientImage(f->Handle());
      return i && i->width() == f->ClientWidth() && i->height() == f->ClientHeight();
    }));
    SetActive(true);
    ASSERT_TRUE(f->FSurfacesReady);
    f->FAlone = false;
    f->FBallInPlay = true;
    f->FBallX = 0.5f;
    f->FBallY = 0.5f;
    f->FBatY[0] = 0.1f;
    f->FBatY[1] = 0.6f;
  }

  void ExpectPlayfield() {
    const QImage& image = *WindowClientImage(f->Handle());
    const int w = f->ClientWidth(), h = f->ClientHeight();
    const int batW = w / 30, batH = static_cast<int>(h * 0.25), ball = static_cast<int>(w * 0.05);
    // The exact products (in double) of the client height and the bats' float positions.
    const int bat0 = static_cast<int>(h * double{0.1f}), bat1 = static_cast<int>(h * double{0.6f});
    const int bx = w / 2, by = h / 2;
    EXPECT_TRUE(Looks(image, w / 4, h / 2, kGreen));
    EXPECT_TRUE(Looks(image, 0, 0, kGreen));
    EXPECT_TRUE(Looks(image, w - 1, h - 1, kGreen));
    // The bats: at the edges, a quarter of the height high.
    EXPECT_TRUE(Looks(image, 0, bat0, kDarkRed));
    EXPECT_TRUE(Looks(image, batW - 1, bat0 + batH - 1, kDarkRed));
    EXPECT_TRUE(Looks(image, batW, bat0, kGreen));
    EXPECT_TRUE(Looks(image, 0, bat0 + batH, kGreen));
    EXPECT_TRUE(Looks(image, w - 1, bat1, kDarkRed));
    EXPECT_TRUE(Looks(image, w - batW, bat1 + batH - 1, kDarkRed));
    EXPECT_TRUE(Looks(image, w - batW - 1, bat1, kGreen));
    EXPECT_TRUE(Looks(image, w - 1, bat1 - 1, kGreen));
    EXPECT_TRUE(Looks(image, w - 1, bat1 + batH, kGreen));
    // The ball: white inside a black outline, green in the corners of its image.
    EXPECT_TRUE(Looks(image, bx + ball / 2, by + ball / 2, kWhite));
    EXPECT_TRUE(Looks(image, bx, by + ball / 2, kBlack));
    EXPECT_TRUE(Looks(image, bx + ball / 2, by + ball - 1, kBlack));
    EXPECT_TRUE(Looks(image, bx, by, kGreen));
  }

  const DDrawTestControl* control = nullptr;
};

TEST_F(RenderRuntimeTest, ThePlayfieldAtEachScreenDepth) {
  for (int bits : {32, 24, 16, 15}) {
    SCOPED_TRACE(bits);
    control->SimulateDisplay(1280, 1024, bits, 60);
    StartGame();
    f->FormPaint(f);
    ExpectPlayfield();
    // The driven clock ends every wait at the start of the blank: no copy ends outside it.
    EXPECT_TRUE(f->mVBLData->Checked());
    EXPECT_EQ(f->FNotVBLCount, 0);
    EXPECT_EQ(f->FMaxScanLine, -1);
    FreeAndNil(f);
    FreeDDraw();
  }
}

TEST_F(RenderRuntimeTest, ADisplayModeChangeMidGameDrawsInTheNewFormat) {
  control->SimulateDisplay(1280, 1024, 32, 60);
  StartGame();
  f->FormPaint(f);
  ExpectPlayfield();

  control->SimulateDisplay(1024, 768, 16, 60);
  f->FormPaint(f);
  ASSERT_TRUE(f->FSurfacesReady);
  EXPECT_EQ(f->FPrimary->FDesc.dwWidth, 1024u);
  EXPECT_EQ(f->FPrimary->FDesc.ddpfPixelFormat.dwRBitMask, 0xF800u);
  EXPECT_EQ(f->FBackBuffer->FDesc.ddpfPixelFormat.dwRGBBitCount, 16u);
  EXPECT_EQ(f->FFrameCount, 2);
  ExpectPlayfield();
  EXPECT_TRUE(boxes.calls.empty());
}

}  // namespace
