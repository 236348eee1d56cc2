// The playfield's DirectDraw side against the recording fakes: the set-up, the pixel values of
// the colour fills, one frame, the vertical-blank statistics and the "&VBlank Data" item, lost
// surfaces and a display-mode change, failures, "Pause" and the background erasing.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "game/TyboDIU.h"
#include "platform/win32/WindowRegistry.h"
#include "tests/fakes/FakeDDraw.h"
#include "tests/game/render/RenderForm.h"

namespace {

// Both constants hold the same three flags; the names tell the copy to the window from the blits
// that build up the frame.
constexpr DWORD kFrameToWindow = DDBLT_ASYNC | DDBLT_WAIT | DDBLT_DDFX;
constexpr DWORD kIntoBackBuffer = DDBLT_WAIT | DDBLT_ASYNC | DDBLT_DDFX;

// Gives null when either the wrapper or the surface inside it is missing. The cast is unchecked,
// so this may be used only while the surfaces come from FakeDDraw.
FakeSurface* Fake(TDDSurface* s) {
  return s && s->FSurface ? static_cast<FakeSurface*>(s->FSurface.Get()) : nullptr;
}

// The masks say where each channel sits in a pixel. The 8-bit and 4-bit rows of the colour test
// pass zeros for them.
DDPIXELFORMAT Format(DWORD bits, DWORD r, DWORD g, DWORD b) {
  DDPIXELFORMAT f{};
  f.dwSize = sizeof(DDPIXELFORMAT);
  f.dwFlags = DDPF_RGB;
  f.dwRGBBitCount = bits;
  f.dwRBitMask = r;
  f.dwGBitMask = g;
  f.dwBBitMask = b;
  return f;
}

// The integer part of extent x fraction, found without a floating-point product: the float is
// its 24-bit mantissa times a power of two, so the product is an integer shifted by that power.
LONG TruncatedProduct(int extent, float fraction) {
  // For 220 x 0.7f, frexp gives the exponent 0 and the mantissa becomes 11744051. Times 220 that
  // is 2583691220, and shifted right by 24 it gives 153, where rounding would have given 154.
  int exponent = 0;
  const float m = std::frexp(std::fabs(fraction), &exponent);  // |fraction| = m * 2^exponent
  // A float carries 24 significant bits, so scaling m by 2^24 gives a whole number and the cast
  // loses nothing. The product with an int then fits easily into 64 bits.
  const auto mantissa = static_cast<int64_t>(std::ldexp(m, 24));
  const int64_t scaled = mantissa * extent;
  const int shift = 24 - exponent;
  // A shift as wide as the type is undefined, so tiny fractions are answered with 0 directly. A
  // negative shift arises for values of 2^24 and above and turns into a left shift.
  const int64_t whole = shift >= 63 ? 0 : shift >= 0 ? scaled >> shift : scaled << -shift;
  // The sign is put back after the shift, so negative products are cut towards zero like a cast to
  // an integer. Shifting a negative number right would round down instead: -12.8 must give -12,
  // not -13.
  return static_cast<LONG>(fraction < 0 ? -whole : whole);
}

// Finds the first call with exactly this name. A call that was not recorded gives the number of
// calls, which is past any real index, so the left side of an EXPECT_LT has to have happened.
size_t IndexOf(const std::string& call) {
  const std::vector<std::string> calls = Recorder().Calls();
  return static_cast<size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
}

// The box around the pixels of the client image darker than mid-grey; empty when there are none.
QRect DarkPixels(const QImage& image) {
  // A default QRect is null, and uniting it with a pixel's box gives just that box. With no dark
  // pixel it therefore stays empty.
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 96) box |= QRect(x, y, 1, 1);
  return box;
}

class RenderTest : public RenderFormTest {
 protected:
  // The base set-up makes no form, so the fakes are in place before a test calls MakeForm and
  // DirectDraw is first used.
  void SetUp() override {
    RenderFormTest::SetUp();
    fake = &FakeDDraw::Install();
  }
  // The base tear-down frees the form and the DirectDraw objects first, while the fakes behind
  // them still exist; only then are the fakes removed.
  void TearDown() override {
    RenderFormTest::TearDown();
    FakeDDraw::Uninstall();
  }

  // Every record of the fakes from here on.
  void ClearRecords() {
    // The calls and the blits are recorded in different places, so both have to be emptied. Tests
    // call this after MakeForm to drop the blits of the set-up; it needs a form, but surfaces that
    // were not made are skipped.
    Recorder().ClearCalls();
    for (TDDSurface* s : {f->FPrimary, f->FBackBuffer, f->FBatSurface, f->FBallSurface})
      if (Fake(s)) Fake(s)->blts.clear();
  }
  // The primary surface covers the whole screen, so a rectangle in client coordinates has to be
  // moved by the window's position before it can be compared with a blit to the primary.
  RECT OnScreen(RECT r) {
    POINT p[2] = {{r.left, r.top}, {r.right, r.bottom}};
    MapWindowPoints(f->Handle(), HWND_DESKTOP, p, 2);
    return {p[0].x, p[0].y, p[1].x, p[1].y};
  }

