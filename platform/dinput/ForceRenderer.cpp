#include "platform/dinput/ForceRenderer.h"

#include <libevdev/libevdev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dinput/Joystick.h"
#include "platform/win32/Locks.h"

namespace dinput {

namespace {

// An axis's position in -10000..10000 of its range; 0 for an axis the device does not have.
double Position(libevdev* ev, int code) {
  const input_absinfo* a = libevdev_get_abs_info(ev, code);
  if (!a || a->maximum <= a->minimum) return 0;
  const double range = double(a->maximum) - a->minimum;
  const double raw =
      std::clamp<double>(libevdev_get_event_value(ev, EV_ABS, code), a->minimum, a->maximum);
  return (2 * (raw - a->minimum) - range) * 10000 / range;
}

std::atomic<int> gFailWakeups{0};

}  // namespace

void FailRendererWakeups(int err) {
  gFailWakeups = err;
}

ForceRenderer::ForceRenderer(JoystickFile* file) : file_(file) {
  // Without its wake-up the thread could neither hear a new source nor its end.
  const int failed = gFailWakeups.load();
  wake_ = failed ? -1 : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0)
    std::fprintf(stderr,
                 "DirectInput: %s cannot have the forces its driver does not offer rendered "
                 "(eventfd: %s); it plays only its own.\n",
                 file_->name.c_str(), std::strerror(failed ? failed : errno));
}

ForceRenderer::~ForceRenderer() {
  {
    win32::LockGuard l(lock_);
    quit_ = true;
    EndAll();
  }
  Wake();
  if (thread_.joinable()) thread_.join();
  if (wake_ >= 0) close(wake_);
}

void ForceRenderer::Wake() {
  if (wake_ < 0) return;
  const uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
}

HRESULT ForceRenderer::Play(const void* owner, EffectKind kind, const EffectParams& params,
                            DWORD iterations, std::atomic<bool>* playing) {
  if (wake_ < 0) return DIERR_UNSUPPORTED;
  win32::LockGuard l(lock_);
  if (id_ < 0) {
    // The force's slot is taken at the first play, so that a full table says so to the caller.
    ff_effect k{};
    k.type = FF_CONSTANT;
    k.id = -1;
    k.direction = last_.direction;
    win32::LockGuard f(file_->lock);
    if (const int err = file_->Ioctl(EVIOCSFF, &k)) return FromErrno(err);
    if (const int err = file_->WriteEvent(EV_FF, static_cast<uint16_t>(k.id), 1)) {
      file_->Ioctl(EVIOCRMFF, reinterpret_cast<void*>(static_cast<intptr_t>(k.id)));
      return FromErrno(err);
    }
    id_ = k.id;
    last_.level = 0;
  }
  const Source s{owner, kind, params, iterations, Clock::now(), playing};
  auto it = std::find_if(sources_.begin(), sources_.end(),
                         [&](const Source& o) { return o.owner == owner; });
  if (it == sources_.end()) {
    sources_.push_back(s);
  } else {
    *it = s;
  }
  if (!thread_.joinable()) thread_ = std::thread(&ForceRenderer::Run, this);
  Wake();
  return DI_OK;
}

void ForceRenderer::Update(const void* owner, const EffectParams& params) {
  win32::LockGuard l(lock_);
  for (Source& s : sources_)
    if (s.owner == owner) s.params = params;
  Wake();
}

void ForceRenderer::Stop(const void* owner) {
  win32::LockGuard l(lock_);
  const auto gone = std::remove_if(sources_.begin(), sources_.end(),
                                   [&](const Source& s) { return s.owner == owner; });
  if (gone == sources_.end()) return;
  sources_.erase(gone, sources_.end());
  // The last one gone: the device's force ends here, since the thread may have seen it idle
  // already and render no more.
  if (sources_.empty()) EndAll();
  Wake();
}

