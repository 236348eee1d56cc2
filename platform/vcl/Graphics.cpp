// Colours, pens, brushes, fonts, the canvas and bitmaps, drawing with Qt's painter through the
// device contexts of platform/win32.
#include "platform/vcl/Graphics.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/vcl/VclQt.h"
#include "platform/win32/GdiImage.h"

namespace {

constexpr int kScreenDpi = 96;
constexpr int kPointsPerInch = 72;

// a * b / c rounded half away from zero, as Windows' MulDiv.
int MulDiv(int a, int b, int c) {
  long long n = static_cast<long long>(a) * b;
  long long half = c / 2;
  return static_cast<int>(n >= 0 ? (n + half) / c : (n - half) / c);
}

struct SystemColor {
  uint32_t index;
  COLORREF rgb;
};
// The classic light scheme; clBtnFace is the window background.
constexpr SystemColor kSystemColors[] = {
    {0, RGB(200, 200, 200)},   // scroll bar
    {1, RGB(0, 0, 0)},         // desktop
    {2, RGB(153, 180, 209)},   // active caption
    {3, RGB(191, 205, 219)},   // inactive caption
    {4, RGB(240, 240, 240)},   // menu
    {5, RGB(255, 255, 255)},   // window
    {6, RGB(100, 100, 100)},   // window frame
    {7, RGB(0, 0, 0)},         // menu text
    {8, RGB(0, 0, 0)},         // window text
    {9, RGB(0, 0, 0)},         // caption text
    {10, RGB(180, 180, 180)},  // active border
    {11, RGB(244, 247, 252)},  // inactive border
    {12, RGB(171, 171, 171)},  // application workspace
    {13, RGB(0, 120, 215)},    // highlight
    {14, RGB(255, 255, 255)},  // highlight text
    {15, RGB(240, 240, 240)},  // button face
    {16, RGB(160, 160, 160)},  // button shadow
    {17, RGB(109, 109, 109)},  // grey text
    {18, RGB(0, 0, 0)},        // button text
    {19, RGB(0, 0, 0)},        // inactive caption text
    {20, RGB(255, 255, 255)},  // button highlight
};

}  // namespace

COLORREF ColorToRGB(TColor color) {
  if (color < 0) {
    uint32_t index = static_cast<uint32_t>(color) & 0xFFu;
    for (const SystemColor& s : kSystemColors)
      if (s.index == index) return s.rgb;
    return RGB(240, 240, 240);
  }
  return static_cast<COLORREF>(color) & 0xFFFFFFu;
}

// ---- Pen, brush, font ----------------------------------------------------------------------

void TPen::SetColor(TColor c) {
  if (FColor == c) return;
  FColor = c;
  Changed();
}
void TPen::SetWidth(int w) {
  if (w < 1) w = 1;
  if (FWidth == w) return;
  FWidth = w;
  Changed();
}
void TPen::SetStyle(TPenStyle s) {
  if (FStyle == s) return;
  FStyle = s;
  Changed();
}

void TBrush::SetColor(TColor c) {
  if (FColor == c && FStyle == TBrushStyle::bsSolid) return;
  FColor = c;
  FStyle = TBrushStyle::bsSolid;
  Changed();
}
void TBrush::SetStyle(TBrushStyle s) {
  if (FStyle == s) return;
  FStyle = s;
  Changed();
}

void TFont::SetName(const std::string& n) {
  if (FName == n) return;
  FName = n;
  Changed();
}
int TFont::Size() const {
  return -MulDiv(FHeight, kPointsPerInch, kScreenDpi);
}
void TFont::SetSize(int points) {
  SetHeight(-MulDiv(points, kScreenDpi, kPointsPerInch));
}
void TFont::SetHeight(int pixels) {
  if (FHeight == pixels) return;
  FHeight = pixels;
  Changed();
}
void TFont::SetColor(TColor c) {
  if (FColor == c) return;
  FColor = c;
  Changed();
}
void TFont::SetBold(bool b) {
  if (FBold == b) return;
  FBold = b;
  Changed();
}
void TFont::Assign(const TFont& other) {
  FName = other.FName;
  FHeight = other.FHeight;
  FColor = other.FColor;
  FBold = other.FBold;
  Changed();
}