  // Points to the fakes that Install set up. The fixture does not delete them but leaves that to
  // Uninstall.
  FakeDDraw* fake = nullptr;
};

void ExpectRect(const RECT& r, LONG left, LONG top, LONG right, LONG bottom) {
  EXPECT_EQ(r.left, left);
  EXPECT_EQ(r.top, top);
  EXPECT_EQ(r.right, right);
  EXPECT_EQ(r.bottom, bottom);
}

TEST_F(RenderTest, SetUpMakesThePrimaryAndThreeImagesOfTheClientSize) {
  MakeForm();
  ASSERT_TRUE(f->FSurfacesReady);
  EXPECT_TRUE(boxes.calls.empty());
  ASSERT_TRUE(DDraw4);
  EXPECT_EQ(Recorder().Calls().front(), "DirectDrawCreate");
  // DirectDraw requires a cooperative level before it will create surfaces, so this order is part
  // of a working set-up.
  EXPECT_LT(IndexOf("dd.SetCooperativeLevel"), IndexOf("dd.CreateSurface"));
  ASSERT_EQ(Fake(f->FPrimary), fake->dd->Surface("primary"));
  // The wrapper and the clipper behind it must both name the form's window, since the clipper
  // keeps blits to the primary inside that window.
  EXPECT_EQ(f->FPrimary->FClipWnd, f->Handle());
  EXPECT_EQ(fake->clippers.at(0)->window, f->Handle());

  // The same arithmetic as the form is expected to use: a client of 640 x 480 has bats of 21 x 120
  // and a ball of 32 x 32.
  const int w = f->ClientWidth(), h = f->ClientHeight();
  const int batW = w / 30, batH = static_cast<int>(h * 0.25), ball = static_cast<int>(w * 0.05);
  struct Want {
    TDDSurface* surface;
    int width, height;
    DWORD fill;
  };
  // The ball's image starts out green like the field, so the corners around the disc blend in with
  // the background.
  for (const Want& want :
       {Want{f->FBackBuffer, w, h, 0x008000}, Want{f->FBatSurface, batW, batH, 0x800000},
        Want{f->FBallSurface, ball, ball, 0x008000}}) {
    FakeSurface* s = Fake(want.surface);
    ASSERT_TRUE(s);
    SCOPED_TRACE(s->name);
    EXPECT_EQ(want.surface->Owner(), f);
    EXPECT_EQ(s->desc.dwWidth, static_cast<DWORD>(want.width));
    EXPECT_EQ(s->desc.dwHeight, static_cast<DWORD>(want.height));
    EXPECT_TRUE(s->desc.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY);
    // Exactly one blit, with no destination rectangle, means that the fill covers the whole
    // surface.
    ASSERT_EQ(s->blts.size(), 1u);
    EXPECT_FALSE(s->blts[0].hasDest);
    EXPECT_EQ(s->blts[0].source, nullptr);
    EXPECT_EQ(s->blts[0].flags, static_cast<DWORD>(DDBLT_COLORFILL));
    EXPECT_EQ(s->blts[0].fx.dwFillColor, want.fill);
    EXPECT_EQ(s->blts[0].fx.dwSize, sizeof(DDBLTFX));
  }
  // The request names no pixel format, so the images take on that of the display, which lets them
  // be copied to the primary without conversion.
  EXPECT_EQ(fake->dd->lastRequest.dwFlags,
            static_cast<DWORD>(DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH));
  EXPECT_EQ(fake->dd->lastRequest.ddsCaps.dwCaps, static_cast<DWORD>(DDSCAPS_VIDEOMEMORY));
  // The ball's size is kept as a fraction of the client height although its pixels come from the
  // width: 32 pixels in a height of 480 give about 0.067.
  EXPECT_FLOAT_EQ(f->FBallSize, static_cast<float>(ball) / static_cast<float>(h));

  // The ball: a white disc with a black outline, and its device context given back.
  FakeSurface* b = Fake(f->FBallSurface);
  // A device context still held would keep the surface locked and make later blits from it fail.
  EXPECT_EQ(b->dc, nullptr);
  EXPECT_FALSE(f->FBallSurface->FLocked);
  EXPECT_EQ(b->image.pixel(ball / 2, ball / 2) & 0xFFFFFF, 0xFFFFFFu);
  // The outline touches the image's edges at the middle of its sides, so these two pixels are
  // black while the centre is white.
  EXPECT_EQ(b->image.pixel(0, ball / 2) & 0xFFFFFF, 0u);
  EXPECT_EQ(b->image.pixel(ball / 2, 0) & 0xFFFFFF, 0u);
}

