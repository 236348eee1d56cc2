// Drawing the playfield with DirectDraw: a primary surface clipped to the window, a back buffer
// of the client size on which each frame is composed, and the images of a bat and of the ball,
// made once per window size. While the game is inactive, or the images could not be made, the
// window shows "Pause" instead.
#include <algorithm>
#include <cmath>

#include "display/DDrawWrap.h"
#include "game/TyboDIU.h"
#include "platform/vcl/Dialogs.h"

namespace {

constexpr TColor kFieldColor = clGreen;  // red 0, green 128, blue 0
constexpr TColor kBatColor = clMaroon;   // red 128, green 0, blue 0
constexpr const char* kPauseText = "Pause";
constexpr const char* kPauseFont = "Arial";
constexpr int kPauseFontSize = 35;
constexpr DWORD kRGB565RedMask = 0xF800;

// A surface the DirectDraw object no longer holds has been destroyed with it (FreeDDraw, or a
// tear-down inside a failing check): the form's reference to it must not be touched again.
void DropIfGone(TDDSurface*& surface) {
  if (!surface) return;
  if (DDrawObj) {
    const auto& live = DDrawObj->FSurfaces;
    if (std::find(live.begin(), live.end(), surface) != live.end()) return;
  }
  surface = nullptr;
}

// Far outside any surface; beyond it every position draws the same (nothing, or a refused blit).
constexpr double kFarOutside = 1 << 24;

// The pixel position of a fraction of the client size. The product is taken in double, where it
// is exact: in float, 220 x 0.7f rounds up to 154 though it lies just below. Positions may come
// from the other machine: a non-finite or huge value must not reach an integer conversion.
int PixelPos(int extent, float fraction) {
  const double v = static_cast<double>(extent) * static_cast<double>(fraction);
  if (std::isnan(v)) return static_cast<int>(kFarOutside);
  return static_cast<int>(std::clamp(v, -kFarOutside, kFarOutside));
}

// The pixel value of a Windows colour in a surface's pixel format.
DWORD PixelValue(const DDPIXELFORMAT& format, TColor color) {
  const DWORD rgb = static_cast<DWORD>(color);
  const DWORD r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
  switch (format.dwRGBBitCount) {
    case 8:
      return r + g * 256 + b * 65536;
    case 16:
      if (format.dwRBitMask == kRGB565RedMask) return ((r >> 3) << 11) + ((g >> 2) << 5) + (b >> 3);
      return ((r >> 3) << 10) + ((g >> 3) << 5) + (b >> 3);
    case 24:
    case 32:
      return b + g * 256 + r * 65536;
    default:
      return 0;
  }
}

}  // namespace

bool TTyboForm::InitDirectDraw() {
  try {
    InitDDraw(nullptr, DDSCL_NORMAL, Handle(), false, false);
    FPrimary = CreatePrimarySurface(Handle());
    CreateSurfaces(FSurfacesReady);
  } catch (const DDrawException& e) {
    ShowMessage(e.what());
    return false;
  }
  return true;
}

void TTyboForm::CreateSurfaces(bool& Ready) {
  Ready = false;
  DropIfGone(FBackBuffer);
  DropIfGone(FBatSurface);
  DropIfGone(FBallSurface);
  if (!DDraw4) return;
  try {
    const int w = ClientWidth(), h = ClientHeight();
    MakeColorSurface(FBackBuffer, w, h, kFieldColor);
    MakeColorSurface(FBatSurface, static_cast<int>(w * (1.0 / 30)), static_cast<int>(h * 0.25),
                     kBatColor);
    const int ball = static_cast<int>(w * 0.05);
    MakeColorSurface(FBallSurface, ball, ball, kFieldColor);

    TDDCanvas* canvas = FBallSurface->FCanvas;
    canvas->Brush()->SetColor(clWhite);
    canvas->Pen()->SetColor(clBlack);
    canvas->Ellipse(0, 0, static_cast<int>(FBallSurface->FDesc.dwWidth),
                    static_cast<int>(FBallSurface->FDesc.dwHeight));
    canvas->ReleaseDC();  // a surface whose device context is out cannot be blitted

    FBallSize =
        h > 0 ? static_cast<float>(FBallSurface->FDesc.dwHeight) / static_cast<float>(h) : 0;
    Ready = true;
  } catch (const std::exception& e) {
    // The window shows "Pause" until a resize makes the images.
    ShowMessage(e.what());
  }
}