QFont ToQFont(const TFont& font) {
  // The classic Windows faces and the metric-compatible families that stand in for them here.
  const std::string& name = font.Name();
  QStringList families;
  QFont::StyleHint hint = QFont::SansSerif;
  if (name == "Arial" || name == "Helvetica") {
    families = {"Liberation Sans", "Arimo", "Nimbus Sans", "DejaVu Sans"};
  } else if (name == "MS Sans Serif" || name == "MS Shell Dlg" || name == "MS Shell Dlg 2" ||
             name == "Tahoma" || name == "Verdana" || name.empty()) {
    families = {"DejaVu Sans", "Liberation Sans", "Noto Sans"};
  } else if (name == "Times New Roman") {
    families = {"Liberation Serif", "Tinos", "DejaVu Serif"};
    hint = QFont::Serif;
  } else if (name == "Courier New" || name == "Courier") {
    families = {"Liberation Mono", "Cousine", "DejaVu Sans Mono"};
    hint = QFont::Monospace;
  } else {
    families = {ToQString(name), "DejaVu Sans"};
  }
  QFont f;
  f.setFamilies(families);
  f.setStyleHint(hint);
  f.setBold(font.Bold());
  int h = font.Height();
  if (h < 0) {
    f.setPixelSize(-h);  // character height without the internal leading: the em size
  } else if (h > 0) {
    // A cell height: scale the em size so that the line (ascent + descent) comes out at h.
    f.setPixelSize(h);
    int cell = QFontMetrics(f).height();
    if (cell > 0) f.setPixelSize(std::max(1, static_cast<int>(std::lround(1.0 * h * h / cell))));
  } else {
    f.setPixelSize(11);
  }
  return f;
}

// ---- Canvas --------------------------------------------------------------------------------

namespace {

// The painter of the canvas's context with the canvas's pen, brush and font applied, or null
// when the context does not draw into an image (nothing is drawn then).
QPainter* PreparedPainter(TCanvas& canvas) {
  QPainter* p = PainterOfDC(canvas.Handle());
  if (!p) return nullptr;
  p->setRenderHint(QPainter::Antialiasing, false);
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  TPen* pen = canvas.Pen();
  if (pen->Style() == TPenStyle::psClear) {
    p->setPen(Qt::NoPen);
  } else {
    // Width 1 is Qt's cosmetic one-pixel pen, which covers the same pixels as GDI's.
    QPen qp(ToQColor(pen->Color()), pen->Width() <= 1 ? 0 : pen->Width());
    qp.setCapStyle(Qt::FlatCap);
    qp.setJoinStyle(Qt::MiterJoin);
    p->setPen(qp);
  }
  TBrush* brush = canvas.Brush();
  if (brush->Style() == TBrushStyle::bsClear)
    p->setBrush(Qt::NoBrush);
  else
    p->setBrush(ToQColor(brush->Color()));
  p->setFont(ToQFont(*canvas.Font()));
  return p;
}

QRect Normalized(int x1, int y1, int x2, int y2) {
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  return QRect(x1, y1, x2 - x1, y2 - y1);  // right and bottom exclusive
}

}  // namespace

TCanvas::TCanvas() = default;
TCanvas::~TCanvas() = default;

HDC TCanvas::Handle() {
  RequiredState();
  return FHandle;
}

void TCanvas::SetHandle(HDC dc) {
  FHandle = dc;
}

void TCanvas::CreateHandle() {
  throw Exception("Canvas does not allow drawing");
}

void TCanvas::RequiredState() {
  if (!FHandle) CreateHandle();
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2) {
  QPainter* p = PreparedPainter(*this);
  if (!p) return;
  QRect box = Normalized(x1, y1, x2, y2);
  if (box.width() < 1 || box.height() < 1) return;
  // GDI's figure lies inside the box, its right and bottom edges excluded; Qt's aliased outline
  // of a w-1 by h-1 ellipse covers exactly the pixels from left to right - 1.
  int w = box.width() - 1;
  int h = box.height() - 1;
  int inset = p->pen().style() == Qt::NoPen ? 0 : (Pen()->Width() - 1) / 2;
  p->drawEllipse(QRect(box.x() + inset, box.y() + inset, w - 2 * inset, h - 2 * inset));
  NotifyImageDCChanged(FHandle, box);
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
  QPainter* p = PreparedPainter(*this);
  if (!p) return;
  QRect box = Normalized(x1, y1, x2, y2);
  if (box.isEmpty()) return;
  if (p->brush().style() != Qt::NoBrush) p->fillRect(box, p->brush());
  if (p->pen().style() != Qt::NoPen) {
    int pw = Pen()->Width();
    p->save();
    p->setBrush(Qt::NoBrush);
    if (pw <= 1) {
      p->drawRect(QRect(box.x(), box.y(), box.width() - 1, box.height() - 1));
    } else {
      // A wide pen is centred on the box's edges, as GDI draws it.
      p->drawRect(QRectF(box.x() + 0.5 * (pw % 2), box.y() + 0.5 * (pw % 2), box.width() - 1,
                         box.height() - 1));
    }
    p->restore();
  }
  NotifyImageDCChanged(
      FHandle, box.adjusted(-Pen()->Width(), -Pen()->Width(), Pen()->Width(), Pen()->Width()));
}

void TCanvas::FillRect(const RECT& r) {
  QPainter* p = PreparedPainter(*this);
  if (!p) return;
  QRect box = Normalized(r.left, r.top, r.right, r.bottom);
  if (box.isEmpty() || p->brush().style() == Qt::NoBrush) return;
  p->fillRect(box, p->brush());
  NotifyImageDCChanged(FHandle, box);
}

void TCanvas::MoveTo(int x, int y) {
  FPenPos = POINT{x, y};
}