TEST_F(RenderTest, TheDriversScanLineCapDecidesTheVBlankItem) {
  struct Case {
    DWORD caps;
    bool enabled, checked;
    const char* caption;
  };
  for (const Case& c : {Case{DDCAPS_BLT | DDCAPS_READSCANLINE, true, true, "&VBlank data: On"},
                        Case{DDCAPS_BLT | DDCAPS_BLTCOLORFILL, false, false, "&VBlank Data"}}) {
    SCOPED_TRACE(c.caption);
    // The capabilities have to be set before the form is made, because the set-up asks the driver
    // for them and decides on the menu item there.
    fake->driverCaps = c.caps;
    MakeForm();
    EXPECT_EQ(Recorder().Count("dd.GetCaps"), 1);
    EXPECT_EQ(f->mVBLData->Enabled(), c.enabled);
    EXPECT_EQ(f->mVBLData->Checked(), c.checked);
    EXPECT_EQ(f->mVBLData->Caption(), c.caption);
    // The next round needs a set-up from scratch: the form goes first, then DirectDraw, and the
    // recorded calls are emptied so that GetCaps again counts as one.
    FreeAndNil(f);
    FreeDDraw();
    Recorder().ClearCalls();
  }
}

TEST_F(RenderTest, FillColoursFollowThePixelFormat) {
  MakeForm();
  // A TColor holds red in its lowest byte and blue in its third, the reverse of the usual pixel
  // order, so 0x563412 has to become 0x123456 on a 24-bit or 32-bit surface.
  constexpr TColor kRGB = 0x563412;  // red 0x12, green 0x34, blue 0x56
  struct Case {
    const char* name;
    DDPIXELFORMAT format;
    TColor color;
    DWORD pixel;
  };
  // A channel loses its low bits to fit its mask. In 5-6-5 the mixed colour's red is 18 >> 3 = 2,
  // its green 52 >> 2 = 13 and its blue 86 >> 3 = 10; with five green bits, 52 >> 3 gives 6.
  const Case cases[] = {
      {"8 bits: the colour value itself", Format(8, 0, 0, 0), kRGB, 0x563412},
      {"5-6-5 green", Format(16, 0xF800, 0x07E0, 0x1F), clGreen, 32 << 5},
      {"5-6-5 dark red", Format(16, 0xF800, 0x07E0, 0x1F), clMaroon, 16 << 11},
      {"5-6-5 mixed", Format(16, 0xF800, 0x07E0, 0x1F), kRGB, (2 << 11) | (13 << 5) | 10},
      {"5-5-5 green", Format(16, 0x7C00, 0x03E0, 0x1F), clGreen, 16 << 5},
      {"5-5-5 white", Format(16, 0x7C00, 0x03E0, 0x1F), clWhite, 0x7FFF},
      {"5-5-5 mixed", Format(16, 0x7C00, 0x03E0, 0x1F), kRGB, (2 << 10) | (6 << 5) | 10},
      {"24 bits", Format(24, 0xFF0000, 0xFF00, 0xFF), kRGB, 0x123456},
      {"32 bits dark red", Format(32, 0xFF0000, 0xFF00, 0xFF), clMaroon, 0x800000},
      {"32 bits", Format(32, 0xFF0000, 0xFF00, 0xFF), kRGB, 0x123456},
      {"4 bits: no value", Format(4, 0, 0, 0), clWhite, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake's format is changed before the surface is made, so that the new surface is created
    // with it and the fill colour is worked out from it.
    fake->dd->surfaceFormat = c.format;
    f->MakeColorSurface(f->FBatSurface, 6, 3, c.color);
    FakeSurface* s = Fake(f->FBatSurface);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->desc.dwWidth, 6u);
    EXPECT_EQ(s->desc.dwHeight, 3u);
    // The value is checked twice, in the wrapper's own effects structure and in what actually
    // reached the blit.
    EXPECT_EQ(f->FBatSurface->FBltFX.dwFillColor, c.pixel);
    ASSERT_EQ(s->blts.size(), 1u);
    EXPECT_EQ(s->blts[0].flags, static_cast<DWORD>(DDBLT_COLORFILL));
    EXPECT_FALSE(s->blts[0].hasDest);
    EXPECT_EQ(s->blts[0].fx.dwFillColor, c.pixel);
  }
}

