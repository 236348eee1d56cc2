// The ddraw runtime, loaded as the programs load it ("DDraw.dll" through the DDraw module), on a
// simulated display: pixel formats read back pixel by pixel, blits, device contexts, the window
// behind the primary surface, lost surfaces and the raster timeline.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <functional>

#include "display/DDraw.h"
#include "display/DDrawWrap.h"
#include "platform/ddraw/DDrawTest.h"
#include "platform/vcl/AppObject.h"
#include "platform/vcl/Forms.h"
#include "platform/win32/WindowRegistry.h"
#include "tests/support/QtTest.h"

namespace {

// The runtime's simulated display and driven clock; set once the suite has bound the runtime.
const DDrawTestControl* Control = nullptr;

// Builds the pixel format for a depth. 15 and 16 share a bit count of 16 and differ only in their
// masks; 24 and 32 share their masks and differ only in the bit count. 8 bits has no masks, just
// the palette flag.
DDPIXELFORMAT FormatFor(int bits) {
  DDPIXELFORMAT f{};
  f.dwSize = sizeof(DDPIXELFORMAT);
  f.dwFlags = DDPF_RGB;
  f.dwRGBBitCount = bits == 15 ? 16 : static_cast<DWORD>(bits);
  switch (bits) {
    case 8:
      f.dwFlags |= DDPF_PALETTEINDEXED8;
      break;
    case 15:
      f.dwRBitMask = 0x7C00;
      f.dwGBitMask = 0x03E0;
      f.dwBBitMask = 0x001F;
      break;
    case 16:
      f.dwRBitMask = 0xF800;
      f.dwGBitMask = 0x07E0;
      f.dwBBitMask = 0x001F;
      break;
    default:
      f.dwRBitMask = 0xFF0000;
      f.dwGBitMask = 0x00FF00;
      f.dwBBitMask = 0x0000FF;
      break;
  }
  return f;
}

// The size must be that of the whole record, since Blt refuses a fill whose record carries another
// one.
DDBLTFX FillFX(DWORD color) {
  DDBLTFX fx{};
  fx.dwSize = sizeof(DDBLTFX);
  fx.dwFillColor = color;
  return fx;
}

// Each test gets a fresh DirectDraw object with the normal cooperative level, on a simulated 800 x
// 600 display of 32 bits at 60 Hz. The runtime is bound once for the suite, so the display and the
// clock are shared by the tests and put back after each.
class DDrawRuntimeTest : public ::testing::Test {
 protected:
  // The control is looked up in the loaded library, so the module has to be initialised first.
  static void SetUpTestSuite() {
    InitDDrawModule();
    Control = DDrawTestControlOf(DDrawLib);
  }

  void SetUp() override {
    ASSERT_TRUE(DirectDrawCreate) << "the runtime was not found beside the test";
    ASSERT_TRUE(Control);
    Control->SimulateDisplay(800, 600, 32, 60);
    dd4 = NewObject(true);
    ASSERT_TRUE(dd4);
  }
  // This runs even when an assertion in SetUp has failed, so Control may still be null. The object
  // is released while the simulated display it was made on is still in place.
  void TearDown() override {
    dd4 = nullptr;
    if (!Control) return;
    Control->UseRealDisplay();
    Control->UseRealClock();
  }

  // Goes through the old interface to IDirectDraw4, as DirectDrawCreate hands out only the former.
  // Returns null if a step fails. With setLevel false the object has no cooperative level yet,
  // which the tests of refused creation and of the levels need.
  static ComPtr<IDirectDraw4> NewObject(bool setLevel) {
    ComPtr<IDirectDraw> dd;
    if (DirectDrawCreate(nullptr, &dd, nullptr) != DD_OK) return nullptr;
    ComPtr<IDirectDraw4> four;
    if (dd->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void**>(&four)) != DD_OK)
      return nullptr;
    if (setLevel && four->SetCooperativeLevel(nullptr, DDSCL_NORMAL) != DD_OK) return nullptr;
    return four;
  }