void TCanvas::LineTo(int x, int y) {
  QPainter* p = PreparedPainter(*this);
  POINT from = FPenPos;
  FPenPos = POINT{x, y};
  if (!p || p->pen().style() == Qt::NoPen) return;
  QRect touched = QRect(QPoint(std::min(from.x, x), std::min(from.y, y)),
                        QPoint(std::max(from.x, x), std::max(from.y, y)));
  if (Pen()->Width() <= 1) {
    // GDI leaves out the end point; Bresenham's line without its last pixel.
    std::vector<QPoint> points;
    int dx = std::abs(x - from.x), sx = from.x < x ? 1 : -1;
    int dy = -std::abs(y - from.y), sy = from.y < y ? 1 : -1;
    int err = dx + dy, cx = from.x, cy = from.y;
    while (cx != x || cy != y) {
      points.emplace_back(cx, cy);
      int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        cx += sx;
      }
      if (e2 <= dx) {
        err += dx;
        cy += sy;
      }
    }
    if (!points.empty()) p->drawPoints(points.data(), static_cast<int>(points.size()));
  } else {
    p->drawLine(from.x, from.y, x, y);
    int pw = Pen()->Width();
    touched.adjust(-pw, -pw, pw, pw);
  }
  NotifyImageDCChanged(FHandle, touched);
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
  QPainter* p = PreparedPainter(*this);
  if (!p) return;
  QString s = ToQString(text);
  QFontMetrics fm(p->font());
  int w = fm.horizontalAdvance(s);
  int h = fm.height();
  UINT align = GetTextAlign(FHandle);
  if (align == GDI_ERROR) align = TA_LEFT | TA_TOP;
  int left = x;
  switch (align & (TA_LEFT | TA_RIGHT | TA_CENTER)) {
    case TA_RIGHT:
      left = x - w;
      break;
    case TA_CENTER:
      left = x - w / 2;
      break;
    default:
      break;
  }
  int top = y;
  switch (align & (TA_TOP | TA_BOTTOM | TA_BASELINE)) {
    case TA_BOTTOM:
      top = y - h;
      break;
    case TA_BASELINE:
      top = y - fm.ascent();
      break;
    default:
      break;
  }
  QRect cell(left, top, w, h);
  // The background of the text is the brush's colour unless the brush is clear.
  if (Brush()->Style() != TBrushStyle::bsClear) p->fillRect(cell, ToQColor(Brush()->Color()));
  p->setPen(ToQColor(Font()->Color()));
  p->drawText(QPoint(left, top + fm.ascent()), s);
  NotifyImageDCChanged(FHandle, cell.adjusted(-2, 0, 2, 0));  // glyphs may overhang their cell
}

int TCanvas::TextWidth(const std::string& text) {
  Handle();  // text metrics need a context with the font, as the framework's do
  return QFontMetrics(ToQFont(FFont)).horizontalAdvance(ToQString(text));
}

int TCanvas::TextHeight(const std::string& text) {
  Handle();
  return QFontMetrics(ToQFont(FFont)).height();
}

TColor TCanvas::Pixels(int x, int y) {
  COLORREF c = GetPixel(Handle(), x, y);
  return c == CLR_INVALID ? static_cast<TColor>(-1) : static_cast<TColor>(c);
}

void TCanvas::SetPixel(int x, int y, TColor c) {
  ::SetPixel(Handle(), x, y, ColorToRGB(c));
}

// ---- Bitmap --------------------------------------------------------------------------------

namespace {

class TBitmapCanvas : public TCanvas {
 public:
  explicit TBitmapCanvas(HDC dc) : FDC(dc) {}

 protected:
  void CreateHandle() override { SetHandle(FDC); }

 private:
  HDC FDC;
};

}  // namespace

struct TBitmap::Impl {
  QImage image;
  HDC dc = nullptr;
  std::unique_ptr<TCanvas> canvas;
  Impl() : dc(CreateImageDC(&image)), canvas(std::make_unique<TBitmapCanvas>(dc)) {}
  ~Impl() { DeleteImageDC(dc); }
};

TBitmap::TBitmap() : FImpl(std::make_unique<Impl>()) {}
TBitmap::~TBitmap() = default;

int TBitmap::Width() const {
  return FImpl->image.width();
}
int TBitmap::Height() const {
  return FImpl->image.height();
}
void TBitmap::SetWidth(int w) {
  SetSize(w, Height());
}
void TBitmap::SetHeight(int h) {
  SetSize(Width(), h);
}

void TBitmap::SetSize(int w, int h) {
  w = std::max(0, w);
  h = std::max(0, h);
  if (w == Width() && h == Height()) return;
  // The old picture is kept where it fits; the new area is white, as the framework makes it.
  EndImageDCPainter(FImpl->dc);
  QImage next;
  if (w > 0 && h > 0) {
    next = QImage(w, h, QImage::Format_RGB32);
    next.fill(Qt::white);
    if (!FImpl->image.isNull()) {
      QPainter p(&next);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.drawImage(0, 0, FImpl->image);
    }
  }
  FImpl->image = next;
}

TCanvas* TBitmap::Canvas() {
  return FImpl->canvas.get();
}