TEST_F(RenderTest, AFrameComposesTheBackBufferAndCopiesItAtTheBlank) {
  MakeForm();
  const int w = f->ClientWidth(), h = f->ClientHeight();
  const LONG batW = w / 30, batH = static_cast<LONG>(h * 0.25), ball = static_cast<LONG>(w * 0.05);
  // The blits record their source surface, so these pointers are what tells a ball from a bat
  // below.
  IDirectDrawSurface4* ballImage = f->FBallSurface->FSurface.Get();
  IDirectDrawSurface4* batImage = f->FBatSurface->FSurface.Get();
  f->FBatY[0] = 0.1f;
  f->FBatY[1] = 0.6f;
  f->FBallY = 0.25f;
  const LONG bat0Y = TruncatedProduct(h, 0.1f), bat1Y = TruncatedProduct(h, 0.6f);
  const LONG ballY = TruncatedProduct(h, 0.25f);

  struct Case {
    const char* name;
    bool alone, inPlay;
    float ballX;
    int ballBlits;  // 0 or 1
    bool ballClipped;
  };
  // At -0.02f a client 640 wide puts the ball at -12: the 32-pixel image loses its first 12
  // columns and lands on 0 to 20. At 1.0f it starts at the right edge itself, so nothing of it is
  // left to draw.
  for (const Case& c :
       {Case{"a game with the ball in play", false, true, 0.5f, 1, false},
        Case{"alone: only the right bat", true, true, 0.5f, 1, false},
        Case{"no ball in play", false, false, 0.5f, 0, false},
        Case{"the ball partly beyond the left edge", true, true, -0.02f, 1, true},
        Case{"the ball wholly beyond the right edge", true, true, 1.0f, 0, false}}) {
    SCOPED_TRACE(c.name);
    f->FAlone = c.alone;
    f->FBallInPlay = c.inPlay;
    f->FBallX = c.ballX;
    f->FFrameCount = 0;
    // The set-up's colour fills, and the blits of the previous case, would otherwise be counted as
    // part of this frame.
    ClearRecords();
    f->FormPaint(f);
    EXPECT_EQ(f->FFrameCount, 1);

    const auto& back = Fake(f->FBackBuffer)->blts;
    // One fill, the ball if it shows, and one or two bats: four blits in a full game, two when
    // playing alone with the ball out of sight.
    ASSERT_EQ(back.size(), static_cast<size_t>(1 + c.ballBlits + (c.alone ? 1 : 2)));
    EXPECT_FALSE(back[0].hasDest);
    EXPECT_EQ(back[0].source, nullptr);
    EXPECT_EQ(back[0].flags, static_cast<DWORD>(DDBLT_WAIT | DDBLT_ASYNC | DDBLT_COLORFILL));
    EXPECT_EQ(back[0].fx.dwFillColor, 0x008000u);
    // The index moves on past whatever was drawn, so the checks below fix the drawing order as
    // well as the contents.
    size_t i = 1;
    if (c.ballBlits) {
      const FakeBlt& b = back[i++];
      EXPECT_EQ(b.source, ballImage);
      EXPECT_EQ(b.flags, kIntoBackBuffer);
      EXPECT_EQ(b.hasSourceRect, c.ballClipped);
      const LONG x = TruncatedProduct(w, c.ballX);
      if (c.ballClipped) {
        ExpectRect(b.dest, 0, ballY, x + ball, ballY + ball);
        // x is negative here, so -x is the number of columns cut from the left of the image. The
        // top is not clipped.
        ExpectRect(b.sourceRect, -x, 0, ball, ball);
      } else {
        ExpectRect(b.dest, x, ballY, x + ball, ballY + ball);
      }
    }
    // The bats go on last and cover the ball.
    if (!c.alone) {
      EXPECT_EQ(back[i].source, batImage);
      ExpectRect(back[i++].dest, 0, bat0Y, batW, bat0Y + batH);
    }
    // The right bat belongs to FBatY[1] and is drawn in both kinds of game.
    EXPECT_EQ(back[i].source, batImage);
    EXPECT_EQ(back[i].flags, kIntoBackBuffer);
    ExpectRect(back[i].dest, w - batW, bat1Y, w, bat1Y + batH);

    const auto& primary = Fake(f->FPrimary)->blts;
    ASSERT_EQ(primary.size(), 1u);
    EXPECT_EQ(primary[0].source, f->FBackBuffer->FSurface.Get());
    EXPECT_FALSE(primary[0].hasSourceRect);
    EXPECT_EQ(primary[0].flags, kFrameToWindow);
    const RECT screen = OnScreen({0, 0, w, h});
    ExpectRect(primary[0].dest, screen.left, screen.top, screen.right, screen.bottom);
    // The wait comes before the copy and the status query after it, so the query tells whether the
    // copy ended while the blank still lasted.
    EXPECT_LT(IndexOf("dd.WaitForVerticalBlank"), IndexOf("primary.Blt"));
    EXPECT_LT(IndexOf("primary.Blt"), IndexOf("dd.GetVerticalBlankStatus"));
    EXPECT_EQ(Recorder().Count("clipper.SetHWnd"), 0);  // the window is already set
  }
}

