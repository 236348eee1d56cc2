#include "tests/support/Screenshot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

// Last: Xlib's macros (Status, None, True) would change the names of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

bool Near(const Rgb& c, int r, int g, int b, int tolerance) {
  return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance &&
         std::abs(c.b - b) <= tolerance;
}

Rgb Shot::At(int x, int y) const {
  const size_t i = (static_cast<size_t>(y) * width + x) * 3;
  return {bytes[i], bytes[i + 1], bytes[i + 2]};
}

std::optional<Shot> Screenshot(const std::string& display) {
  // ImageMagick's scratch files go into a folder of ours, gone afterwards even when it was cut
  // off in the middle.
  TempDir scratch("zb-screenshot");
  // Without the test's preloads (a device emulation, a sanitizer's runtime): they are not the
  // tool's.
  const auto ppm = CommandOutput("env -u LD_PRELOAD -u UMOCKDEV_DIR MAGICK_TEMPORARY_PATH='" +
                                 scratch.Path().string() + "' timeout 20 import -display " +
                                 display + " -window root -depth 8 ppm:- 2>/dev/null");
  if (!ppm) return std::nullopt;
  return ShotOfPpm(*ppm);
}

std::optional<Shot> ShotOfPpm(const std::string& ppm) {
  Shot s;
  int maxval = 0, consumed = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &s.width, &s.height, &maxval, &consumed) != 3 ||
      maxval != 255 || s.width <= 0 || s.height <= 0)
    return std::nullopt;
  const size_t start = static_cast<size_t>(consumed) + 1;  // one white-space byte
  const size_t size = static_cast<size_t>(s.width) * s.height * 3;
  if (ppm.size() < start + size) return std::nullopt;
  s.bytes.assign(ppm.begin() + static_cast<ptrdiff_t>(start),
                 ppm.begin() + static_cast<ptrdiff_t>(start + size));
  return s;
}

namespace {

// A window that went away between the question and the answer is an error of the X protocol,
// on which Xlib's own handler ends the process: here it only makes the call fail.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

// One channel of a pixel, scaled to 8 bits.
int Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const unsigned long max = mask >> shift;
  return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

WindowCamera::WindowCamera(const std::string& display) {
  static std::once_flag handler;
  std::call_once(handler, [] { XSetErrorHandler(IgnoreXError); });
  FDisplay = XOpenDisplay(display.c_str());
}

WindowCamera::~WindowCamera() {
  if (FDisplay) XCloseDisplay(static_cast<Display*>(FDisplay));
}

namespace {

// A window's pixels as the server sent them, turned into a Shot later: pictures taken one after
// the other are only as close in time as the work done between them lets them be.
struct RawPicture {
  XImage* image = nullptr;
  const Visual* visual = nullptr;
};

RawPicture Grab(void* display, const std::string& window) {
  auto* d = static_cast<Display*>(display);
  if (!d || window.empty()) return {};
  const Window w = std::strtoul(window.c_str(), nullptr, 0);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return {};
  return {XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                    AllPlanes, ZPixmap),
          a.visual};
}

std::optional<Shot> Develop(RawPicture raw) {
  XImage* image = raw.image;
  if (!image) return std::nullopt;
  Shot s;
  s.width = image->width;
  s.height = image->height;
  s.bytes.resize(static_cast<size_t>(s.width) * s.height * 3);
  unsigned char* out = s.bytes.data();
  const Visual* v = raw.visual;
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && v->red_mask == 0xFF0000 &&
      v->green_mask == 0xFF00 && v->blue_mask == 0xFF) {
    // The usual 24-bit screen, read straight: blue, green, red and a spare byte per pixel.
    for (int y = 0; y < s.height; ++y) {
      const auto* row = reinterpret_cast<const unsigned char*>(image->data) +
                        static_cast<ptrdiff_t>(y) * image->bytes_per_line;
      for (int x = 0; x < s.width; ++x, row += 4) {
        *out++ = row[2];
        *out++ = row[1];
        *out++ = row[0];
      }
    }
  } else {
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        *out++ = static_cast<unsigned char>(Channel(p, v->red_mask));
        *out++ = static_cast<unsigned char>(Channel(p, v->green_mask));
        *out++ = static_cast<unsigned char>(Channel(p, v->blue_mask));
      }
  }
  XDestroyImage(image);
  return s;
}

}  // namespace

std::optional<Shot> WindowCamera::Take(const std::string& window) {
  return Develop(Grab(FDisplay, window));
}

std::vector<std::optional<Shot>> TakeInTurn(
    const std::vector<std::pair<WindowCamera*, std::string>>& windows) {
  std::vector<RawPicture> raw;
  for (const auto& [camera, window] : windows) raw.push_back(Grab(camera->FDisplay, window));
  std::vector<std::optional<Shot>> shots;
  for (RawPicture& r : raw) shots.push_back(Develop(r));
  return shots;
}

void Box::Add(int x, int y) {
  left = std::min(left, x);
  top = std::min(top, y);
  right = std::max(right, x + 1);
  bottom = std::max(bottom, y + 1);
}

Box Find(const Shot& s, const std::function<bool(const Rgb&)>& want, const Box* within) {
  Box box;
  const int x0 = within ? within->left : 0, y0 = within ? within->top : 0;
  const int x1 = within ? within->right : s.width, y1 = within ? within->bottom : s.height;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (want(s.At(x, y))) box.Add(x, y);
  return box;
}