  // bits: 0 for the display's format; 15 for 5-5-5.
  HRESULT Make(ComPtr<IDirectDrawSurface4>& s, int w, int h, int bits,
               DWORD caps = DDSCAPS_VIDEOMEMORY) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    // With bits 0 the pixel format flag stays out, and the runtime takes the display's current
    // format.
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | (bits ? DDSD_PIXELFORMAT : 0);
    d.dwWidth = static_cast<DWORD>(w);
    d.dwHeight = static_cast<DWORD>(h);
    d.ddsCaps.dwCaps = caps;
    if (bits) d.ddpfPixelFormat = FormatFor(bits);
    return dd4->CreateSurface(&d, &s, nullptr);
  }
  // A failure is reported but does not stop the test, and the caller then gets a null pointer.
  ComPtr<IDirectDrawSurface4> Make(int w, int h, int bits, DWORD caps = DDSCAPS_VIDEOMEMORY) {
    ComPtr<IDirectDrawSurface4> s;
    EXPECT_EQ(Make(s, w, h, bits, caps), DD_OK);
    return s;
  }
  // Just the capability is set: a primary surface takes its size from the display, and a
  // description that gives one is refused.
  static DDSURFACEDESC2 PrimaryDesc() {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    return d;
  }
  ComPtr<IDirectDrawSurface4> Primary() {
    DDSURFACEDESC2 d = PrimaryDesc();
    ComPtr<IDirectDrawSurface4> s;
    EXPECT_EQ(dd4->CreateSurface(&d, &s, nullptr), DD_OK);
    return s;
  }

  // The colour is a raw value in the surface's own format, not RGB: 0xF800 is red on a 5-6-5
  // surface. A null rectangle fills the whole surface.
  static HRESULT Fill(IDirectDrawSurface4* s, DWORD color, RECT* r = nullptr) {
    DDBLTFX fx = FillFX(color);
    return s->Blt(r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
  }

  // Every pixel's raw value, row by row.
  static std::vector<uint32_t> ReadBack(IDirectDrawSurface4* s) {
    // Locks the whole surface, so this fails and returns an empty vector while a lock or a device
    // context is out, or when the surface is lost.
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    std::vector<uint32_t> px;
    if (s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr) != DD_OK) return px;
    const int bytes = static_cast<int>(d.ddpfPixelFormat.dwRGBBitCount / 8);
    for (DWORD y = 0; y < d.dwHeight; ++y)
      for (DWORD x = 0; x < d.dwWidth; ++x) {
        // Rows are found by the pitch, which can exceed the pixels' bytes: seven 24-bit pixels
        // take 21 bytes in a row of 24.
        const auto* p = static_cast<const uint8_t*>(d.lpSurface) + y * d.lPitch + x * bytes;
        uint32_t v = 0;
        // The lowest byte comes first in memory: 56 34 12 reads as 0x123456.
        for (int i = 0; i < bytes; ++i) v |= uint32_t{p[i]} << (8 * i);
        px.push_back(v);
      }
    s->Unlock(nullptr);
    return px;
  }

  ComPtr<IDirectDraw4> dd4;
};

// ---- Formats, fills and blits -------------------------------------------------------------------

struct FormatCase {
  int bits;  // 15: 5-5-5
  DWORD bitCount, rMask, gMask, bMask;
  // Rows are rounded up to a multiple of four bytes: 7 gives 8, 14 gives 16, 21 gives 24, and 28
  // stays as it is.
  int pitch7;               // the pitch of a 7-pixel row
  uint32_t backdrop, mark;  // raw values
  uint32_t markRGB;         // what `mark` shows as
};

// The two 16-bit rows have the same backdrop but different marks: full green is 0x03E0 with five
// bits and 0x07E0 with six, and both must come out as 0x00FF00 in 32 bits.
const FormatCase Formats[] = {
    {8, 8, 0, 0, 0, 8, 0x25, 0xE0, 0xFF0000},
    {15, 16, 0x7C00, 0x03E0, 0x001F, 16, 0x1234, 0x03E0, 0x00FF00},
    {16, 16, 0xF800, 0x07E0, 0x001F, 16, 0x1234, 0x07E0, 0x00FF00},
    {24, 24, 0xFF0000, 0xFF00, 0xFF, 24, 0x102030, 0x123456, 0x123456},
    {32, 32, 0xFF0000, 0xFF00, 0xFF, 28, 0x00102030, 0x00ABCDEF, 0xABCDEF},
};

TEST_F(DDrawRuntimeTest, FormatsFillsAndBlitsReadBackPixelByPixel) {
  for (const FormatCase& f : Formats) {
    SCOPED_TRACE(f.bits);
    ComPtr<IDirectDrawSurface4> a = Make(7, 5, f.bits);
    ASSERT_TRUE(a);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    ASSERT_EQ(a->GetSurfaceDesc(&d), DD_OK);
    EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, f.bitCount);
    EXPECT_EQ(d.ddpfPixelFormat.dwRBitMask, f.rMask);
    EXPECT_EQ(d.ddpfPixelFormat.dwGBitMask, f.gMask);
    EXPECT_EQ(d.ddpfPixelFormat.dwBBitMask, f.bMask);
    EXPECT_EQ(d.lPitch, f.pitch7);
    // The address of the pixels is given out by Lock alone, not by the description.
    EXPECT_EQ(d.lpSurface, nullptr);
    // Make asked for video memory only; the runtime adds the off-screen and local memory flags
    // itself.
    EXPECT_EQ(d.ddsCaps.dwCaps, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM);

    // Backdrop, with a mark at (2, 1)-(5, 3).
    ASSERT_EQ(Fill(a.Get(), f.backdrop), DD_OK);
    // The right and bottom edges are exclusive, so this covers x 2 to 4 and y 1 to 2: three pixels
    // by two.
    RECT mark{2, 1, 5, 3};
    ASSERT_EQ(Fill(a.Get(), f.mark, &mark), DD_OK);
    std::vector<uint32_t> px = ReadBack(a.Get());
    ASSERT_EQ(px.size(), 35u);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const bool in = x >= 2 && x < 5 && y >= 1 && y < 3;
        EXPECT_EQ(px[y * 7 + x], in ? f.mark : f.backdrop) << x << "," << y;
      }

    // The mark copied to the top left of a cleared surface of the same format.
    ComPtr<IDirectDrawSurface4> b = Make(7, 5, f.bits);
    // The same size as the mark, so nothing is stretched. The pixels outside it must read 0, which
    // shows that a new surface starts out cleared.
    RECT to{0, 0, 3, 2};
    ASSERT_EQ(b->Blt(&to, a.Get(), &mark, DDBLT_WAIT | DDBLT_ASYNC, nullptr), DD_OK);
    px = ReadBack(b.Get());
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x)
        EXPECT_EQ(px[y * 7 + x], (x < 3 && y < 2) ? f.mark : 0u) << x << "," << y;

    // Into 32 bits, converted.
    ComPtr<IDirectDrawSurface4> c = Make(3, 2, 32);
    ASSERT_EQ(c->Blt(nullptr, a.Get(), &mark, DDBLT_WAIT, nullptr), DD_OK);
    for (uint32_t v : ReadBack(c.Get())) EXPECT_EQ(v, f.markRGB);
  }
}