// A position is the integer part of the exact product of the client extent and the fraction.
// Where that product lies just below a whole number, a product taken in float rounds up to it
// and the object lands one pixel too far down or right.
TEST_F(RenderTest, PositionsAreTheIntegerPartOfTheExactProduct) {
  MakeForm();
  struct Case {
    const char* name;
    int width, height;
    float ballX, ballY, bat0Y, bat1Y;
    LONG ballPx, ballPy, bat0Py, bat1Py;
  };
  const Case cases[] = {
      // 220 x 0.7f = 153.9999974, 200 x 0.7f = 139.9999976, 220 x 0.1f = 22.0000003
      {"220 high: 0.7 lies just below 154", 200, 220, 0.7f, 0.7f, 0.1f, 0.7f, 139, 153, 22, 153},
      // 200 x: 0.35f = 69.9999988, 0.77f = 153.9999962, 0.25f = 50, 0.02f = 3.9999999
      {"200 square: just below whole numbers", 200, 200, 0.35f, 0.77f, 0.25f, 0.02f, 69, 153, 50,
       3},
      // 320 x 0.5f = 160, 221 x: 0.5f = 110.5, 0.1f = 22.1000003, 0.75f = 165.75
      {"exact and just above", 320, 221, 0.5f, 0.5f, 0.1f, 0.75f, 160, 110, 22, 165},
  };
  f->FAlone = false;
  f->FBallInPlay = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f->SetClientWidth(c.width);
    f->SetClientHeight(c.height);
    // The system may hold a window to a minimum size, and the figures in the table would mean
    // nothing at another one, so the test stops here if the size was not taken.
    ASSERT_EQ(f->ClientWidth(), c.width);
    ASSERT_EQ(f->ClientHeight(), c.height);
    ASSERT_TRUE(f->FSurfacesReady);
    f->FBallX = c.ballX;
    f->FBallY = c.ballY;
    f->FBatY[0] = c.bat0Y;
    f->FBatY[1] = c.bat1Y;
    // Changing the client size may fill newly made images, so the records are emptied after the
    // resize and right before the paint.
    ClearRecords();
    f->FormPaint(f);

    const auto& back = Fake(f->FBackBuffer)->blts;
    ASSERT_EQ(back.size(), 4u);  // the fill, the ball, two bats
    EXPECT_EQ(back[1].source, f->FBallSurface->FSurface.Get());
    EXPECT_FALSE(back[1].hasSourceRect);  // wholly inside: not clipped
    EXPECT_EQ(back[1].dest.left, c.ballPx);
    EXPECT_EQ(back[1].dest.top, c.ballPy);
    EXPECT_EQ(back[2].dest.left, 0);
    EXPECT_EQ(back[2].dest.top, c.bat0Py);
    // The bat's width is an integer division: 200 / 30 is 6, so the right bat starts at 194.
    EXPECT_EQ(back[3].dest.left, c.width - c.width / 30);
    EXPECT_EQ(back[3].dest.top, c.bat1Py);
    // The other tests' expectations come from the helper: it agrees with these figures.
    EXPECT_EQ(TruncatedProduct(c.width, c.ballX), c.ballPx);
    EXPECT_EQ(TruncatedProduct(c.height, c.ballY), c.ballPy);
    EXPECT_EQ(TruncatedProduct(c.height, c.bat0Y), c.bat0Py);
    EXPECT_EQ(TruncatedProduct(c.height, c.bat1Y), c.bat1Py);
  }
}

