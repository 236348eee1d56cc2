// Device contexts over images: alignment, pixels and copies between images of any format.
#include <gtest/gtest.h>

#include <QImage>

#include "platform/win32/GdiImage.h"

namespace {

// One image with its context, freed together.
struct ImageContext {
  QImage image;
  HDC dc;
  ImageContext(int w, int h, QImage::Format format) : image(w, h, format), dc(nullptr) {
    image.fill(Qt::black);
    dc = CreateImageDC(&image);
  }
  ~ImageContext() { DeleteImageDC(dc); }
};

HDC NotOurs() {
  return reinterpret_cast<HDC>(static_cast<intptr_t>(0x1234));
}

TEST(Gdi, TextAlignReturnsThePreviousOneAndFailsOnForeignContexts) {
  ImageContext c(4, 4, QImage::Format_RGB32);
  EXPECT_EQ(SetTextAlign(c.dc, TA_CENTER), TA_LEFT | TA_TOP);
  EXPECT_EQ(GetTextAlign(c.dc), TA_CENTER);
  EXPECT_EQ(SetTextAlign(NotOurs(), TA_CENTER), GDI_ERROR);
  EXPECT_EQ(GetTextAlign(nullptr), GDI_ERROR);
  EXPECT_EQ(PainterOfDC(NotOurs()), nullptr);
  EXPECT_EQ(DeleteImageDC(NotOurs()), FALSE);
}

TEST(Gdi, PixelsOutsideTheImageOrOnForeignContextsAreInvalid) {
  ImageContext c(4, 3, QImage::Format_RGB32);
  EXPECT_EQ(GetPixel(c.dc, 4, 0), CLR_INVALID);
  EXPECT_EQ(GetPixel(c.dc, 0, -1), CLR_INVALID);
  EXPECT_EQ(SetPixel(c.dc, 0, 3, RGB(1, 2, 3)), CLR_INVALID);
  EXPECT_EQ(GetPixel(NotOurs(), 0, 0), CLR_INVALID);
  EXPECT_EQ(SetPixel(c.dc, 3, 2, RGB(10, 20, 30)), RGB(10, 20, 30));
  EXPECT_EQ(GetPixel(c.dc, 3, 2), RGB(10, 20, 30));
}

// SetPixel answers with the colour the format can hold, and the painter sees the pixel too.
TEST(Gdi, SetPixelKeepsWorkingWhileThePainterIsActive) {
  ImageContext c(8, 8, QImage::Format_RGB16);
  PainterOfDC(c.dc)->fillRect(0, 0, 8, 8, QColor(0, 0, 255));
  COLORREF got = SetPixel(c.dc, 1, 1, RGB(255, 255, 255));
  EXPECT_EQ(got, RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(c.dc, 1, 1), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(c.dc, 2, 2), RGB(0, 0, 255));
  EndImageDCPainter(c.dc);
  EXPECT_EQ(c.image.pixelColor(1, 1), QColor(255, 255, 255));
}

// A copy is exact between formats that hold the colours exactly, whatever the source format.
TEST(Gdi, BitBltCopiesBetweenImagesOfEveryFormat) {
  const QImage::Format formats[] = {QImage::Format_RGB32, QImage::Format_RGB16,
                                    QImage::Format_RGB555, QImage::Format_BGR888};
  // Colours whose channels survive 5 bits.
  const COLORREF colours[] = {RGB(248, 0, 0), RGB(0, 248, 0), RGB(0, 0, 248), RGB(255, 255, 255)};
  for (QImage::Format from : formats) {
    for (QImage::Format to : formats) {
      SCOPED_TRACE(testing::Message() << "from " << from << " to " << to);
      ImageContext src(4, 1, from);
      for (int i = 0; i < 4; ++i) SetPixel(src.dc, i, 0, colours[i]);
      ImageContext dst(6, 3, to);
      ASSERT_EQ(BitBlt(dst.dc, 1, 1, 4, 1, src.dc, 0, 0, SRCCOPY), TRUE);
      EXPECT_EQ(GetPixel(dst.dc, 0, 1), RGB(0, 0, 0));
      for (int i = 0; i < 4; ++i) {
        COLORREF c = GetPixel(dst.dc, 1 + i, 1);
        EXPECT_NEAR(GetRValue(c), GetRValue(colours[i]), 7);
        EXPECT_NEAR(GetGValue(c), GetGValue(colours[i]), 7);
        EXPECT_NEAR(GetBValue(c), GetBValue(colours[i]), 7);
      }
      EXPECT_EQ(GetPixel(dst.dc, 5, 1), RGB(0, 0, 0));
      EXPECT_EQ(GetPixel(dst.dc, 1, 0), RGB(0, 0, 0));
    }
  }
}

// 24-bit images hold B, G, R bytes, as device-independent bitmaps do.
TEST(Gdi, BgrImagesStoreBlueFirst) {
  ImageContext c(1, 1, QImage::Format_BGR888);
  SetPixel(c.dc, 0, 0, RGB(0x11, 0x22, 0x33));
  EndImageDCPainter(c.dc);
  const uchar* bits = c.image.constBits();
  EXPECT_EQ(bits[0], 0x33);
  EXPECT_EQ(bits[1], 0x22);
  EXPECT_EQ(bits[2], 0x11);
}

TEST(Gdi, BitBltClipsToBothImagesAndRefusesOtherOperations) {
  ImageContext src(4, 4, QImage::Format_RGB32);
  PainterOfDC(src.dc)->fillRect(0, 0, 4, 4, Qt::white);
  ImageContext dst(4, 4, QImage::Format_RGB32);
  // From (-2, -2): only the source's 2x2 top-left corner exists, and it lands at (3, 3) + (2, 2),
  // of which one pixel is inside the destination.
  EXPECT_EQ(BitBlt(dst.dc, 1, 1, 4, 4, src.dc, -2, -2, SRCCOPY), TRUE);
  int white = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) white += GetPixel(dst.dc, x, y) == RGB(255, 255, 255);
  EXPECT_EQ(white, 1);
  EXPECT_EQ(GetPixel(dst.dc, 3, 3), RGB(255, 255, 255));
  EXPECT_EQ(BitBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 0x00EE0086), FALSE);
  EXPECT_EQ(BitBlt(dst.dc, 0, 0, 4, 4, NotOurs(), 0, 0, SRCCOPY), FALSE);
}

