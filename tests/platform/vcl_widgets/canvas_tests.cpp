// The canvas drawing into an image, read back pixel by pixel: shapes as GDI places them, text
// alignment, transparent text, fonts and colours.
#include <gtest/gtest.h>

#include <QImage>

#include "platform/vcl/Graphics.h"
#include "platform/win32/GdiImage.h"

namespace {

// A canvas on an image of its own, cleared to a background colour.
class ImageCanvas : public TCanvas {
 public:
  ImageCanvas(int w, int h, QColor background = QColor(0, 128, 0))
      : FImage(w, h, QImage::Format_RGB32) {
    FImage.fill(background);
    FDC = CreateImageDC(&FImage);
  }
  ~ImageCanvas() override { DeleteImageDC(FDC); }
  const QImage& Image() {
    EndImageDCPainter(FDC);
    return FImage;
  }
  QColor At(int x, int y) { return Image().pixelColor(x, y); }

 protected:
  void CreateHandle() override { SetHandle(FDC); }

 private:
  QImage FImage;
  HDC FDC;
};

const QColor kGreen(0, 128, 0);
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);

// The bounding box of every pixel that differs from `background`.
QRect Inked(const QImage& image, QColor background) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) != background) box |= QRect(x, y, 1, 1);
  return box;
}

TEST(Canvas, PlainCanvasCannotDraw) {
  TCanvas canvas;
  try {
    canvas.Ellipse(0, 0, 4, 4);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Canvas does not allow drawing");
  }
  EXPECT_FALSE(canvas.HandleAllocated());
}

// The ball of the game: a white disc with a black outline in a 20x20 box.
TEST(Canvas, EllipseFillsWithTheBrushAndOutlinesWithThePenInsideTheBox) {
  ImageCanvas c(24, 24);
  c.Brush()->SetColor(clWhite);
  c.Pen()->SetColor(clBlack);
  c.Ellipse(2, 2, 22, 22);  // right and bottom excluded: pixels 2..21
  EXPECT_EQ(c.At(12, 12), kWhite);
  EXPECT_EQ(c.At(2, 12), kBlack);   // left edge
  EXPECT_EQ(c.At(21, 12), kBlack);  // right edge, the last column inside the box
  EXPECT_EQ(c.At(12, 2), kBlack);
  EXPECT_EQ(c.At(12, 21), kBlack);
  EXPECT_EQ(c.At(22, 12), kGreen);  // the box's right edge itself stays
  EXPECT_EQ(c.At(12, 22), kGreen);
  EXPECT_EQ(c.At(1, 12), kGreen);
  EXPECT_EQ(c.At(2, 2), kGreen);  // corners are outside the ellipse
  EXPECT_EQ(c.At(21, 21), kGreen);
  EXPECT_EQ(Inked(c.Image(), kGreen), QRect(2, 2, 20, 20));
}

TEST(Canvas, RectangleAndFillRectExcludeTheRightAndBottomEdges) {
  ImageCanvas c(10, 10);
  c.Brush()->SetColor(clRed);
  c.Pen()->SetColor(clBlue);
  c.Rectangle(1, 1, 5, 5);
  EXPECT_EQ(c.At(1, 1), QColor(0, 0, 255));
  EXPECT_EQ(c.At(4, 4), QColor(0, 0, 255));
  EXPECT_EQ(c.At(2, 2), QColor(255, 0, 0));
  EXPECT_EQ(Inked(c.Image(), kGreen), QRect(1, 1, 4, 4));
  c.Brush()->SetColor(clWhite);
  c.FillRect(RECT{6, 6, 9, 8});
  QImage img = c.Image().copy(6, 6, 4, 4);
  EXPECT_EQ(Inked(img, kGreen), QRect(0, 0, 3, 2));
}

TEST(Canvas, LineToLeavesOutTheEndPoint) {
  ImageCanvas c(10, 10);
  c.Pen()->SetColor(clWhite);
  c.MoveTo(1, 1);
  c.LineTo(6, 1);
  EXPECT_EQ(Inked(c.Image(), kGreen), QRect(1, 1, 5, 1));
}

// "Pause" in the game: centred on x, its top edge at y, on whatever was there.
TEST(Canvas, CentredTransparentTextLandsAroundTheReferencePoint) {
  ImageCanvas c(300, 120);
  c.Brush()->SetStyle(TBrushStyle::bsClear);
  c.Font()->SetName("Arial");
  c.Font()->SetSize(35);
  SetTextAlign(c.Handle(), TA_CENTER);
  c.TextOut(150, 60, "Pause");
  QRect ink = Inked(c.Image(), kGreen);
  ASSERT_FALSE(ink.isEmpty());
  EXPECT_NEAR(ink.center().x(), 150, 3);
  EXPECT_GE(ink.top(), 60);       // below the reference point: TA_TOP
  EXPECT_LT(ink.top(), 60 + 20);  // ...but near it
  EXPECT_GT(ink.width(), 80);     // a 35-point word, not a speck
  EXPECT_EQ(c.At(2, 2), kGreen);  // bsClear: no background box
  EXPECT_EQ(c.At(150, 59), kGreen);
}