// A rectangle must lie wholly inside its surface and have a positive width and height; it is
// refused, not clipped. Each case spoils one rectangle and passes null, meaning the whole surface,
// for the other, so the result can come from that rectangle alone.
TEST_F(DDrawRuntimeTest, BadRectanglesAndParameters) {
  ComPtr<IDirectDrawSurface4> dst = Make(10, 10, 32);
  ComPtr<IDirectDrawSurface4> src = Make(4, 4, 32);
  struct Case {
    const char* name;
    bool hasDest;
    RECT dest;
    bool hasSrc;
    RECT src;
  };
  const Case cases[] = {
      {"dest beyond the right", true, {8, 0, 11, 4}, false, {}},
      {"dest above", true, {0, -1, 4, 3}, false, {}},
      {"dest empty", true, {3, 3, 3, 6}, false, {}},
      {"dest upside down", true, {5, 5, 2, 2}, false, {}},
      {"source beyond", false, {}, true, {0, 0, 5, 4}},
      {"source empty", false, {}, true, {2, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    // Blt takes pointers to non-const rectangles, so it gets copies of the constant case.
    RECT d = c.dest, s = c.src;
    EXPECT_EQ(
        dst->Blt(c.hasDest ? &d : nullptr, src.Get(), c.hasSrc ? &s : nullptr, DDBLT_WAIT, nullptr),
        DDERR_INVALIDRECT)
        << c.name;
  }
  // A copy needs a source surface, and a fill needs its effects record.
  EXPECT_EQ(dst->Blt(nullptr, nullptr, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(dst->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, nullptr), DDERR_INVALIDPARAMS);
  DDBLTFX small = FillFX(0);
  small.dwSize = 100;  // the 32-bit size is not this record's
  EXPECT_EQ(dst->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &small), DDERR_INVALIDPARAMS);
  // Colour keys are refused outright; ignoring the flag would copy the pixels meant to be
  // transparent.
  EXPECT_EQ(dst->Blt(nullptr, src.Get(), nullptr, DDBLT_KEYSRC, nullptr), DDERR_UNSUPPORTED);
}

// Four pixels by one are stretched to eight by two: each source pixel becomes two wide and two
// high, so both rows read the same.
TEST_F(DDrawRuntimeTest, StretchedAndOverlappingCopies) {
  ComPtr<IDirectDrawSurface4> s = Make(4, 1, 32);
  RECT left{0, 0, 2, 1}, right{2, 0, 4, 1};
  Fill(s.Get(), 0x111111, &left);
  Fill(s.Get(), 0x222222, &right);
  ComPtr<IDirectDrawSurface4> big = Make(8, 2, 32);
  ASSERT_EQ(big->Blt(nullptr, s.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);
  const std::vector<uint32_t> expected = {0x111111, 0x111111, 0x111111, 0x111111,
                                          0x222222, 0x222222, 0x222222, 0x222222};
  std::vector<uint32_t> px = ReadBack(big.Get());
  EXPECT_EQ(std::vector<uint32_t>(px.begin(), px.begin() + 8), expected);
  EXPECT_EQ(std::vector<uint32_t>(px.begin() + 8, px.end()), expected);

  // Within one surface, the source read before it is overwritten.
  RECT from{0, 0, 3, 1}, to{1, 0, 4, 1};
  // The row is 1 1 2 2, in short, and its first three pixels move one to the right, giving 1 1 1
  // 2. Copying pixel by pixel from the left would read values already overwritten and give 1 1 1
  // 1.
  ASSERT_EQ(s->Blt(&to, s.Get(), &from, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(ReadBack(s.Get()), (std::vector<uint32_t>{0x111111, 0x111111, 0x111111, 0x222222}));
}

// ---- Device contexts and locks ------------------------------------------------------------------

TEST_F(DDrawRuntimeTest, DeviceContextDrawsOnTheSurfaceMemory) {
  // The raw value that white drawn through the context must leave in each format. In 8 bits it is
  // the palette index 0xFF.
  struct Case {
    int bits;
    uint32_t white;
  };
  for (const Case c : {Case{8, 0xFF}, Case{16, 0xFFFF}, Case{24, 0xFFFFFF}, Case{32, 0xFFFFFF}}) {
    SCOPED_TRACE(c.bits);
    ComPtr<IDirectDrawSurface4> s = Make(41, 41, c.bits);
    HDC dc = nullptr;
    ASSERT_EQ(s->GetDC(&dc), DD_OK);
    // While a context is out, the surface refuses a second one, a blit from it and a lock. The
    // wait flags don't help: the calls return at once, as waiting for a context held by the same
    // thread would never end.
    HDC second = nullptr;
    EXPECT_EQ(s->GetDC(&second), DDERR_DCALREADYCREATED);
    ComPtr<IDirectDrawSurface4> other = Make(41, 41, c.bits);
    EXPECT_EQ(other->Blt(nullptr, s.Get(), nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
    {
      TCanvas canvas;
      canvas.SetHandle(dc);
      canvas.Brush()->SetColor(clWhite);
      canvas.Pen()->SetColor(clWhite);
      canvas.Ellipse(0, 0, 41, 41);
      // Takes the context away from the canvas before the surface gets it back, so the canvas does
      // not hold a released handle.
      canvas.SetHandle(nullptr);
    }
    // A foreign handle is refused without giving up the real context, which the next line can
    // still release, once.
    EXPECT_EQ(s->ReleaseDC(reinterpret_cast<HDC>(0x10)), DDERR_INVALIDPARAMS);
    ASSERT_EQ(s->ReleaseDC(dc), DD_OK);
    EXPECT_EQ(s->ReleaseDC(dc), DDERR_NODC);
    const std::vector<uint32_t> px = ReadBack(s.Get());
    // With an odd side of 41 the centre is a whole pixel, at row 20 and column 20.
    EXPECT_EQ(px[20 * 41 + 20], c.white);  // the centre
    EXPECT_EQ(px[0], 0u);                  // the corners stay as they were
    EXPECT_EQ(px[41 * 41 - 1], 0u);
    EXPECT_EQ(px[20 * 41 + 1], c.white);  // the left edge, half way down
  }
}

// The pointer is that of the rectangle's corner, not of the surface. Writing its first pixel
// therefore changes (2, 1), which is index 1 * 8 + 2 = 10 of the read-back. The refused second
// lock leaves the first in force, so exactly one Unlock succeeds.
TEST_F(DDrawRuntimeTest, LockHandsOutTheRectangleAndRefusesASecondLock) {
  ComPtr<IDirectDrawSurface4> s = Make(8, 4, 16);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof(d);
  RECT r{2, 1, 4, 3};
  ASSERT_EQ(s->Lock(&r, &d, DDLOCK_WAIT, nullptr), DD_OK);
  static_cast<uint16_t*>(d.lpSurface)[0] = 0xBEEF;
  DDSURFACEDESC2 again{};
  again.dwSize = sizeof(again);
  EXPECT_EQ(s->Lock(nullptr, &again, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
  EXPECT_EQ(s->Unlock(nullptr), DD_OK);
  EXPECT_EQ(s->Unlock(nullptr), DDERR_NOTLOCKED);
  EXPECT_EQ(ReadBack(s.Get())[1 * 8 + 2], 0xBEEFu);
  d.dwSize = 124;  // the 32-bit size is not this record's
  EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_INVALIDPARAMS);
}

// ---- The primary surface and the window ---------------------------------------------------------

TEST_F(DDrawRuntimeTest, BlitsIntoThePrimaryLandInTheClipWindowClipped) {
  TForm* form = New<TForm>(nullptr);
  form->SetBounds(40, 30, 200, 150);
  form->SetClientWidth(100);
  form->SetClientHeight(80);
  form->Show();
  // The window's image gets its size only as events are processed, and the pixel checks below rely
  // on a client area of 100 by 80.
  ASSERT_TRUE(PumpUntil([&] {
    QImage* i = WindowClientImage(form->Handle());
    return i && i->width() == 100 && i->height() == 80;
  }));
  const HWND window = form->Handle();

  ComPtr<IDirectDrawSurface4> primary = Primary();
  ComPtr<IDirectDrawClipper> clipper;
  ASSERT_EQ(DirectDrawCreateClipper(0, &clipper, nullptr), DD_OK);
  ASSERT_EQ(clipper->SetHWnd(0, window), DD_OK);
  ASSERT_EQ(primary->SetClipper(clipper.Get()), DD_OK);

  // A 5-6-5 picture, green with a red square at its top left, placed 5 pixels above and left of
  // the client area and larger than it.
  ComPtr<IDirectDrawSurface4> back = Make(120, 90, 16);
  Fill(back.Get(), 0x07E0);
  RECT square{0, 0, 10, 10};
  Fill(back.Get(), 0xF800, &square);
  // Blits to the primary use screen coordinates, while pixels of the window's image count from the
  // client area's corner; this origin converts between them.
  const QPoint o = WindowClientOrigin(window);
  // 120 by 90, the size of the picture, so it is clipped but not scaled. Shifted by -5, the
  // 10-pixel red square covers client pixels 0 to 4: (4, 4) is red and (5, 5) already green.
  RECT dest{o.x() - 5, o.y() - 5, o.x() + 115, o.y() + 85};
  ASSERT_EQ(primary->Blt(&dest, back.Get(), nullptr, DDBLT_WAIT | DDBLT_ASYNC, nullptr), DD_OK);
  QImage* image = WindowClientImage(window);
  EXPECT_EQ(image->pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(image->pixel(4, 4), 0xFFFF0000u);
  EXPECT_EQ(image->pixel(5, 5), 0xFF00FF00u);
  EXPECT_EQ(image->pixel(99, 79), 0xFF00FF00u);

  // A fill in the display's format (32 bits), hanging over the bottom right.
  RECT corner{o.x() + 90, o.y() + 70, o.x() + 300, o.y() + 300};
  ASSERT_EQ(Fill(primary.Get(), 0x0000FF, &corner), DD_OK);
  EXPECT_EQ(image->pixel(90, 70), 0xFF0000FFu);
  EXPECT_EQ(image->pixel(99, 79), 0xFF0000FFu);
  EXPECT_EQ(image->pixel(89, 69), 0xFF00FF00u);

  // Wholly outside the window: nothing to draw, no error.
  RECT away{o.x() + 500, o.y(), o.x() + 520, o.y() + 20};
  // The rectangle starts 400 pixels to the right of the client area's edge. Clipping leaves
  // nothing, which counts as success.
  EXPECT_EQ(Fill(primary.Get(), 0, &away), DD_OK);
  EXPECT_EQ(image->pixel(99, 79), 0xFF0000FFu);

  // Coordinates beyond any screen are refused, not wrapped around.
  for (RECT huge : {RECT{INT32_MIN, 0, INT32_MAX, 10}, RECT{0, INT32_MIN + 1, 10, 10},
                    RECT{o.x(), o.y(), INT32_MAX, o.y() + 10}}) {
    // The first two rectangles have a width or height that does not fit in 32 bits: INT32_MAX -
    // INT32_MIN would wrap to -1. Both the copy and the fill must refuse them, and the pixel check
    // after the loop shows that nothing was drawn.
    EXPECT_EQ(primary->Blt(&huge, back.Get(), nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    EXPECT_EQ(Fill(primary.Get(), 0, &huge), DDERR_INVALIDRECT);
  }
  EXPECT_EQ(image->pixel(0, 0), 0xFFFF0000u);

  // The primary holds the clipper tied to the form's window, so it is released before the form.
  primary = nullptr;
  form->Free();
}

TEST_F(DDrawRuntimeTest, OnePrimaryPerObjectAndItsPlainDescription) {
  ComPtr<IDirectDrawSurface4> primary = Primary();
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof(d);
  ASSERT_EQ(primary->GetSurfaceDesc(&d), DD_OK);
  EXPECT_EQ(d.dwWidth, 800u);
  EXPECT_EQ(d.dwHeight, 600u);
  EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, 32u);
  EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE);
  EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY);

  DDSURFACEDESC2 again = PrimaryDesc();
  ComPtr<IDirectDrawSurface4> second;
  EXPECT_EQ(dd4->CreateSurface(&again, &second, nullptr), DDERR_PRIMARYSURFACEALREADYEXISTS);
  // This was the only reference, so the surface is destroyed here and the object may make a
  // primary again.
  primary = nullptr;
  EXPECT_EQ(dd4->CreateSurface(&again, &second, nullptr), DD_OK);
}

// SetUp has put the simulation in place, so it is switched off before the primary is made. Depths
// of 15 and 16 both count as 16 bits, and other depths as 32.
TEST_F(DDrawRuntimeTest, WithoutSimulationThePrimaryIsTheRealScreen) {
  Control->UseRealDisplay();
  ComPtr<IDirectDrawSurface4> primary = Primary();
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof(d);
  ASSERT_EQ(primary->GetSurfaceDesc(&d), DD_OK);
  QScreen* screen = QGuiApplication::primaryScreen();
  EXPECT_EQ(static_cast<int>(d.dwWidth), screen->geometry().width());
  EXPECT_EQ(static_cast<int>(d.dwHeight), screen->geometry().height());
  const int depth = screen->depth();
  EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, depth == 16 || depth == 15 ? 16u : 32u) << depth;
  // A depth of 15 also reports 16 bits but has other masks, so the red mask is checked for 16
  // alone.
  if (depth == 16) {
    EXPECT_EQ(d.ddpfPixelFormat.dwRBitMask, 0xF800u);
  }
}

// ---- Creation -----------------------------------------------------------------------------------

TEST_F(DDrawRuntimeTest, CreateSurfaceReportsWhereTheMemoryIs) {
  struct Case {
    DWORD asked, made;
  };
  // A request that names no memory, or just video memory, gets local video memory. System memory
  // is used only when asked for. The off-screen flag is reported in either case.
  const DWORD video = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
  const DWORD system = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
  const Case cases[] = {{DDSCAPS_VIDEOMEMORY, video},
                        {0, video},
                        {DDSCAPS_SYSTEMMEMORY, system},
                        {DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, system}};
  for (const Case& c : cases) {
    ComPtr<IDirectDrawSurface4> s = Make(4, 4, 0, c.asked);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    ASSERT_EQ(s->GetSurfaceDesc(&d), DD_OK);
    EXPECT_EQ(d.ddsCaps.dwCaps, c.made) << std::hex << c.asked;
    EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, 32u);  // the display's format
  }
}

TEST_F(DDrawRuntimeTest, CreateSurfaceRefusals) {
  struct Case {
    const char* name;
    DWORD flags, width, height, caps, size;
    DWORD rMask;
    HRESULT result;
  };
  const DWORD all = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  const DWORD size = sizeof(DDSURFACEDESC2);
  // Each case departs from a valid description in one respect, so the result names that fault.
  const Case cases[] = {
      {"video and system", all, 4, 4, DDSCAPS_VIDEOMEMORY | DDSCAPS_SYSTEMMEMORY, size, 0,
       DDERR_INVALIDCAPS},
      {"flipping", all, 4, 4, DDSCAPS_FLIP | DDSCAPS_COMPLEX, size, 0, DDERR_INVALIDCAPS},
      {"no width", DDSD_CAPS | DDSD_HEIGHT, 4, 4, 0, size, 0, DDERR_INVALIDPARAMS},
      {"zero height", all, 4, 0, 0, size, 0, DDERR_INVALIDPARAMS},
      {"too wide", all, 20000, 4, 0, size, 0, DDERR_TOOBIGWIDTH},
      {"too high", all, 4, 20000, 0, size, 0, DDERR_TOOBIGHEIGHT},
      {"32-bit size", all, 4, 4, 0, 124, 0, DDERR_INVALIDPARAMS},
      {"primary with a size", all, 4, 4, DDSCAPS_PRIMARYSURFACE, size, 0, DDERR_INVALIDPARAMS},
      {"odd 16-bit masks", all | DDSD_PIXELFORMAT, 4, 4, 0, size, 0x0F00, DDERR_INVALIDPIXELFORMAT},
  };
  for (const Case& c : cases) {
    DDSURFACEDESC2 d{};
    d.dwSize = c.size;
    d.dwFlags = c.flags;
    d.dwWidth = c.width;
    d.dwHeight = c.height;
    d.ddsCaps.dwCaps = c.caps;
    // Every case carries a pixel format, mostly with a red mask of 0, but the runtime looks at it
    // only when DDSD_PIXELFORMAT is set, as in the last case.
    d.ddpfPixelFormat = FormatFor(16);
    d.ddpfPixelFormat.dwRBitMask = c.rMask;
    ComPtr<IDirectDrawSurface4> s;
    EXPECT_EQ(dd4->CreateSurface(&d, &s, nullptr), c.result) << c.name;
    // A refused creation must leave the caller's pointer null.
    EXPECT_FALSE(s) << c.name;
  }
  ComPtr<IDirectDraw4> unset = NewObject(false);
  ComPtr<IDirectDrawSurface4> s;
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof(d);
  d.dwFlags = all;
  // A description that is otherwise valid, so the missing cooperative level is the only reason for
  // the refusal.
  d.dwWidth = d.dwHeight = 4;
  EXPECT_EQ(unset->CreateSurface(&d, &s, nullptr), DDERR_NOCOOPERATIVELEVELSET);
  EXPECT_EQ(unset->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN),
            DDERR_UNSUPPORTED);
}

TEST_F(DDrawRuntimeTest, OnlyWindowedMainThreadLevelsAreAccepted) {
  struct Case {
    const char* name;
    DWORD flags;
    HRESULT result;
  };
  const Case cases[] = {
      {"normal", DDSCL_NORMAL, DD_OK},
      {"normal with its harmless hints", DDSCL_NORMAL | DDSCL_ALLOWREBOOT | DDSCL_NOWINDOWCHANGES,
       DD_OK},
      {"normal, floating point set up", DDSCL_NORMAL | DDSCL_FPUSETUP, DD_OK},
      // The objects take no locks: a caller that means to use them from several threads is told
      // so now, not by a race later.
      {"normal from several threads", DDSCL_NORMAL | DDSCL_MULTITHREADED, DDERR_UNSUPPORTED},
      {"a focus window", DDSCL_NORMAL | DDSCL_SETFOCUSWINDOW, DDERR_UNSUPPORTED},
      {"exclusive alone", DDSCL_EXCLUSIVE, DDERR_UNSUPPORTED},
      {"no level at all", DDSCL_ALLOWREBOOT, DDERR_INVALIDPARAMS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case: a level accepted earlier would hide a refusal, and an object can
    // have only one primary at a time.
    ComPtr<IDirectDraw4> dd = NewObject(false);
    ASSERT_TRUE(dd);
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, c.flags), c.result);
    // A refused level leaves the object without one.
    DDSURFACEDESC2 d = PrimaryDesc();
    ComPtr<IDirectDrawSurface4> s;
    EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr),
              c.result == DD_OK ? DD_OK : DDERR_NOCOOPERATIVELEVELSET);
  }
}

// GetCaps fills one record for the driver and one for the software emulation, and only the
// driver's may promise to read the scan line. The caller's size is checked: 380 is accepted and
// 316 refused.
TEST_F(DDrawRuntimeTest, CapsReportTheScanLineForTheDriverOnly) {
  DDCAPS driver{}, hel{};
  driver.dwSize = hel.dwSize = 380;
  ASSERT_EQ(dd4->GetCaps(&driver, &hel), DD_OK);
  const DWORD wanted = DDCAPS_BLT | DDCAPS_BLTCOLORFILL | DDCAPS_CANCLIP | DDCAPS_READSCANLINE;
  EXPECT_EQ(driver.dwCaps & wanted, wanted);
  EXPECT_FALSE(hel.dwCaps & DDCAPS_READSCANLINE);
  driver.dwSize = 316;
  EXPECT_EQ(dd4->GetCaps(&driver, nullptr), DDERR_INVALIDPARAMS);
  DWORD hz = 0;
  EXPECT_EQ(dd4->GetMonitorFrequency(&hz), DDERR_UNSUPPORTED);  // not offered
}

// ---- Lost surfaces ------------------------------------------------------------------------------

TEST_F(DDrawRuntimeTest, ModeChangesLoseSurfacesAndAFormatChangeIsTheWrongMode) {
  // Four kinds of surface that fare differently: the primary, one in the display's format, one
  // whose format was given by the caller, and one in system memory.
  ComPtr<IDirectDrawSurface4> primary = Primary();
  ComPtr<IDirectDrawSurface4> display = Make(8, 8, 0);  // in the display's format
  ComPtr<IDirectDrawSurface4> own = Make(8, 8, 16);
  ComPtr<IDirectDrawSurface4> system = Make(8, 8, 0, DDSCAPS_SYSTEMMEMORY);
  EXPECT_EQ(primary->IsLost(), DD_OK);

  Control->SimulateDisplay(800, 600, 32, 75);  // a new refresh rate only: nothing lost
  EXPECT_EQ(primary->IsLost(), DD_OK);

  // From 32 to 16 bits. Everything in video memory is lost, even the surface that has 16 bits
  // already.
  Control->SimulateDisplay(800, 600, 16, 60);
  EXPECT_EQ(primary->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(display->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(own->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(system->IsLost(), DD_OK);  // system memory survives
  EXPECT_EQ(Fill(display.Get(), 0), DDERR_SURFACELOST);
  // A lost source fails the blit although the destination is intact.
  EXPECT_EQ(system->Blt(nullptr, own.Get(), nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);

  // The primary and the surface in the display's format still have 32 bits, which no longer match
  // the screen. The one with its own format does not depend on the display and can be restored and
  // used.
  EXPECT_EQ(primary->Restore(), DDERR_WRONGMODE);
  EXPECT_EQ(display->Restore(), DDERR_WRONGMODE);
  EXPECT_EQ(own->Restore(), DD_OK);
  EXPECT_EQ(own->IsLost(), DD_OK);
  EXPECT_EQ(Fill(own.Get(), 0x1234), DD_OK);

  // A new size alone: the primary no longer matches the screen; off-screen surfaces restore.
  primary = nullptr;
  // The old primary has to be released in a separate step first: Primary() runs before the
  // assignment would drop it, and a second primary is refused.
  primary = Primary();
  Control->SimulateDisplay(1024, 768, 16, 60);
  EXPECT_EQ(primary->Restore(), DDERR_WRONGMODE);
  // The change of size has lost this surface again, so this is a second restore and not a repeat
  // of the first.
  EXPECT_EQ(own->Restore(), DD_OK);
  primary = nullptr;
  primary = Primary();
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof(d);
  primary->GetSurfaceDesc(&d);
  EXPECT_EQ(d.dwWidth, 1024u);
  EXPECT_EQ(d.ddpfPixelFormat.dwRBitMask, 0xF800u);
}

// ---- The raster ---------------------------------------------------------------------------------

TEST_F(DDrawRuntimeTest, RasterTimelineFollowsTheRefreshRate) {
  // 50 Hz, 480 lines and a blank of 20: 20 ms a frame, 40 us a line, the blank from 19.2 ms.
  Control->SimulateDisplay(640, 480, 32, 50);
  const int64_t frame = 1'000'000'000;  // a frame starts here (a multiple of 20 ms)
  const int64_t ms = 1'000'000;
  struct Case {
    int64_t at;
    bool inBlank;
    DWORD line;
  };
  const Case cases[] = {
      {0, false, 0},           {10 * ms, false, 250},    {19'200'000 - 1, false, 479},
      {19'200'000, true, 480}, {20 * ms - 1, true, 499}, {20 * ms, false, 0}};
  for (const Case& c : cases) {
    Control->DriveClock(frame + c.at);
    // Neither TRUE nor FALSE, so a result that was never written fails the comparison.
    BOOL inBlank = -1;
    ASSERT_EQ(dd4->GetVerticalBlankStatus(&inBlank), DD_OK);
    EXPECT_EQ(inBlank, c.inBlank ? TRUE : FALSE) << c.at;
    DWORD line = 0;
    // Inside the blank the call returns an error code and still writes the line, which goes on
    // counting from 480 to 499.
    EXPECT_EQ(dd4->GetScanLine(&line), c.inBlank ? DDERR_VERTICALBLANKINPROGRESS : DD_OK) << c.at;
    EXPECT_EQ(line, c.line) << c.at;
  }

  // Waiting for the start of a blank: the next one, also from inside a blank.
  Control->DriveClock(frame + 1 * ms);
  // On the driven clock a wait moves the time forward to the moment waited for, so the clock can
  // be compared exactly.
  ASSERT_EQ(dd4->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
  EXPECT_EQ(Control->ClockNs(), frame + 19'200'000);
  // The clock stands at the very start of a blank, 19.2 ms. That one does not count again; the
  // wait goes on to the next, 20 ms later.
  ASSERT_EQ(dd4->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
  EXPECT_EQ(Control->ClockNs(), frame + 39'200'000);
  // From 39.2 ms, inside the blank, its end is the start of the next frame.
  ASSERT_EQ(dd4->WaitForVerticalBlank(DDWAITVB_BLOCKEND, nullptr), DD_OK);
  EXPECT_EQ(Control->ClockNs(), frame + 40 * ms);
  EXPECT_EQ(dd4->WaitForVerticalBlank(DDWAITVB_BLOCKBEGINEVENT, nullptr), DDERR_UNSUPPORTED);

  // A screen that reports no rate runs at 60 Hz.
  Control->SimulateDisplay(640, 480, 32, 0);
  Control->DriveClock(0);
  ASSERT_EQ(dd4->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
  // One second divided by 60, rounded up to a whole nanosecond.
  const int64_t period = 16'666'667;
  // The blank starts after 480 of 500 lines, rounded up: 480 * 16666667 / 500 = 16000000.32, so
  // the wait ends at 16000001. Rounding down would end it just before the blank.
  EXPECT_EQ(Control->ClockNs(), (480 * period + 499) / 500);
}

// ---- The wrapper on the runtime -----------------------------------------------------------------

TEST_F(DDrawRuntimeTest, SurfaceCanvasDrawsInBothModes) {
  for (bool shadow : {false, true}) {
    SCOPED_TRACE(shadow ? "shadow mode" : "direct");
    // Sets up the wrapper's own DirectDraw objects for this mode. FreeDDraw at the end of the pass
    // takes them down, so the second mode starts afresh.
    InitDDraw(nullptr, DDSCL_NORMAL, nullptr, shadow, false);
    TDDSurface* s = New<TDDSurface>(nullptr);
    s->FDesc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    s->FDesc.dwWidth = s->FDesc.dwHeight = 21;
    s->FDesc.ddsCaps.dwCaps = DDSCAPS_VIDEOMEMORY;
    s->CreateSurface();
    s->FBltFX.dwSize = sizeof(DDBLTFX);
    // A raw value, which equals RGB here because the surface takes the 32-bit format of the
    // simulated display.
    s->FBltFX.dwFillColor = 0x008000;  // green
    ASSERT_EQ(s->FSurface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &s->FBltFX), DD_OK);
    s->FCanvas->Brush()->SetColor(clWhite);
    s->FCanvas->Pen()->SetColor(clBlack);
    s->FCanvas->Ellipse(0, 0, 21, 21);
    // The canvas draws through a device context of the surface. It must be given back before
    // ReadBack, whose lock is refused while one is out.
    s->FCanvas->ReleaseDC();
    EXPECT_FALSE(s->FLocked);
    const std::vector<uint32_t> px = ReadBack(s->FSurface.Get());
    // Row 10 of a surface 21 pixels wide: column 10 is the centre of the ellipse and column 0 its
    // leftmost point, on the outline. The corner lies outside the ellipse and keeps the fill.
    EXPECT_EQ(px[10 * 21 + 10], 0xFFFFFFu);  // white inside
    EXPECT_EQ(px[10 * 21 + 0], 0x000000u);   // the black outline
    EXPECT_EQ(px[0], 0x008000u);             // the green corner
    FreeDDraw();
  }
}

}  // namespace