void TTyboForm::MakeColorSurface(TDDSurface*& Surface, int Width, int Height, TColor Color) {
  FreeAndNil(Surface);
  Surface = New<TDDSurface>(this);
  DDSURFACEDESC2& desc = Surface->FDesc;
  desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
  // A negative size is refused by DirectDraw as it stands, not wrapped into a huge one.
  desc.dwWidth = static_cast<DWORD>(std::max(Width, 0));
  desc.dwHeight = static_cast<DWORD>(std::max(Height, 0));
  desc.ddsCaps.dwCaps = DDSCAPS_VIDEOMEMORY;
  Surface->CreateSurface();

  // The fill colour stays in FBltFX: every frame clears the back buffer with it.
  Surface->FBltFX.dwFillColor = PixelValue(desc.ddpfPixelFormat, Color);
  Surface->FBltFX.dwSize = sizeof(DDBLTFX);
  Surface->FSurface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &Surface->FBltFX);
}

bool TTyboForm::RestoreSurfaces() {
  const HRESULT r = FPrimary->FSurface->Restore();
  if (r == DDERR_WRONGMODE) {
    // A new display mode: the whole set-up again. FreeDDraw destroys every surface.
    FreeDDraw();
    FPrimary = nullptr;
    FBackBuffer = nullptr;
    FBatSurface = nullptr;
    FBallSurface = nullptr;
    FSurfacesReady = false;
    return InitDirectDraw();
  }
  DropIfGone(FBackBuffer);
  if (!FBackBuffer || !FBackBuffer->FSurface) return false;
  return SUCCEEDED(FBackBuffer->FSurface->Restore());
}

void TTyboForm::FormPaint(TObject* Sender) {
  if (!DDraw4) return;
  DropIfGone(FPrimary);
  DropIfGone(FBackBuffer);
  DropIfGone(FBatSurface);
  DropIfGone(FBallSurface);
  // A renewed set-up that failed part-way leaves no primary surface to draw through.
  if (!FPrimary || !FPrimary->FSurface) return;
  if (FAILED(FPrimary->FSurface->IsLost()) && !RestoreSurfaces()) return;
  if (!DDraw4 || !FPrimary) return;  // the set-up was made again and failed

  const bool ready = FSurfacesReady && FBackBuffer && FBatSurface && FBallSurface;
  if (Application && Application->Active() && ready) {
    FBackBuffer->FBltFlags = DDBLT_WAIT | DDBLT_ASYNC;
    FBackBuffer->FSurface->Blt(nullptr, nullptr, nullptr,
                               DDBLT_WAIT | DDBLT_ASYNC | DDBLT_COLORFILL, &FBackBuffer->FBltFX);
    const int w = ClientWidth(), h = ClientHeight();
    if (FBallInPlay) {
      FBackBuffer->DrawClipped(PixelPos(w, FBallX), PixelPos(h, FBallY), FBallSurface);
    }
    // The bats go on after the ball and cover it.
    if (!FAlone) FBackBuffer->Draw(0, PixelPos(h, FBatY[0]), FBatSurface);
    FBackBuffer->Draw(w - static_cast<int>(FBatSurface->FDesc.dwWidth), PixelPos(h, FBatY[1]),
                      FBatSurface);

    FPrimary->SetClipWnd(Handle());
    FPrimary->FBltFlags = DDBLT_ASYNC;
    DDraw4->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
    FPrimary->Draw(0, 0, FBackBuffer);

    // Did the copy end outside the blank, and how far down was the beam then? A failed query
    // leaves its answer undefined: such an answer is not counted.
    BOOL inBlank = TRUE;
    if (SUCCEEDED(DDraw4->GetVerticalBlankStatus(&inBlank)) && !inBlank) {
      ++FNotVBLCount;
      DWORD line = 0;
      if (SUCCEEDED(DDraw4->GetScanLine(&line)))
        FMaxScanLine = std::max(FMaxScanLine, static_cast<int32_t>(line));
    }
  } else {
    TCanvas* canvas = Canvas();
    canvas->Brush()->SetStyle(TBrushStyle::bsClear);
    canvas->Font()->SetName(kPauseFont);
    canvas->Font()->SetSize(kPauseFontSize);
    SetTextAlign(canvas->Handle(), TA_CENTER);
    canvas->TextOut(ClientWidth() / 2, ClientHeight() / 2, kPauseText);
  }
  ++FFrameCount;
}

void TTyboForm::FormResize(TObject* Sender) {
  CreateSurfaces(FSurfacesReady);
  Invalidate();
}

void TTyboForm::WMEraseBkgnd(TWMEraseBkgnd& Message) {
  if (Application && Application->Active() && FSurfacesReady) {
    Message.Result = 1;
    return;
  }
  TForm::WMEraseBkgnd(Message);
}
