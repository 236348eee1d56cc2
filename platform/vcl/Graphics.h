// Colours, pens, brushes, fonts, the canvas and bitmaps. A canvas draws on a device context
// (HDC, platform/win32) that it obtains on demand through the virtual CreateHandle.
#ifndef PLATFORM_VCL_GRAPHICS_H
#define PLATFORM_VCL_GRAPHICS_H

#include <string>

#include "platform/vcl/Classes.h"
#include "platform/win32/Win32.h"

// A Windows RGB colour (red in the low byte); negative values are system colours.
using TColor = int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000Fu);  // the window background
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008u);
constexpr TColor clWindow = static_cast<TColor>(0xFF000005u);
// The RGB value a colour stands for (system colours resolved).
COLORREF ColorToRGB(TColor color);

enum class TBrushStyle { bsSolid, bsClear };
enum class TPenStyle { psSolid, psClear };

class TCanvas;

// Graphic objects notify their canvas when they change, so it applies them before drawing.
class TGraphicsObject : public TObject {
 public:
  std::function<void()> OnChange;

 protected:
  void Changed() {
    if (OnChange) OnChange();
  }
};

class TPen : public TGraphicsObject {
 public:
  TColor Color() const { return FColor; }
  void SetColor(TColor c);
  int Width() const { return FWidth; }
  void SetWidth(int w);
  TPenStyle Style() const { return FStyle; }
  void SetStyle(TPenStyle s);

 private:
  TColor FColor = clBlack;
  int FWidth = 1;
  TPenStyle FStyle = TPenStyle::psSolid;
};

class TBrush : public TGraphicsObject {
 public:
  TColor Color() const { return FColor; }
  void SetColor(TColor c);  // also makes the style solid, as the framework does
  TBrushStyle Style() const { return FStyle; }
  void SetStyle(TBrushStyle s);

 private:
  TColor FColor = clWhite;
  TBrushStyle FStyle = TBrushStyle::bsSolid;
};

// Size is in points, Height in pixels (negative: character height without leading); setting one
// sets the other at 96 pixels per inch.
class TFont : public TGraphicsObject {
 public:
  const std::string& Name() const { return FName; }
  void SetName(const std::string& n);
  int Size() const;
  void SetSize(int points);
  int Height() const { return FHeight; }
  void SetHeight(int pixels);
  TColor Color() const { return FColor; }
  void SetColor(TColor c);
  bool Bold() const { return FBold; }
  void SetBold(bool b);
  void Assign(const TFont& other);

 private:
  std::string FName = "MS Sans Serif";
  int FHeight = -11;
  TColor FColor = clWindowText;
  bool FBold = false;
};

class TCanvas : public TObject {
 public:
  TCanvas();
  ~TCanvas() override;

  TPen* Pen() { return &FPen; }
  TBrush* Brush() { return &FBrush; }
  TFont* Font() { return &FFont; }

  // The device context, created on demand through CreateHandle.
  HDC Handle();
  void SetHandle(HDC dc);  // the canvas does not own the context
  bool HandleAllocated() const { return FHandle != nullptr; }

  void Ellipse(int x1, int y1, int x2, int y2);
  void Rectangle(int x1, int y1, int x2, int y2);
  void FillRect(const RECT& r);
  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  // Text at (x, y) as the context's text alignment places it (SetTextAlign); the background is
  // filled with the brush unless the brush style is bsClear.
  void TextOut(int x, int y, const std::string& text);
  int TextWidth(const std::string& text);
  int TextHeight(const std::string& text);
  TColor Pixels(int x, int y);
  void SetPixel(int x, int y, TColor c);

 protected:
  // Obtains a device context and stores it with SetHandle; the base raises an exception.
  virtual void CreateHandle();

 private:
  void RequiredState();
  TPen FPen;
  TBrush FBrush;
  TFont FFont;
  HDC FHandle = nullptr;
  POINT FPenPos{0, 0};
};

// A bitmap in memory (32-bit), with a canvas on its own device context.
class TBitmap : public TObject {
 public:
  TBitmap();
  ~TBitmap() override;
  int Width() const;
  int Height() const;
  void SetWidth(int w);
  void SetHeight(int h);
  void SetSize(int w, int h);
  TCanvas* Canvas();

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

#endif