// Positions may come from the other machine: values that are no numbers, or beyond any screen,
// leave their object out of the frame (and never reach an integer conversion).
TEST_F(RenderTest, NonFiniteOrHugePositionsLeaveTheirObjectOut) {
  MakeForm();
  const int h = f->ClientHeight();
  const IDirectDrawSurface4* ballImage = f->FBallSurface->FSurface.Get();
  const IDirectDrawSurface4* batImage = f->FBatSurface->FSurface.Get();
  // The position arithmetic can pass these through without complaint, but converting them to an
  // integer is undefined in C++, so they have to be caught before that.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float ballX, ballY, batY;
    bool ballDrawn, batsOnField;
  };
  // Each row spoils one thing, either a ball coordinate or the bats, and expects the other object
  // to be drawn as usual. 3e38f is still a finite float, so a test for infinity alone would let it
  // through.
  const Case cases[] = {
      {"ball x not a number", kNaN, 0.5f, 0.5f, false, true},
      {"ball y not a number", 0.5f, kNaN, 0.5f, false, true},
      {"ball x infinite", kInf, 0.5f, 0.5f, false, true},
      {"ball y minus infinite", 0.5f, -kInf, 0.5f, false, true},
      {"ball x huge", 3e38f, 0.5f, 0.5f, false, true},
      {"ball y huge and negative", 0.5f, -3e38f, 0.5f, false, true},
      {"bats not a number", 0.5f, 0.5f, kNaN, true, false},
      {"bats infinite", 0.5f, 0.5f, kInf, true, false},
  };
  f->FAlone = false;
  f->FBallInPlay = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f->FBallX = c.ballX;
    f->FBallY = c.ballY;
    f->FBatY[0] = f->FBatY[1] = c.batY;
    f->FFrameCount = 0;
    ClearRecords();
    f->FormPaint(f);

    int ballBlits = 0, batBlits = 0;
    for (const FakeBlt& b : Fake(f->FBackBuffer)->blts) {
      if (b.source == ballImage) ++ballBlits;
      if (b.source == batImage) {
        ++batBlits;
        // A bat with a bad position is still blitted, but to a place at or below the bottom edge,
        // where nothing of it shows. The ball, in contrast, gets no blit at all.
        EXPECT_EQ(b.dest.top < h, c.batsOnField);
      }
    }
    EXPECT_EQ(ballBlits, c.ballDrawn ? 1 : 0);
    EXPECT_EQ(batBlits, 2);
    EXPECT_EQ(Fake(f->FPrimary)->blts.size(), 1u);  // the frame still reaches the window
    EXPECT_EQ(f->FFrameCount, 1);
  }
}

