// DDrawWrap against the recording fakes: set-up, the result check and its cleanup passes,
// drawing with clipping, the clip window, the canvas and the bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "display/DDrawWrap.h"
#include "platform/vcl/AppObject.h"
#include "platform/vcl/Forms.h"
#include "platform/win32/WindowRegistry.h"
#include "tests/fakes/FakeDDraw.h"

namespace {

// The message of the DDrawException `f` throws; "(none)" when it throws nothing.
std::string Thrown(const std::function<void()>& f) {
  try {
    // Only DDrawException is caught. Any other type passes through and fails the calling test, so
    // "(none)" does mean a normal return.
    f();
  } catch (const DDrawException& e) {
    return e.Message();
  }
  return "(none)";
}

FakeSurface* FakeOf(TDDSurface* s) {
  // The cast is unchecked and relies on the installed fake having made the surface. While FSurface
  // is empty the result is null, so callers need a created surface before they use it.
  return static_cast<FakeSurface*>(s->FSurface.Get());
}

HWND SomeWindow(int n) {
  // No window is created. The number is only turned into a distinct handle value, 1 into 0x1000
  // and 2 into 0x2000; 0 would give a null handle, which SetClipWnd takes as "no window".
  return reinterpret_cast<HWND>(static_cast<intptr_t>(0x1000 * n));
}

// Each test starts on a fresh fake without a DirectDraw object and calls Init itself, since some
// tests look at set-up or at its absence. Errors sent to Application->OnException collect in
// `reported`, where a test can tell them from exceptions that reach the caller.
class DDrawWrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &FakeDDraw::Install();
    Application->OnException = [this](TObject*, const std::exception& e) {
      reported.push_back(e.what());
    };
  }
  void TearDown() override {
    // The module is finalised while the fakes are still installed, so its last releases still
    // reach them. The handlers are cleared because Application outlives the fixture and the
    // OnException lambda captures `this`.
    FinalizeDDrawWrapModule();
    FakeDDraw::Uninstall();
    Application->OnException = nullptr;
    Application->OnIdle = nullptr;
  }
  void Init(bool shadow = false, bool idleCheck = false) {
    InitDDraw(nullptr, DDSCL_NORMAL, nullptr, shadow, idleCheck);
  }
  TDDSurface* Offscreen(int w, int h, DWORD caps = DDSCAPS_VIDEOMEMORY) {
    // Needs Init first, as the TDDSurface constructor throws without a DirectDraw object. Tests
    // seldom free the result: FreeDDraw lets go of the surfaces that are left.
    TDDSurface* s = New<TDDSurface>(nullptr);
    s->FDesc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    s->FDesc.dwWidth = static_cast<DWORD>(w);
    s->FDesc.dwHeight = static_cast<DWORD>(h);
    s->FDesc.ddsCaps.dwCaps = caps;
    s->CreateSurface();
    return s;
  }
  // A canvas holding its surface's device context.
  static void TakeDC(TDDSurface* s) { s->FCanvas->Handle(); }

  FakeDDraw* fake = nullptr;
  std::vector<std::string> reported;
};

// ---- Set-up -------------------------------------------------------------------------------------

TEST_F(DDrawWrapTest, InitDDrawKeepsOnlyDDraw4) {
  Init();
  ASSERT_TRUE(DDrawObj);
  ASSERT_TRUE(DDraw4);
  EXPECT_EQ(fake->dd->RefCount(), 2u);  // the fake's own and DDraw4; the IDirectDraw is gone
  // The whole list is compared, so an extra call or another order fails as well.
  EXPECT_EQ(Recorder().Calls(), (std::vector<std::string>{"DirectDrawCreate", "dd.QueryInterface",
                                                          "dd.SetCooperativeLevel"}));
  FreeDDraw();
  EXPECT_FALSE(DDrawObj);
  EXPECT_FALSE(DDraw4);
  EXPECT_EQ(fake->dd->RefCount(), 1u);
  FreeDDraw();  // again: nothing
}