void ForceRenderer::EndAll() {
  // Reported stopped once the device has stopped.
  if (id_ >= 0) {
    win32::LockGuard f(file_->lock);
    file_->WriteEvent(EV_FF, static_cast<uint16_t>(id_), 0);
    file_->Ioctl(EVIOCRMFF, reinterpret_cast<void*>(static_cast<intptr_t>(id_)));
    id_ = -1;
  }
  for (Source& s : sources_) *s.playing = false;
  sources_.clear();
}

void ForceRenderer::Render(const AxisPositions& axes) {
  const auto now = Clock::now();
  Force sum;
  std::vector<std::atomic<bool>*> ended;
  for (auto it = sources_.begin(); it != sources_.end();) {
    const auto us = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now - it->start).count());
    if (RenderedEnded(it->params, it->iterations, us)) {
      ended.push_back(it->playing);
      it = sources_.erase(it);
      continue;
    }
    const Force f = RenderedForce(it->kind, it->params, us, axes);
    sum.x += f.x;
    sum.y += f.y;
    ++it;
  }
  if (sources_.empty()) EndAll();
  for (std::atomic<bool>* p : ended) *p = false;
  if (sources_.empty()) return;
  const CustomStep s = ConstantOf(sum, file_->softGain, last_.direction);
  if (s.level == last_.level && s.direction == last_.direction) return;
  ff_effect k{};
  k.type = FF_CONSTANT;
  k.id = id_;
  k.direction = s.direction;
  k.u.constant.level = s.level;
  int err;
  {
    win32::LockGuard f(file_->lock);
    err = file_->Ioctl(EVIOCSFF, &k);
  }
  if (err) {
    // Refused: every play it carried is over, and their effects report so.
    EndAll();
    return;
  }
  last_ = s;
}

namespace {

// A force that changes with time (a periodic one, a ramp, an envelope, an end) is recomputed
// every millisecond; a spring that plays for ever changes only with the axes, whose events wake
// the thread themselves. Without such a force the thread still looks at the device now and then
// (a gain set, a device gone) but does not wake a thousand times a second: those wake-ups and
// their reads stood in the way of the axis events.
constexpr auto kTick = std::chrono::milliseconds(1);
constexpr auto kQuietTick = std::chrono::milliseconds(50);

bool ChangesWithTime(EffectKind kind, const EffectParams& p) {
  return !IsCondition(kind) || p.duration != INFINITE;
}

}  // namespace

void ForceRenderer::Run() {
  auto due = Clock::now();
  for (;;) {
    bool active;
    {
      win32::LockGuard l(lock_);
      if (quit_) return;
      active = !sources_.empty();
    }
    // While something plays: the device's events and the next tick; else only the wake-up.
    pollfd fds[2] = {{wake_, POLLIN, 0}, {file_->fd, POLLIN, 0}};
    timespec wait{};
    const auto left = std::max(due - Clock::now(), Clock::duration::zero());
    wait.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const int n = ppoll(fds, active && !file_->lost ? 2 : 1, active ? &wait : nullptr, nullptr);
    if (n > 0 && (fds[0].revents & POLLIN)) {
      uint64_t count;
      (void)!read(wake_, &count, sizeof count);
    }
    if (!active) {
      due = Clock::now();
      continue;
    }
    AxisPositions axes;
    bool lost;
    {
      win32::LockGuard f(file_->lock);
      lost = file_->Drain() < 0;
      if (!lost) {
        axes.x = Position(file_->ev, ABS_X);
        axes.y = Position(file_->ev, ABS_Y);
      }
    }
    win32::LockGuard l(lock_);
    if (lost) {
      EndAll();
      continue;
    }
    Render(axes);
    const bool timed = std::any_of(sources_.begin(), sources_.end(), [](const Source& s) {
      return ChangesWithTime(s.kind, s.params);
    });
    const auto now = Clock::now();
    const auto next = now + (timed ? kTick : kQuietTick);
    // On the millisecond's grid while it lasts; sooner once a force that changes with time came.
    if (now >= due || next < due) due = next;
  }
}

}  // namespace dinput