TEST_F(RenderTest, VerticalBlankStatistics) {
  // Without this capability the menu item would be off, and the caption checked at the end would
  // carry no blank statistics.
  fake->driverCaps = DDCAPS_READSCANLINE;
  struct Case {
    const char* name;
    BOOL inBlank;
    HRESULT status, scan;
    std::vector<DWORD> lines;
    int notVBL, maxLine;
  };
  // Frames that end outside the blank are counted, and the largest scan line is kept: 100, 50, 300
  // gives a count of 3 and a maximum of 300. The maximum stays at -1 if no line was ever read.
  const Case cases[] = {
      {"every copy ends inside the blank", TRUE, DD_OK, DD_OK, {7, 7, 7}, 0, -1},
      {"outside the blank: the deepest line", FALSE, DD_OK, DD_OK, {100, 50, 300}, 3, 300},
      {"a failed status is not counted", FALSE, DDERR_GENERIC, DD_OK, {10, 10, 10}, 0, -1},
      {"a failed scan line counts the frame only",
       FALSE,
       DD_OK,
       DDERR_VERTICALBLANKINPROGRESS,
       {10, 10, 10},
       3,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeForm();
    fake->dd->inVerticalBlank = c.inBlank;
    Recorder().Set("dd.GetVerticalBlankStatus", c.status);
    Recorder().Set("dd.GetScanLine", c.scan);
    Recorder().ClearCalls();
    for (DWORD line : c.lines) {
      // Each paint finds its own scan line, so the result shows whether the largest or merely the
      // last one is kept.
      fake->dd->scanLine = line;
      f->FormPaint(f);
    }
    EXPECT_EQ(f->FNotVBLCount, c.notVBL);
    EXPECT_EQ(f->FMaxScanLine, c.maxLine);
    EXPECT_EQ(f->FFrameCount, 3);
    if (c.inBlank) {
      // Inside the blank the scan line is of no interest, so it must not even be asked for.
      EXPECT_EQ(Recorder().Count("dd.GetScanLine"), 0);
    }

    // What the caption shows of it.
    ASSERT_TRUE(f->mVBLData->Checked());
    // The counts reach the title bar through the timer handler, which is called by hand because
    // the real timer is switched off.
    f->TimerTick(f);
    EXPECT_EQ(f->Caption(), "Tybo [0:0] Lat=0 - NotVBL: " + std::to_string(c.notVBL) +
                                " of 3, Maxline " + std::to_string(c.maxLine));
    FreeAndNil(f);
    FreeDDraw();
    // LastCaptionTime is not part of the form, so it outlives it; setting it to zero lets the next
    // round's caption start as the first one did.
    LastCaptionTime = 0;
  }
}

TEST_F(RenderTest, LostSurfacesAreRestoredBeforeTheFrame) {
  struct Case {
    const char* name;
    HRESULT lost, backRestore;
    bool drawn;
  };
  for (const Case& c :
       {Case{"not lost", DD_OK, DD_OK, true},
        Case{"lost and restored", DDERR_SURFACELOST, DD_OK, true},
        Case{"the back buffer cannot be restored", DDERR_SURFACELOST, DDERR_SURFACELOST, false}}) {
    SCOPED_TRACE(c.name);
    MakeForm();
    f->FFrameCount = 0;
    // The results are set under the names the surfaces record their calls by, so the primary can
    // report a loss while the back buffer's own restore succeeds or fails.
    Recorder().Set(Fake(f->FPrimary)->CallName("IsLost"), c.lost);
    Recorder().Set(Fake(f->FBackBuffer)->CallName("Restore"), c.backRestore);
    ClearRecords();
    f->FormPaint(f);
    const int restores = Recorder().Count("primary.Restore");
    EXPECT_EQ(restores, c.lost == DD_OK ? 0 : 1);
    // The back buffer is surface1. Both surfaces have to be restored together, and neither may be
    // touched when nothing was lost.
    EXPECT_EQ(Recorder().Count("surface1.Restore"), restores);
    EXPECT_EQ(Fake(f->FPrimary)->blts.size(), c.drawn ? 1u : 0u);
    // If the restore fails, the frame is given up before composing starts, so even the back
    // buffer's fill is missing.
    EXPECT_EQ(Fake(f->FBackBuffer)->blts.empty(), !c.drawn);
    EXPECT_EQ(f->FFrameCount, c.drawn ? 1 : 0);  // a skipped frame is not counted
    EXPECT_TRUE(boxes.calls.empty());
    FreeAndNil(f);
    FreeDDraw();
  }
}

TEST_F(RenderTest, ADisplayModeChangeMakesTheWholeSetUpAgain) {
  MakeForm();
  Recorder().Set(Fake(f->FPrimary)->CallName("IsLost"), DDERR_SURFACELOST);
  // DDERR_WRONGMODE means that the display mode is no longer the one the surface was made in, so
  // restoring cannot help and everything has to be created anew.
  Recorder().Set(Fake(f->FPrimary)->CallName("Restore"), DDERR_WRONGMODE);
  f->FFrameCount = 0;
  Recorder().ClearCalls();
  f->FormPaint(f);

  // A new DirectDraw object with its own primary and images; the frame is drawn through them.
  EXPECT_EQ(Recorder().Count("DirectDrawCreate"), 1);
  ASSERT_TRUE(f->FSurfacesReady);
  // fake->dd is read after the paint, because the set-up has put a new DirectDraw object there.
  FakeDirectDraw* now = fake->dd;
  EXPECT_EQ(now->surfaces.size(), 4u);
  EXPECT_EQ(Fake(f->FPrimary), now->Surface("primary"));
  EXPECT_EQ(Fake(f->FBackBuffer), now->Surface("surface1"));
  EXPECT_EQ(Fake(f->FBatSurface), now->Surface("surface2"));
  EXPECT_EQ(Fake(f->FBallSurface), now->Surface("surface3"));
  EXPECT_EQ(Fake(f->FPrimary)->blts.size(), 1u);
  EXPECT_EQ(f->FFrameCount, 1);
  EXPECT_TRUE(boxes.calls.empty());

  // Once more, and this time the new set-up fails: its message, and nothing drawn, then or later.
  Recorder().Set(Fake(f->FPrimary)->CallName("IsLost"), DDERR_SURFACELOST);
  Recorder().Set(Fake(f->FPrimary)->CallName("Restore"), DDERR_WRONGMODE);
  // Creation itself fails this time, before any new surface exists, which is why the form's
  // surfaces must be null afterwards.
  Recorder().Set("DirectDrawCreate", DDERR_OUTOFMEMORY);
  f->FormPaint(f);
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text, "DirectDrawCreate: " + DDResultText(DDERR_OUTOFMEMORY));
  EXPECT_EQ(f->FFrameCount, 1);
  EXPECT_FALSE(f->FSurfacesReady);
  EXPECT_EQ(f->FPrimary, nullptr);
  EXPECT_EQ(f->FBackBuffer, nullptr);
  // A later paint must neither draw nor try again, or the user would get the same message box with
  // every repaint.
  f->FormPaint(f);
  EXPECT_EQ(f->FFrameCount, 1);
  EXPECT_EQ(boxes.calls.size(), 1u);
}