TEST(Canvas, OpaqueTextFillsItsCellWithTheBrush) {
  ImageCanvas c(200, 60);
  c.Brush()->SetColor(clWhite);
  c.TextOut(10, 10, "Msgs");
  QRect cell(10, 10, c.TextWidth("Msgs"), c.TextHeight("Msgs"));
  EXPECT_EQ(Inked(c.Image(), kGreen), cell);
  // Left alignment by default: the cell starts at the point.
  EXPECT_EQ(c.At(10, 10), kWhite);
}

TEST(Canvas, RightAndBottomAlignmentEndAtThePoint) {
  ImageCanvas c(200, 60);
  c.Brush()->SetColor(clWhite);
  SetTextAlign(c.Handle(), TA_RIGHT | TA_BOTTOM);
  c.TextOut(150, 50, "Wx");
  QRect ink = Inked(c.Image(), kGreen);
  EXPECT_EQ(ink.right(), 149);
  EXPECT_EQ(ink.bottom(), 49);
}

TEST(Canvas, PixelsReadAndWriteWindowsColours) {
  ImageCanvas c(4, 4);
  EXPECT_EQ(c.Pixels(0, 0), static_cast<TColor>(RGB(0, 128, 0)));
  c.SetPixel(1, 1, clNavy);
  EXPECT_EQ(c.Pixels(1, 1), clNavy);
  EXPECT_EQ(c.At(1, 1), QColor(0, 0, 128));
  c.SetPixel(2, 2, clBtnFace);  // a system colour is resolved
  EXPECT_EQ(c.Pixels(2, 2), static_cast<TColor>(ColorToRGB(clBtnFace)));
}

TEST(Graphics, SystemColoursResolve) {
  EXPECT_EQ(ColorToRGB(clBtnFace), RGB(240, 240, 240));
  EXPECT_EQ(ColorToRGB(clWindowText), RGB(0, 0, 0));
  EXPECT_EQ(ColorToRGB(clWindow), RGB(255, 255, 255));
  EXPECT_EQ(ColorToRGB(clMaroon), RGB(128, 0, 0));
}

TEST(Graphics, FontSizeAndHeightFollowEachOtherAt96Dpi) {
  struct Case {
    int size;
    int height;
  };
  // Height = -Size * 96 / 72, rounded half away from zero.
  for (Case k : {Case{8, -11}, Case{35, -47}, Case{10, -13}, Case{9, -12}, Case{12, -16}}) {
    TFont f;
    f.SetSize(k.size);
    EXPECT_EQ(f.Height(), k.height) << k.size;
    f.SetHeight(k.height);
    EXPECT_EQ(f.Size(), k.size) << k.height;
  }
  TFont f;
  EXPECT_EQ(f.Name(), "MS Sans Serif");
  EXPECT_EQ(f.Height(), -11);
  EXPECT_EQ(f.Size(), 8);
  int changes = 0;
  f.OnChange = [&] { ++changes; };
  f.SetSize(8);  // no change, no notification
  f.SetSize(35);
  EXPECT_EQ(changes, 1);
}

TEST(Graphics, BrushColourMakesTheStyleSolid) {
  TBrush b;
  b.SetStyle(TBrushStyle::bsClear);
  b.SetColor(clRed);
  EXPECT_EQ(b.Style(), TBrushStyle::bsSolid);
}

TEST(Graphics, BitmapHasItsOwnCanvasAndKeepsItsPictureOnResize) {
  TBitmap bmp;
  bmp.SetSize(10, 8);
  EXPECT_EQ(bmp.Width(), 10);
  EXPECT_EQ(bmp.Height(), 8);
  EXPECT_EQ(bmp.Canvas()->Pixels(0, 0), clWhite);
  bmp.Canvas()->Brush()->SetColor(clRed);
  bmp.Canvas()->FillRect(RECT{0, 0, 10, 8});
  bmp.SetWidth(12);
  EXPECT_EQ(bmp.Canvas()->Pixels(9, 7), clRed);
  EXPECT_EQ(bmp.Canvas()->Pixels(11, 7), clWhite);
  // Its context is a device context like any other: BitBlt reads it.
  QImage target(12, 8, QImage::Format_RGB32);
  target.fill(Qt::black);
  HDC dc = CreateImageDC(&target);
  EXPECT_EQ(BitBlt(dc, 0, 0, 12, 8, bmp.Canvas()->Handle(), 0, 0, SRCCOPY), TRUE);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 11, 0), RGB(255, 255, 255));
  DeleteImageDC(dc);
}

}  // namespace