// Within one image, overlapping rectangles copy as if through a temporary copy.
TEST(Gdi, BitBltWithinOneImageOverlapping) {
  ImageContext c(4, 1, QImage::Format_RGB32);
  for (int i = 0; i < 4; ++i) SetPixel(c.dc, i, 0, RGB(static_cast<BYTE>(10 * (i + 1)), 0, 0));
  EXPECT_EQ(BitBlt(c.dc, 1, 0, 3, 1, c.dc, 0, 0, SRCCOPY), TRUE);
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(10, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 1, 0), RGB(10, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 2, 0), RGB(20, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 3, 0), RGB(30, 0, 0));
}

TEST(Gdi, ChangesAreReportedWithTheRectangleTouched) {
  QImage image(8, 8, QImage::Format_RGB32);
  std::vector<QRect> changes;
  HDC dc = CreateImageDC(&image, [&](const QRect& r) { changes.push_back(r); });
  ImageContext src(2, 2, QImage::Format_RGB32);
  BitBlt(dc, 6, 6, 2, 2, src.dc, 0, 0, SRCCOPY);
  SetPixel(dc, 1, 2, RGB(1, 1, 1));
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], QRect(6, 6, 2, 2));
  EXPECT_EQ(changes[1], QRect(1, 2, 1, 1));
  DeleteImageDC(dc);
}

}  // namespace