TEST_F(DDrawWrapTest, EachFailingSetUpStepNamesItself) {
  struct Case {
    const char* method;
    bool onObject;
    HRESULT result;
    const char* message;
  };
  // `onObject` chooses the key under which the failure is planted: "dd.QueryInterface" for a
  // method of the object, plain "DirectDrawCreate" for the global function.
  const Case cases[] = {
      {"DirectDrawCreate", false, DDERR_GENERIC, "DirectDrawCreate: Generic failure."},
      {"QueryInterface", true, E_NOINTERFACE,
       "DirectDraw.QueryInterface for DirectDraw4: Unrecognized Error"},
      {"SetCooperativeLevel", true, DDERR_UNSUPPORTED,
       "SetCooperativeLevel: Action not supported."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Each case needs a new fake. If the planted result of the first case lived on,
    // DirectDrawCreate would fail again before QueryInterface was reached.
    fake = &FakeDDraw::Install();
    Recorder().Set(c.onObject ? std::string("dd.") + c.method : c.method, c.result);
    EXPECT_EQ(Thrown([] { InitDDraw(nullptr, DDSCL_NORMAL, nullptr, false, false); }), c.message);
    EXPECT_TRUE(DDrawObj);  // made first, as the game then quits
    // When DirectDrawCreate itself fails there may be no object to count. Otherwise one reference
    // is the fake's own, and a second is expected only while DDraw4 is set.
    if (fake->dd) {
      EXPECT_EQ(fake->dd->RefCount(), DDraw4 ? 2u : 1u);  // the IDirectDraw is released
    }
    FreeDDraw();
  }
}

TEST_F(DDrawWrapTest, MissingEntryPointFailsAsADirectDrawStep) {
  DirectDrawCreate = nullptr;
  const std::string message = Thrown([this] { Init(); });
  // rfind with position 0 is a "starts with" test. Only the step name is fixed here; the text
  // after it is left open.
  EXPECT_EQ(message.rfind("DirectDrawCreate: ", 0), 0u) << message;

  // Installing again puts back the entry point that was set to null above. The result is not
  // stored, and the rest of the test does not use `fake`.
  FakeDDraw::Install();
  Init();
  DirectDrawCreateClipper = nullptr;
  TDDSurface* primary = CreatePrimarySurface(nullptr);
  EXPECT_EQ(
      Thrown([&] { primary->SetClipWnd(SomeWindow(1)); }).rfind("DirectDrawCreateClipper: ", 0),
      0u);
  // A failed call must not record the window. SetClipWnd does nothing for the window it already
  // has, so a later retry would be skipped.
  EXPECT_EQ(primary->FClipWnd, nullptr);
}

TEST_F(DDrawWrapTest, IdleCheckIsHookedOnlyWhenAskedFor) {
  bool sentinelRan = false;
  Application->OnIdle = [&](TObject*, bool&) { sentinelRan = true; };
  Init(false, false);
  // FreeDDraw must leave alone an idle handler that it did not install; the sentinel shows that it
  // is still the one in place.
  FreeDDraw();
  ASSERT_TRUE(Application->OnIdle);
  bool done = false;
  Application->OnIdle(nullptr, done);
  EXPECT_TRUE(sentinelRan);

  Init(false, true);
  TDDSurface* s = Offscreen(8, 8);
  TakeDC(s);
  done = false;
  // `done` is an output that must be set before the exception leaves, because nothing after the
  // throw can set it.
  EXPECT_EQ(Thrown([&] { Application->OnIdle(nullptr, done); }), "IdleCheck: Locked Surface(s)!");
  EXPECT_TRUE(done);
  EXPECT_FALSE(s->FLocked);  // the cleanup pass ran before the exception left
  FreeDDraw();
  EXPECT_FALSE(Application->OnIdle);
}

// ---- The check and its cleanup passes -----------------------------------------------------------

TEST_F(DDrawWrapTest, SuccessCodesPassAndFailuresCarryStepAndText) {
  EXPECT_EQ(Thrown([] { DDCheck("Step", DD_OK); }), "(none)");
  // DD_FALSE is not zero but is still a success code, so the check has to test for failure and not
  // compare with DD_OK.
  EXPECT_EQ(Thrown([] { DDCheck("Step", DD_FALSE); }), "(none)");
  EXPECT_EQ(Thrown([] { DDCheck("Blt", DDERR_SURFACELOST); }),
            "Blt: " + DDResultText(DDERR_SURFACELOST));
  EXPECT_EQ(Thrown([] { DDError("SetClipWnd: no surface!"); }), "SetClipWnd: no surface!");
}

TEST_F(DDrawWrapTest, FailureGivesBackAHeldDeviceContext) {
  Init();
  TDDSurface* s = Offscreen(8, 8);
  TakeDC(s);
  ASSERT_TRUE(s->FLocked);
  EXPECT_EQ(Thrown([] { DDCheck("Step", DDERR_GENERIC); }), "Step: Generic failure.");
  EXPECT_FALSE(s->FLocked);
  EXPECT_EQ(s->FCanvas->FDC, nullptr);
  EXPECT_EQ(FakeOf(s)->dc, nullptr);
}

TEST_F(DDrawWrapTest, FailureInsideTheCleanupIsSwallowed) {
  Init();
  TDDSurface* a = Offscreen(8, 8);
  TDDSurface* b = Offscreen(8, 8);
  TakeDC(a);
  TakeDC(b);
  // Queue plants a result for the next call only, whereas Set stays in force. The first cleanup
  // pass therefore fails on `a`, and the pass started by that failure succeeds.
  Recorder().Queue(FakeOf(a)->CallName("ReleaseDC"), {DDERR_GENERIC});  // fails once, then works
  Recorder().ClearCalls();
  EXPECT_EQ(Thrown([] { DDCheck("First", DDERR_INVALIDPARAMS); }),
            "First: " + DDResultText(DDERR_INVALIDPARAMS));
  EXPECT_EQ(Recorder().Count("surface1.ReleaseDC"), 2);  // the nested pass tried again
  EXPECT_FALSE(a->FLocked);
  // The trouble with `a` must not keep `b` from being released.
  EXPECT_FALSE(b->FLocked);
  EXPECT_TRUE(DDrawObj);
  EXPECT_EQ(CheckDepth, 0);
}

TEST_F(DDrawWrapTest, FailureInsideTheNestedCleanupTearsEverythingDown) {
  Init();
  TDDSurface* a = Offscreen(8, 8);
  // This surface holds no device context. It is here to show that the tear-down releases every
  // surface and not just the stuck one.
  Offscreen(8, 8);
  TakeDC(a);
  FakeSurface* fa = FakeOf(a);
  // With Set the release fails at each level: in the first pass, then again in the nested one.
  // That second failure is what leads to the tear-down.
  Recorder().Set(fa->CallName("ReleaseDC"), DDERR_GENERIC);
  EXPECT_EQ(Thrown([] { DDCheck("First", DDERR_INVALIDRECT); }),
            "First: " + DDResultText(DDERR_INVALIDRECT));
  EXPECT_FALSE(DDrawObj);
  EXPECT_FALSE(DDraw4);
  // The fake's surface list holds one reference to each surface, so a count of 1 means that the
  // wrapper has none left.
  for (FakeSurface* s : fake->dd->surfaces)
    EXPECT_EQ(s->RefCount(), 1u) << s->name;  // all released
  EXPECT_EQ(fake->dd->RefCount(), 1u);
  EXPECT_FALSE(TearingDown);
  EXPECT_EQ(CheckDepth, 0);
  EXPECT_TRUE(reported.empty());  // errors of the tear-down itself are not reported
}

TEST_F(DDrawWrapTest, StuckSurfaceFurtherDownDoesNotTearDown) {
  Init();
  // Made first and never locked, so the nested pass meets this surface and not the stuck `b`. In
  // the test above the stuck surface came first, and that decides between the two outcomes.
  Offscreen(8, 8);
  TDDSurface* b = Offscreen(8, 8);
  TakeDC(b);
  Recorder().Set(FakeOf(b)->CallName("ReleaseDC"), DDERR_GENERIC);
  EXPECT_EQ(Thrown([] { DDCheck("First", DDERR_GENERIC); }), "First: Generic failure.");
  EXPECT_TRUE(DDrawObj);  // the nested pass stopped after the first surface
  EXPECT_TRUE(b->FLocked);
  // Lets the release work again, so that the fixture's TearDown can finalise the module with `b`
  // still locked.
  Recorder().Set(FakeOf(b)->CallName("ReleaseDC"), DD_OK);
}

// ---- Surfaces -----------------------------------------------------------------------------------

TEST_F(DDrawWrapTest, SurfacesNeedTheDirectDrawObject) {
  EXPECT_EQ(Thrown([] { New<TDDSurface>(nullptr); }), "TDDSurface.Create: No DirectDraw object");
}

TEST_F(DDrawWrapTest, CreateSurfaceReadsBackWhatWasMadeAndFailsCleanly) {
  Init();
  TDDSurface* s = Offscreen(30, 20);
  EXPECT_EQ(fake->dd->lastRequest.dwSize, sizeof(DDSURFACEDESC2));
  // Offscreen sets neither pitch nor pixel format, so both must have been read back from the
  // surface made: 30 pixels of 4 bytes give 120.
  EXPECT_EQ(s->FDesc.lPitch, 120);
  EXPECT_EQ(s->FDesc.ddpfPixelFormat.dwRGBBitCount, 32u);

  Recorder().Set("dd.CreateSurface", DDERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(Thrown([&] { s->CreateSurface(); }),
            "CreateSurface (IDirectDrawSurface4): " + DDResultText(DDERR_OUTOFVIDEOMEMORY));
  // A second CreateSurface on the same object gives up the old surface even when the new one
  // cannot be made. FSurface ends up empty and does not fall back to the former one.
  EXPECT_FALSE(s->FSurface);
  EXPECT_EQ(fake->dd->surfaces[0]->RefCount(), 1u);  // the one before was released
}

// A source of `sw` by `sh` drawn at `x`, `y`, and the blit expected from it. Rectangles run left,
// top, right, bottom, with right and bottom exclusive. `hasSourceRect` is false when nothing is
// cut off and the whole source is used.
struct ClipCase {
  const char* name;
  int sw, sh, x, y;
  bool drawn;
  bool hasSourceRect;
  RECT source;
  RECT dest;
};

TEST_F(DDrawWrapTest, DrawClippedClipsToTheDestination) {
  // The destination is 20 x 10.
  const ClipCase cases[] = {
      {"inside", 10, 4, 3, 2, true, false, {}, {3, 2, 13, 6}},
      {"left by 5", 10, 4, -5, 2, true, true, {5, 0, 10, 4}, {0, 2, 5, 6}},
      {"right and bottom by 3", 10, 4, 13, 9, true, true, {0, 0, 7, 1}, {13, 9, 20, 10}},
      {"larger, above left", 30, 16, -4, -3, true, true, {4, 3, 24, 13}, {0, 0, 20, 10}},
      {"beyond the right", 10, 4, 20, 2, false, false, {}, {}},
      {"beyond the left", 10, 4, -10, 2, false, false, {}, {}},
      {"below", 10, 4, 3, 10, false, false, {}, {}},
      {"above", 10, 4, 3, -4, false, false, {}, {}},
  };
  Init();
  TDDSurface* dest = Offscreen(20, 10);
  // A flag of the surface's own, to show that drawing adds its flags to FBltFlags and does not
  // replace them.
  dest->FBltFlags = DDBLT_ASYNC;
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDDSurface* source = Offscreen(c.sw, c.sh);
    FakeSurface* fd = FakeOf(dest);
    fd->blts.clear();
    // DD_OK is expected in the undrawn cases too: a source wholly outside is no error, and Blt is
    // not called for it.
    EXPECT_EQ(dest->DrawClipped(c.x, c.y, source), DD_OK);
    ASSERT_EQ(fd->blts.size(), c.drawn ? 1u : 0u);
    if (!c.drawn) continue;
    const FakeBlt& b = fd->blts[0];
    EXPECT_EQ(b.source, source->FSurface.Get());
    EXPECT_EQ(b.flags, DDBLT_ASYNC | DDBLT_WAIT | DDBLT_DDFX);
    ASSERT_TRUE(b.hasFX);
    EXPECT_EQ(b.fx.dwSize, sizeof(DDBLTFX));
    EXPECT_EQ(b.hasSourceRect, c.hasSourceRect);
    if (c.hasSourceRect) {
      EXPECT_EQ(b.sourceRect.left, c.source.left);
      EXPECT_EQ(b.sourceRect.top, c.source.top);
      EXPECT_EQ(b.sourceRect.right, c.source.right);
      EXPECT_EQ(b.sourceRect.bottom, c.source.bottom);
    }
    EXPECT_EQ(b.dest.left, c.dest.left);
    EXPECT_EQ(b.dest.top, c.dest.top);
    EXPECT_EQ(b.dest.right, c.dest.right);
    EXPECT_EQ(b.dest.bottom, c.dest.bottom);
  }
}

TEST_F(DDrawWrapTest, DrawRefusesLockedSurfacesAndPassesTheBlitResult) {
  Init();
  TDDSurface* dest = Offscreen(20, 10);
  TDDSurface* source = Offscreen(5, 5);
  TakeDC(source);
  EXPECT_EQ(Thrown([&] { dest->Draw(0, 0, source); }), "TDDSurface.Draw: Surface locked");
  EXPECT_FALSE(source->FLocked);  // the check gave the device context back
  // Each refusal runs the cleanup and so unlocks the surfaces. The device context has to be taken
  // again before the next check, or that draw would go through.
  TakeDC(source);
  EXPECT_EQ(Thrown([&] { dest->DrawClipped(0, 0, source); }), "TDDSurface.Draw: Surface locked");
  TakeDC(source);
  TakeDC(dest);
  EXPECT_EQ(Thrown([&] { dest->Draw(0, 0, source); }), "TDDSurface.Draw: Surface locked");
  TakeDC(source);
  source->FCanvas->ReleaseDC();
  Recorder().Set(FakeOf(dest)->CallName("Blt"), DDERR_SURFACELOST);
  EXPECT_EQ(dest->Draw(2, 3, source), DDERR_SURFACELOST);  // returned, not thrown
  // The fake records the blit even though it answers with a failure, so the rectangle can still be
  // checked: bottom is 3 + 5 = 8.
  const FakeBlt& b = FakeOf(dest)->blts.back();
  EXPECT_FALSE(b.hasSourceRect);
  EXPECT_EQ(b.dest.left, 2);
  EXPECT_EQ(b.dest.bottom, 8);

  EXPECT_EQ(Thrown([&] { dest->Draw(0, 0, nullptr); }),
            "TDDSurface.Draw: No source/source surface object");
}

TEST_F(DDrawWrapTest, DrawIntoThePrimaryLandsAtTheWindowsClientPosition) {
  TForm* form = New<TForm>(nullptr);
  // The form stands away from the screen's corner, as with an origin of 0, 0 a missing offset
  // would go unnoticed.
  form->SetBounds(120, 70, 300, 200);
  form->Show();
  Init();
  TDDSurface* primary = CreatePrimarySurface(form->Handle());
  TDDSurface* source = Offscreen(10, 6);
  ASSERT_EQ(primary->Draw(3, 4, source), DD_OK);
  const QPoint origin = WindowClientOrigin(form->Handle());
  const FakeBlt& b = FakeOf(primary)->blts.back();
  EXPECT_EQ(b.dest.left, origin.x() + 3);
  EXPECT_EQ(b.dest.top, origin.y() + 4);
  // Right is 3 plus the source width of 10, and bottom is 4 plus its height of 6, both counted
  // from the client origin.
  EXPECT_EQ(b.dest.right, origin.x() + 13);
  EXPECT_EQ(b.dest.bottom, origin.y() + 10);
  // The primary surface was made for this form's window, so it goes before the form does.
  FreeDDraw();
  form->Free();
}

TEST_F(DDrawWrapTest, SetClipWndCases) {
  Init();
  TDDSurface* primary = New<TDDSurface>(DDrawObj);
  // The surface has no capabilities yet either, so this message also shows that the missing
  // surface object is noticed before the "only for primary surfaces" rule.
  EXPECT_EQ(Thrown([&] { primary->SetClipWnd(SomeWindow(1)); }), "SetClipWnd: no surface!");
  primary->FDesc.dwFlags = DDSD_CAPS;
  primary->FDesc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  primary->CreateSurface();

  Recorder().ClearCalls();
  primary->SetClipWnd(nullptr);  // a fresh surface: nothing to do
  EXPECT_TRUE(Recorder().Calls().empty());

  primary->SetClipWnd(SomeWindow(1));
  // The first window needs all three calls, with the clipper attached before it is given its
  // window. Later changes need only the part that differs.
  EXPECT_EQ(Recorder().Calls(),
            (std::vector<std::string>{"DirectDrawCreateClipper", "primary.SetClipper",
                                      "clipper.SetHWnd"}));
  EXPECT_EQ(fake->clippers[0]->window, SomeWindow(1));

  Recorder().ClearCalls();
  primary->SetClipWnd(SomeWindow(1));
  EXPECT_TRUE(Recorder().Calls().empty());

  primary->SetClipWnd(SomeWindow(2));  // the clipper is attached already
  EXPECT_EQ(Recorder().Calls(), (std::vector<std::string>{"clipper.SetHWnd"}));

  Recorder().ClearCalls();
  primary->SetClipWnd(nullptr);
  // Null detaches the clipper from the surface but keeps the clipper object, which is used again
  // below.
  EXPECT_EQ(Recorder().Calls(), (std::vector<std::string>{"primary.SetClipper(null)"}));
  EXPECT_EQ(primary->FClipWnd, nullptr);

  // The clipper was detached above, so the next window must attach it again and runs into this
  // failure.
  Recorder().Set(FakeOf(primary)->CallName("SetClipper"), DDERR_GENERIC);
  EXPECT_EQ(Thrown([&] { primary->SetClipWnd(SomeWindow(3)); }), "SetClipper: Generic failure.");
  EXPECT_EQ(primary->FClipWnd, nullptr);  // unchanged
  EXPECT_EQ(fake->clippers.size(), 1u);   // one clipper for the program

  TDDSurface* offscreen = Offscreen(4, 4);
  EXPECT_EQ(Thrown([&] { offscreen->SetClipWnd(SomeWindow(1)); }),
            "SetClipWnd: only for primary surfaces");
}

// ---- The canvas ---------------------------------------------------------------------------------

TEST_F(DDrawWrapTest, ReleaseDCWithoutADeviceContextDoesNothing) {
  Init();
  TDDSurface* s = Offscreen(4, 4);
  Recorder().ClearCalls();
  s->FCanvas->ReleaseDC();
  EXPECT_TRUE(Recorder().Calls().empty());
  s->FSurface = nullptr;
  // The owning surface is checked before the "no device context" shortcut, so the call fails
  // although there is nothing to release.
  EXPECT_EQ(Thrown([&] { s->FCanvas->ReleaseDC(); }), "TDDCanvas.ReleaseDC: No owning surface");
}

TEST_F(DDrawWrapTest, SecondCreateHandleOnALockedSurfaceFails) {
  Init();
  TDDSurface* s = Offscreen(4, 4);
  // Set by hand to imitate a lock that the canvas does not hold; FDC stays null.
  s->FLocked = true;
  EXPECT_EQ(Thrown([&] { TakeDC(s); }), "TDDCanvas.CreateHandle: Surface locked");
  s->FLocked = false;
  Recorder().Set(FakeOf(s)->CallName("GetDC"), DDERR_CANTCREATEDC);
  EXPECT_EQ(Thrown([&] { TakeDC(s); }),
            "TDDCanvas.CreateHandle: SurfaceObject.GetDC: " + DDResultText(DDERR_CANTCREATEDC));
  EXPECT_EQ(s->FCanvas->FDC, nullptr);
  EXPECT_FALSE(s->FLocked);
}

TEST_F(DDrawWrapTest, DestroyingASurfaceWithADeviceContextOutGivesItBackAndReports) {
  Init();
  TDDSurface* s = Offscreen(4, 4);
  TakeDC(s);
  FakeSurface* f = FakeOf(s);
  f->AddRef();  // to look at it afterwards
  Recorder().ClearCalls();
  // The error comes up while the object is being destroyed, so it goes to Application->OnException
  // and does not leave Free().
  s->Free();
  EXPECT_EQ(f->dc, nullptr);
  EXPECT_EQ(Recorder().Calls().front(), "surface1.SetClipper(null)");
  EXPECT_EQ(Recorder().Count("surface1.ReleaseDC"), 1);
  EXPECT_EQ(reported, (std::vector<std::string>{"TDDCanvas.Destroy: DC in use!"}));
  EXPECT_TRUE(DDrawObj->FSurfaces.empty());
  f->Release();
}

TEST_F(DDrawWrapTest, ShadowCanvasCopiesVideoMemoryThroughSystemMemory) {
  Init(true);
  TDDSurface* s = Offscreen(6, 4, DDSCAPS_VIDEOMEMORY);
  Recorder().ClearCalls();
  // The pixels take the way surface1, temporary surface2 in system memory, bitmap. Surface1 is
  // only the source of the blit and gives out no device context at this point, but it counts as
  // locked because the canvas now holds its picture.
  TakeDC(s);
  EXPECT_EQ(Recorder().Calls(),
            (std::vector<std::string>{"dd.CreateSurface", "surface2.GetSurfaceDesc", "surface2.Blt",
                                      "surface2.GetDC", "surface2.ReleaseDC",
                                      "surface2.SetClipper(null)"}));
  EXPECT_EQ(fake->dd->lastRequest.ddsCaps.dwCaps, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
  EXPECT_EQ(fake->dd->lastRequest.dwWidth, 6u);
  EXPECT_EQ(fake->dd->Surface("surface2")->RefCount(), 1u);  // the temporary surface is gone
  EXPECT_TRUE(s->FLocked);
  // The temporary surface was a listed TDDSurface too; one entry shows that it has taken itself
  // off the list.
  EXPECT_EQ(DDrawObj->FSurfaces.size(), 1u);

  Recorder().ClearCalls();
  s->FCanvas->ReleaseDC();  // the bitmap is written back
  // Surface1's own device context is out only for the moment of writing back.
  EXPECT_EQ(Recorder().Calls(), (std::vector<std::string>{"surface1.GetDC", "surface1.ReleaseDC"}));
  EXPECT_FALSE(s->FLocked);
}

TEST_F(DDrawWrapTest, ShadowCanvasHoldsNothingWhenTheCopyFails) {
  Init(true);
  // For a surface in system memory the copy reads surface1 directly, without a temporary one, so
  // the planted failure belongs on its own GetDC.
  TDDSurface* s = Offscreen(6, 4, DDSCAPS_SYSTEMMEMORY);
  // Queued for one call only: a write-back by the cleanup pass would get a working device context
  // and do its damage. The count of 1 at the end shows that no second GetDC came.
  Recorder().Queue(FakeOf(s)->CallName("GetDC"), {DDERR_SURFACELOST});
  EXPECT_EQ(Thrown([&] { TakeDC(s); }),
            "TDDCanvas.CreateHandle: SurfaceObject.GetDC: " + DDResultText(DDERR_SURFACELOST));
  // A cleanup pass must not have written an unfilled bitmap over the surface.
  EXPECT_EQ(s->FCanvas->FDC, nullptr);
  EXPECT_FALSE(s->FLocked);
  EXPECT_EQ(Recorder().Count("surface1.GetDC"), 1);
}

// ---- Bits ---------------------------------------------------------------------------------------

TEST_F(DDrawWrapTest, UnlockBitsWritesTheShadowBackWithinTheSurface) {
  Init(true);
  // 4 x 2 pixels of 4 bytes each.
  TDDSurface* s = Offscreen(4, 2);  // 32 bytes
  FakeSurface* f = FakeOf(s);
  s->FBitsSize = 64;  // more than the surface holds
  s->FShadowBits.reset(new BYTE[64]);
  std::fill_n(s->FShadowBits.get(), 64, BYTE{0xAB});
  // The fields are filled by hand to the state of a shadow lock: `lpSurface` points at the copy,
  // not at the surface's own memory. The write-back must stop after the surface's 32 bytes
  // although FBitsSize says 64.
  s->FDesc.lpSurface = s->FShadowBits.get();
  s->FLocked = true;
  s->UnlockBits(true);
  EXPECT_TRUE(std::all_of(f->memory.begin(), f->memory.end(), [](BYTE b) { return b == 0xAB; }));
  EXPECT_FALSE(s->FShadowBits);
  EXPECT_EQ(s->FDesc.lpSurface, nullptr);
  EXPECT_FALSE(s->FLocked);
  // The first call dropped the shadow copy, and its absence is how shadow mode recognises a second
  // call.
  EXPECT_EQ(Thrown([&] { s->UnlockBits(false); }), "UnlockBits: Two calls in a row");
}

TEST_F(DDrawWrapTest, UnlockBitsWithoutASurfaceObject) {
  // In shadow mode the missing copy is the first thing said; a surface object is needed only to
  // write back or to unlock.
  for (const bool shadow : {true, false}) {
    Init(shadow);
    TDDSurface* s = New<TDDSurface>(DDrawObj);
    EXPECT_EQ(Thrown([&] { s->UnlockBits(false); }),
              shadow ? "UnlockBits: Two calls in a row" : "UnlockBits: No surface object");
    // Ends this round's set-up, so that the next Init starts without a DirectDraw object and with
    // the other mode.
    FreeDDraw();
  }
}

TEST_F(DDrawWrapTest, CleanupPassUnlocksLockedBits) {
  Init(false);
  TDDSurface* s = Offscreen(4, 2);
  // A non-null `lpSurface` on a locked surface, with no device context in the canvas, means that
  // the bits are locked. The cleanup must then call Unlock and not ReleaseDC.
  s->FDesc.lpSurface = FakeOf(s)->memory.data();
  s->FLocked = true;
  Recorder().ClearCalls();
  EXPECT_EQ(Thrown([] { DDCheck("Step", DDERR_GENERIC); }), "Step: Generic failure.");
  EXPECT_EQ(Recorder().Calls(), (std::vector<std::string>{"surface1.Unlock"}));
  EXPECT_EQ(s->FDesc.lpSurface, nullptr);
  EXPECT_FALSE(s->FLocked);
}

}  // namespace
