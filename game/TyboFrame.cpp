// The frame loop: the frame timer's tick, the status caption, pause and resume.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/DXTimer.h"
#include "game/TyboDIU.h"

int32_t LastCaptionTime = 0;

namespace {

// Paint passes per second since FFpsStart, in 32-bit integer arithmetic. The elapsed time only
// comes out at -1 (a zero divisor) or the quotient overflows after weeks without a serve; that
// frame rate then shows as 0 instead of ending the program.
int32_t FramesPerSecond(int32_t frames, int32_t start) {
  const auto scaled = static_cast<int32_t>(static_cast<uint32_t>(frames) * 1000u);
  const auto divisor =
      static_cast<int32_t>(static_cast<uint32_t>(ClockMs()) - static_cast<uint32_t>(start) + 1u);
  if (divisor == 0 || (divisor == -1 && scaled == INT32_MIN)) return 0;
  return scaled / divisor;
}

}  // namespace

void TTyboForm::TraceBall() {
  static FILE* const trace = [this]() -> FILE* {
    const char* path = std::getenv("ZABBO_BALL_TRACE");
    if (!path || !*path) return nullptr;
    FILE* f = std::fopen(path, "w");
    if (!f) {
      // Asked for, so its absence must not pass unnoticed; the game goes on without it.
      std::fprintf(stderr, "ZABBO_BALL_TRACE=%s cannot be written (%s); no ball trace is kept\n",
                   path, std::strerror(errno));
      return nullptr;
    }
    std::fprintf(f, "field %d %d\n", ClientWidth(), ClientHeight());
    return f;
  }();
  if (!trace) return;
  // The clock in ns is the one behind timeGetTime, so FBallTime is on it too. Flushed at once:
  // a copy ends by being killed.
  std::fprintf(trace, "ball %lld %d %.9g %.9g %.9g %.9g %d %.9g %.9g\n",
               static_cast<long long>(timeNowNs()), FBallInPlay ? 1 : 0, FBallX0, FBallY0, FBallVX,
               FBallVY, FBallTime, FBallX, FBallY);
  // The own bat beside it, for tests on desktops that give no picture of the window.
  std::fprintf(trace, "bat %.9g\n", static_cast<double>(FBatY[FPlayerIndex]));
  std::fflush(trace);
}

void TTyboForm::TimerTick(TObject* Sender) {
  ReadControls();
  if (FBallInPlay && MoveBall()) Invalidate();
  TraceBall();

  const int32_t now = ClockMs();
  if (!ClockPassed(now, LastCaptionTime, CaptionInterval)) return;
  LastCaptionTime = now;
  std::string text = Format("Tybo [%d:%d]", FScore[0], FScore[1]);
  if (FBallInPlay) text += Format(" %d fps", FramesPerSecond(FFrameCount, FFpsStart));
  if (!FIsHost) text += Format(" Lat=%d", FLatency);
  if (mVBLData->Checked()) {
    text += Format(" - NotVBL: %d of %d, Maxline %d", FNotVBLCount, FFrameCount, FMaxScanLine);
  }
  SetCaption(text);
  // Only the host starts probes, so one goes out per caption refresh while an opponent plays.
  if (NetworkConnected() && !FAlone && FIsHost) SendLatencyProbe();
}

void TTyboForm::AppActivate(TObject* Sender) {
  if (FFrameTimer) FFrameTimer->SetEnabled(true);
  Invalidate();
  if (FBallInPlay) StartSpring();
}

void TTyboForm::AppDeactivate(TObject* Sender) {
  // The ball's clock runs on: a ball in play is usually lost by the time the game resumes.
  if (FFrameTimer) FFrameTimer->SetEnabled(false);
  Invalidate();
}

void TTyboForm::mVBLDataClick(TObject* Sender) {
  mVBLData->SetChecked(!mVBLData->Checked());
  mVBLData->SetCaption(mVBLData->Checked() ? "&VBlank data: On" : "&VBlank data: Off");
}
