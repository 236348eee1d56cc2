// Screenshots of an X server's screen, and finding colours in them.
#ifndef TESTS_SUPPORT_SCREENSHOT_H
#define TESTS_SUPPORT_SCREENSHOT_H

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Rgb {
  int r, g, b;
};

// Within `tolerance` in every channel (a 16-bit screen keeps only the top 5 or 6 bits).
bool Near(const Rgb& c, int r, int g, int b, int tolerance = 8);
// The playfield's green and the bats' dark red.
inline bool Green(const Rgb& c) {
  return Near(c, 0, 128, 0);
}
inline bool DarkRed(const Rgb& c) {
  return Near(c, 128, 0, 0);
}

// A picture of the whole screen, 8 bits per channel.
struct Shot {
  int width = 0, height = 0;
  std::vector<unsigned char> bytes;  // r, g, b per pixel, rows from the top
  Rgb At(int x, int y) const;
};

// The screen of `display` now (ImageMagick's import), or nothing when it could not be taken.
std::optional<Shot> Screenshot(const std::string& display);
// A binary portable pixmap (P6, 8 bits) as a Shot; nothing when it is not one.
std::optional<Shot> ShotOfPpm(const std::string& ppm);

// A rectangle of pixels; right and bottom are exclusive.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool Empty() const { return right < 0; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  void Add(int x, int y);
};

// Pictures of single windows through a connection of the test's own to the X server. A picture
// takes a millisecond or so (no program is started for it), so that two screens can be taken
// close together in time.
class WindowCamera {
 public:
  explicit WindowCamera(const std::string& display);
  ~WindowCamera();
  WindowCamera(const WindowCamera&) = delete;
  WindowCamera& operator=(const WindowCamera&) = delete;

  bool Connected() const { return FDisplay != nullptr; }
  // The window's pixels now (its id as xdotool prints it), or nothing when it is not there.
  std::optional<Shot> Take(const std::string& window);

 private:
  friend std::vector<std::optional<Shot>> TakeInTurn(
      const std::vector<std::pair<WindowCamera*, std::string>>& windows);
  void* FDisplay = nullptr;  // Xlib's Display
};

// Pictures of the windows, each through its camera, taken one right after the other in this
// order (the work of making them into Shots comes after the last one).
std::vector<std::optional<Shot>> TakeInTurn(
    const std::vector<std::pair<WindowCamera*, std::string>>& windows);

// The smallest box around every pixel (within `within`, or the whole shot) for which `want` holds.
Box Find(const Shot& s, const std::function<bool(const Rgb&)>& want, const Box* within = nullptr);

#endif