TEST_F(RenderTest, ImagesThatCannotBeMadeShowPauseUntilAResizeMakesThem) {
  // The primary and the back buffer are made, the bat is not.
  Recorder().Queue("dd.CreateSurface", {DD_OK, DD_OK, DDERR_OUTOFVIDEOMEMORY});
  MakeForm();
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text,
            "CreateSurface (IDirectDrawSurface4): " + DDResultText(DDERR_OUTOFVIDEOMEMORY));
  EXPECT_FALSE(f->FSurfacesReady);
  ASSERT_TRUE(f->FFrameTimer);  // the set-up itself succeeded: the game goes on

  f->FormPaint(f);
  EXPECT_TRUE(Fake(f->FPrimary)->blts.empty());
  EXPECT_FALSE(DarkPixels(*WindowClientImage(f->Handle())).isEmpty());  // "Pause"
  // A paint that shows "Pause" counts as a frame too, unlike one given up over lost surfaces.
  EXPECT_EQ(f->FFrameCount, 1);

  // The resize is what triggers another attempt at the images, and the queued failure has been
  // used up by then. The 60 extra pixels make the bat 2 pixels wider, so images of the old size
  // would be noticed.
  f->SetClientWidth(f->ClientWidth() + 60);
  ASSERT_TRUE(f->FSurfacesReady);
  EXPECT_EQ(f->FBackBuffer->FDesc.dwWidth, static_cast<DWORD>(f->ClientWidth()));
  EXPECT_EQ(f->FBatSurface->FDesc.dwWidth, static_cast<DWORD>(f->ClientWidth() / 30));
  f->FormPaint(f);
  EXPECT_EQ(Fake(f->FPrimary)->blts.size(), 1u);
  EXPECT_EQ(boxes.calls.size(), 1u);
}

TEST_F(RenderTest, InactiveTheWindowShowsPauseCentredOnTheErasedBackground) {
  MakeForm();
  SetActive(false);
  TCanvas* canvas = f->Canvas();
  // The form's colour may be a system colour, so it is resolved to real RGB before being compared
  // with a pixel.
  const TColor background = static_cast<TColor>(ColorToRGB(f->Color()));

  // The erase: the window's own while inactive, none while DirectDraw paints every pixel.
  canvas->SetPixel(5, 5, clRed);
  TWMEraseBkgnd erase{WM_ERASEBKGND, canvas->Handle(), 0, 0};
  SetActive(true);
  f->WMEraseBkgnd(erase);
  EXPECT_EQ(erase.Result, 1);
  EXPECT_EQ(canvas->Pixels(5, 5), clRed);
  SetActive(false);
  // The result is cleared so that the 1 left by the first call cannot pass for the answer of the
  // second.
  erase.Result = 0;
  f->WMEraseBkgnd(erase);
  EXPECT_EQ(erase.Result, 1);
  EXPECT_EQ(canvas->Pixels(5, 5), background);

  ClearRecords();
  f->FFrameCount = 0;
  f->FormPaint(f);
  EXPECT_TRUE(Fake(f->FPrimary)->blts.empty());
  EXPECT_EQ(Recorder().Count("dd.WaitForVerticalBlank"), 0);
  EXPECT_EQ(f->FFrameCount, 1);
  EXPECT_EQ(canvas->Font()->Name(), "Arial");
  EXPECT_EQ(canvas->Font()->Size(), 35);
  EXPECT_EQ(canvas->Brush()->Style(), TBrushStyle::bsClear);
  // With TA_CENTER the x given to the text output is the middle of the text, which is how it ends
  // up centred without being measured.
  EXPECT_EQ(GetTextAlign(canvas->Handle()), TA_CENTER);

  const int w = f->ClientWidth(), h = f->ClientHeight();
  const QImage& image = *WindowClientImage(f->Handle());
  const QRect text = DarkPixels(image);
  ASSERT_FALSE(text.isEmpty());
  // A few pixels of tolerance allow for the uneven side bearings of the letters, since the box
  // surrounds the dark pixels and not the text's full advance width.
  EXPECT_NEAR(text.center().x(), w / 2, 3);
  // The text hangs down from the middle of the window, so its top lies at or below half the
  // height.
  EXPECT_GE(text.top(), h / 2);
  EXPECT_GT(text.width(), 60);  // five letters of 35 points
  EXPECT_EQ(canvas->Pixels(2, 2), background);
}

TEST_F(RenderTest, WithoutTheRuntimeTheSetUpReportsAndTheGameQuits) {
  FakeDDraw::Uninstall();
  ASSERT_EQ(DirectDrawCreate, nullptr);  // this test binary loads no "DDraw.dll"
  MakeForm();
  ASSERT_EQ(boxes.calls.size(), 1u);
  // rfind with the position 0 can only match at the start, so this checks the prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(boxes.calls[0].text.rfind("DirectDrawCreate: ", 0), 0u) << boxes.calls[0].text;
  EXPECT_EQ(f->FFrameTimer, nullptr);  // FormCreate stopped there
  EXPECT_FALSE(DDraw4);
  // Painting and resizing can still reach a form whose set-up failed, so both must cope with
  // missing surfaces and show no second message.
  f->FormPaint(f);
  f->FormResize(f);
  EXPECT_EQ(f->FFrameCount, 0);
  EXPECT_EQ(boxes.calls.size(), 1u);
}

}  // namespace
