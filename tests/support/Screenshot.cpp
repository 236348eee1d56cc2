#include "tests/support/Screenshot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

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
  Shot s;
  int maxval = 0, consumed = 0;
  if (std::sscanf(ppm->c_str(), "P6 %d %d %d%n", &s.width, &s.height, &maxval, &consumed) != 3 ||
      maxval != 255)
    return std::nullopt;
  const size_t start = static_cast<size_t>(consumed) + 1;  // one white-space byte
  const size_t size = static_cast<size_t>(s.width) * s.height * 3;
  if (ppm->size() < start + size) return std::nullopt;
  s.bytes.assign(ppm->begin() + static_cast<ptrdiff_t>(start),
                 ppm->begin() + static_cast<ptrdiff_t>(start + size));
  return s;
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
