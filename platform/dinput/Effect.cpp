/*
 * Turns DirectInput effect parameters into forces on a joystick, in one of three ways fixed at
 * construction: the kernel plays the whole effect, a thread here uploads it step by step, or the
 * shared renderer mixes it from its own copy. SetParameters checks and stores the parameters,
 * Download or Upload makes them playable, and Start needs the device acquired exclusively. The
 * effect's own lock covers its public operations, while the file's lock covers single requests to
 * the device. The stepping thread works without the effect's lock, so it must be joined before the
 * parameters change.
 */
#include "platform/dinput/Effect.h"

#include <time.h>

#include <chrono>
#include <cstring>

#include "platform/dinput/ForceRenderer.h"
#include "platform/dinput/Joystick.h"
#include "platform/win32/Locks.h"

namespace dinput {

namespace {

// Wraps after 2^32 ms, about 49.7 days, so two readings must be compared by their signed
// difference and not by size. The monotonic clock does not jump when the system time is set.
uint32_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

}  // namespace

// At most one of emulated_ and rendered_ is true; with neither, the kernel plays the effect by
// itself. The reference on the device keeps it alive for the object lookups and acquisition checks
// made later. The set in the file holds a plain pointer, which the destructor has to take out
// again.
Effect::Effect(Device* device, std::shared_ptr<JoystickFile> file, const GUID& guid,
               EffectKind kind, Rendering how)
    : device_(device),
      file_(std::move(file)),
      guid_(guid),
      kind_(kind),
      emulated_(how == Rendering::Stepped),
      rendered_(how == Rendering::Rendered) {
  device_->AddRef();
  win32::LockGuard l(file_->effectsLock);
  file_->effects.insert(this);
}

Effect::~Effect() {
  {
    // Leaves the set first, so whoever walks it under this lock can no longer reach an effect that
    // is being torn down. The lock is released before the joins and device requests below.
    win32::LockGuard l(file_->effectsLock);
    file_->effects.erase(this);
  }
  StopStepping();
  Unload();
  device_->Release();
}

HRESULT Effect::GetEffectGuid(LPGUID guid) {
  if (!guid) return DIERR_INVALIDPARAM;
  *guid = guid_;
  return DI_OK;
}

// Gives axis indexes, 0 for ABS_X and 1 for any other actuator, in the order the caller named
// them. Exactly one of the two addressing flags must be set: both or neither is refused.
HRESULT Effect::AxesOf(const DIEFFECT& eff, std::vector<DWORD>& axes) const {
  axes.clear();
  if (eff.cAxes == 0 || eff.cAxes > 2 || !eff.rgdwAxes) return DIERR_INVALIDPARAM;
  const bool byOffset = eff.dwFlags & DIEFF_OBJECTOFFSETS;
  const bool byId = eff.dwFlags & DIEFF_OBJECTIDS;
  if (byOffset == byId) return DIERR_INVALIDPARAM;
  for (DWORD i = 0; i < eff.cAxes; ++i) {
    const DeviceObject* o =
        byOffset ? device_->ObjectAt(eff.rgdwAxes[i]) : device_->ObjectById(eff.rgdwAxes[i]);
    if (!o || !(o->type & DIDFT_FFACTUATOR)) return DIERR_INVALIDPARAM;
    axes.push_back(o->code == ABS_X ? 0 : 1);
  }
  return DI_OK;
}

// Applies the file's soft gain to a copy, so params_ keeps the gain the program set and
// GetParameters returns it unchanged. A gain of 8000 with a soft gain of 5000 becomes 4000.
EffectParams Effect::Scaled() const {
  EffectParams p = params_;
  const DWORD soft = file_->softGain;
  if (soft != 10000) p.gain = static_cast<DWORD>(uint64_t{p.gain} * soft / 10000);
  return p;
}

HRESULT Effect::SetParameters(LPCDIEFFECT eff, DWORD flags) {
  if (!eff || eff->dwSize != sizeof(DIEFFECT)) return DIERR_INVALIDPARAM;
  // The lock has to be recursive: Start is called below with it held and takes it again, as does
  // Download from there.
  win32::RecursiveLockGuard guard(lock_);
  if (file_->lost) return DIERR_INPUTLOST;
  // The emulated force's thread reads the parameters: it pauses while they change.
  const bool wasStepping = stepper_.joinable();
  StopStepping();
  // Changes gather in a copy, so a bad member found halfway leaves params_ as it was.
  EffectParams p = params_;
  if (flags & DIEP_DURATION) p.duration = eff->dwDuration;
  if (flags & DIEP_SAMPLEPERIOD) p.samplePeriod = eff->dwSamplePeriod;
  if (flags & DIEP_GAIN) {
    if (eff->dwGain > 10000) return DIERR_INVALIDPARAM;
    p.gain = eff->dwGain;
  }
  if (flags & DIEP_TRIGGERBUTTON) {
    p.triggerButton = DIEB_NOTRIGGER;
    if (eff->dwTriggerButton != DIEB_NOTRIGGER) {
      const bool byOffset = eff->dwFlags & DIEFF_OBJECTOFFSETS;
      const DeviceObject* o = byOffset ? device_->ObjectAt(eff->dwTriggerButton)
                                       : device_->ObjectById(eff->dwTriggerButton);
      if (!o || !(DIDFT_GETTYPE(o->type) & DIDFT_BUTTON)) return DIERR_INVALIDPARAM;
      // Stored as the source's own button code, so later changes of the data format do not affect
      // it.
      p.triggerButton = static_cast<DWORD>(o->code);
    }
  }
  if (flags & DIEP_TRIGGERREPEATINTERVAL) p.triggerRepeat = eff->dwTriggerRepeatInterval;
  if (flags & DIEP_AXES) {
    if (HRESULT hr = AxesOf(*eff, p.axes); FAILED(hr)) return hr;
  }
  if (flags & DIEP_DIRECTION) {
    const DWORD coords = eff->dwFlags & (DIEFF_CARTESIAN | DIEFF_POLAR | DIEFF_SPHERICAL);
    // Without new axes in this call, the count comes from the axes already stored and the caller's
    // cAxes is ignored. An effect that has no axes yet therefore cannot take a direction.
    const DWORD n = (flags & DIEP_AXES) ? eff->cAxes : static_cast<DWORD>(p.axes.size());
    // Clearing the lowest set bit leaves something only if two or more systems were named: 0x30 &
    // 0x2F is 0x20, so Cartesian together with polar is refused.
    if (!n || !eff->rglDirection || (coords & (coords - 1)) || !coords) return DIERR_INVALIDPARAM;
    // Polar needs a plane of two axes, or one axis, whose own direction it then is.
    if ((coords & DIEFF_POLAR) && n > 2) return DIERR_INVALIDPARAM;
    p.flags = (p.flags & ~(DIEFF_CARTESIAN | DIEFF_POLAR | DIEFF_SPHERICAL)) | coords;
    p.direction.assign(eff->rglDirection, eff->rglDirection + n);
  }
  if (flags & DIEP_ENVELOPE) {
    // A null envelope with the flag set removes the one stored before.
    p.hasEnvelope = eff->lpEnvelope != nullptr;
    if (p.hasEnvelope) {
      if (eff->lpEnvelope->dwSize != sizeof(DIENVELOPE)) return DIERR_INVALIDPARAM;
      p.envelope = *eff->lpEnvelope;
    }
  }
  if (flags & DIEP_TYPESPECIFICPARAMS) {
    if (!eff->lpvTypeSpecificParams) return DIERR_INVALIDPARAM;
    if (IsCondition(kind_)) {
      // One or two whole conditions are accepted; a size that is not an exact multiple is refused
      // rather than rounded down.
      const DWORD n = eff->cbTypeSpecificParams / sizeof(DICONDITION);
      if (n == 0 || n > 2 || eff->cbTypeSpecificParams % sizeof(DICONDITION))
        return DIERR_INVALIDPARAM;
      const auto* c = static_cast<const DICONDITION*>(eff->lpvTypeSpecificParams);
      p.conditions.assign(c, c + n);
    } else if (IsPeriodic(kind_)) {
      if (eff->cbTypeSpecificParams != sizeof(DIPERIODIC)) return DIERR_INVALIDPARAM;
      p.periodic = *static_cast<const DIPERIODIC*>(eff->lpvTypeSpecificParams);
      p.hasPeriodic = true;
    }
    // Conditions and periodic effects were handled above and fall to the default here.
    switch (kind_) {
      case EffectKind::Constant:
        if (eff->cbTypeSpecificParams != sizeof(DICONSTANTFORCE)) return DIERR_INVALIDPARAM;
        p.constant = static_cast<const DICONSTANTFORCE*>(eff->lpvTypeSpecificParams)->lMagnitude;
        p.hasConstant = true;
        break;
      case EffectKind::Ramp:
        if (eff->cbTypeSpecificParams != sizeof(DIRAMPFORCE)) return DIERR_INVALIDPARAM;
        p.ramp = *static_cast<const DIRAMPFORCE*>(eff->lpvTypeSpecificParams);
        p.hasRamp = true;
        break;
      case EffectKind::Custom: {
        if (eff->cbTypeSpecificParams != sizeof(DICUSTOMFORCE)) return DIERR_INVALIDPARAM;
        const auto* c = static_cast<const DICUSTOMFORCE*>(eff->lpvTypeSpecificParams);
        // The sample count covers all channels together, so it must divide evenly: 6 samples on 2
        // channels make 3 steps, and 7 are refused.
        if (!c->cChannels || c->cChannels > 2 || !c->cSamples || !c->rglForceData ||
            c->cSamples % c->cChannels)
          return DIERR_INVALIDPARAM;
        p.customChannels = c->cChannels;
        p.customPeriod = c->dwSamplePeriod;
        // Copied, because the caller's array need not outlive this call, while stepping reads the
        // samples later.
        p.customSamples.assign(c->rglForceData, c->rglForceData + c->cSamples);
        p.hasCustom = true;
        break;
      }
      default:
        break;
    }
  }
  params_ = std::move(p);

  if (rendered_) {
    // The renderer reads its own copy: a playing effect is updated in place.
    HRESULT result = DI_OK;
    if (!(flags & DIEP_NODOWNLOAD)) {
      // Converting into a throwaway structure only tests whether the parameters are complete.
      // Nothing goes to the kernel for a rendered effect, so loaded_ stands in for a kernel slot.
      ff_effect probe{};
      bool truncated = false;
      if (!device_->AcquiredExclusive()) {
        result = DI_DOWNLOADSKIPPED;
      } else if (ToKernelEffect(kind_, false, params_, 0, &probe, &truncated) == DI_OK) {
        loaded_ = true;
      }
    }
    if (flags & DIEP_START) {
      if (HRESULT hr = Start(1, 0); FAILED(hr)) return hr;
    } else if (playing_) {
      file_->Renderer().Update(this, params_);
    }
    return result;
  }

  HRESULT result = DI_OK;
  if (!(flags & DIEP_NODOWNLOAD)) {
    // The new parameters are already stored at this point, so skipping the download is a success
    // code and a later Download or Start can send them.
    if (!device_->AcquiredExclusive()) {
      result = DI_DOWNLOADSKIPPED;
    } else {
      bool truncated = false;
      ff_effect probe{};
      // Incomplete parameters are kept, and downloaded once they are complete.
      if (ToKernelEffect(kind_, emulated_, params_, 0, &probe, &truncated) == DI_OK) {
        if (HRESULT hr = Upload(0); FAILED(hr)) return hr;
        // Truncation is reported from the probe's flag, because Upload keeps its own to itself.
        if (truncated) result = DI_TRUNCATED;
      }
    }
  }
  if (flags & DIEP_START) {
    if (HRESULT hr = Start(1, 0); FAILED(hr)) return hr;
  } else if (wasStepping && !(flags & DIEP_NORESTART)) {
    if (HRESULT hr = Start(1, 0); FAILED(hr)) return hr;
    // Truncation and restart share one combined code; otherwise the restart code replaces the
    // earlier result.
    result = result == DI_TRUNCATED ? DI_TRUNCATEDANDRESTARTED : DI_EFFECTRESTARTED;
  }
  return result;
}

HRESULT Effect::GetParameters(LPDIEFFECT eff, DWORD flags) {
  if (!eff || eff->dwSize != sizeof(DIEFFECT)) return DIERR_INVALIDPARAM;
  win32::RecursiveLockGuard guard(lock_);
  if (flags & DIEP_DURATION) eff->dwDuration = params_.duration;
  if (flags & DIEP_SAMPLEPERIOD) eff->dwSamplePeriod = params_.samplePeriod;
  if (flags & DIEP_GAIN) eff->dwGain = params_.gain;
  if (flags & DIEP_TRIGGERREPEATINTERVAL) eff->dwTriggerRepeatInterval = params_.triggerRepeat;
  if (flags & DIEP_DIRECTION) {
    // Too little room is answered with the needed count in cAxes, so the caller can enlarge its
    // array and ask again. Members handled above have already been written by then.
    if (eff->cAxes < params_.direction.size()) {
      eff->cAxes = static_cast<DWORD>(params_.direction.size());
      return DIERR_MOREDATA;
    }
    if (!eff->rglDirection) return DIERR_INVALIDPARAM;
    std::copy(params_.direction.begin(), params_.direction.end(), eff->rglDirection);
    eff->dwFlags = (eff->dwFlags & ~(DIEFF_CARTESIAN | DIEFF_POLAR | DIEFF_SPHERICAL)) |
                   (params_.flags & (DIEFF_CARTESIAN | DIEFF_POLAR | DIEFF_SPHERICAL));
  }
  return DI_OK;
}

// Sends one step of the effect to the kernel. A negative id asks for a new slot, whose number the
// kernel writes back, and an existing id updates that slot in place. It runs on the stepping
// thread too, so it must not take lock_.
HRESULT Effect::Upload(size_t step) {
  ff_effect k{};
  k.id = id_;
  bool truncated = false;
  const EffectParams p = Scaled();
  if (HRESULT hr = ToKernelEffect(kind_, emulated_, p, step, &k, &truncated); hr != DI_OK)
    return hr;
  // Declared outside the block because the kernel structure only points at the samples, which must
  // live until the ioctl has returned.
  std::vector<int16_t> samples;
  if (kind_ == EffectKind::Custom && !emulated_) {
    for (LONG s : p.customSamples) samples.push_back(KernelLevel(s, 10000, &truncated));
    k.u.periodic.custom_len = static_cast<uint32_t>(samples.size());
    k.u.periodic.custom_data = samples.data();
  }
  win32::LockGuard l(file_->lock);
  if (const int err = file_->Ioctl(EVIOCSFF, &k); err) return FromErrno(err);
  // An update keeps its slot: the custom force's thread leaves the id alone.
  if (id_ != k.id) id_ = k.id;
  return DI_OK;
}

HRESULT Effect::Download() {
  win32::RecursiveLockGuard guard(lock_);
  if (file_->lost) return DIERR_INPUTLOST;
  if (!device_->AcquiredExclusive()) return DIERR_NOTEXCLUSIVEACQUIRED;
  // DI_NOEFFECT is a success code: parameters already downloaded are not sent again.
  if (Downloaded()) return DI_NOEFFECT;
  if (rendered_) {
    ff_effect probe{};
    bool truncated = false;
    if (HRESULT hr = ToKernelEffect(kind_, false, params_, 0, &probe, &truncated); hr != DI_OK)
      return hr;
    loaded_ = true;
    return DI_OK;
  }
  return Upload(0);
}

HRESULT Effect::Start(DWORD iterations, DWORD flags) {
  win32::RecursiveLockGuard guard(lock_);
  if (file_->lost) return DIERR_INPUTLOST;
  if (iterations == 0) return DIERR_INVALIDPARAM;
  // Only the exclusive owner plays forces, also one already downloaded: a program that lost the
  // stick to another must not pull at the other's hand.
  if (!device_->AcquiredExclusive()) return DIERR_NOTEXCLUSIVEACQUIRED;
  if (!Downloaded()) {
    if (flags & DIES_NODOWNLOAD) return DIERR_NOTDOWNLOADED;
    if (HRESULT hr = Download(); FAILED(hr)) return hr;
  }
  if (rendered_) {
    // Raised before the call because the renderer receives the address of playing_; raising it
    // afterwards could overwrite a value stored through that pointer.
    playing_ = true;
    if (HRESULT hr = file_->Renderer().Play(this, kind_, params_, iterations, &playing_);
        FAILED(hr)) {
      playing_ = false;
      return hr;
    }
    playUntilMs_ = 0;
    return DI_OK;
  }
  // An earlier stepping thread must be joined here, since assigning to a std::thread that is still
  // joinable terminates the process.
  StopStepping();
  // The steps keep to a grid from this moment, the play's start as the caller saw it, not from
  // whenever the stepping thread gets going.
  const auto started = std::chrono::steady_clock::now();
  if (emulated_) {
    // The slot may still hold a later step of the previous play, so the first one is loaded again.
    if (HRESULT hr = Upload(0); FAILED(hr)) return hr;
  }
  int err;
  {
    win32::LockGuard l(file_->lock);
    // The kernel repeats a whole effect by itself and takes the largest positive count for an
    // endless one. A stepped effect is started once, and its thread does the repeating.
    const int32_t count = iterations == INFINITE ? 0x7FFFFFFF : static_cast<int32_t>(iterations);
    err = file_->WriteEvent(EV_FF, static_cast<uint16_t>(id_), emulated_ ? 1 : count);
  }
  if (err) return FromErrno(err);
  playing_ = true;
  playUntilMs_ = 0;
  // Durations are in microseconds: 1500000 over 3 iterations gives a deadline 4500 ms from now.
  // Zero means no deadline, which is also what endless iterations and durations under a
  // millisecond get.
  if (params_.duration != INFINITE) {
    const uint64_t total =
        uint64_t{params_.duration} / 1000 * (iterations == INFINITE ? 0 : iterations);
    if (total) playUntilMs_ = NowMs() + static_cast<uint32_t>(total);
  }
  if (emulated_) {
    {
      win32::LockGuard l(stepLock_);
      // Cleared before the thread exists; a stop flag left from the last play would make it return
      // at its first wait.
      stepStop_ = false;
    }
    stepper_ = std::thread(&Effect::Step, this, iterations, started);
  }
  return DI_OK;
}

// Start has already uploaded step 0, so the loop begins at 1. It must not take lock_, because
// StopStepping joins this thread from callers that hold it.
void Effect::Step(DWORD iterations, std::chrono::steady_clock::time_point start) {
  // Sample k plays from k periods after the start; the samples repeat over the duration.
  const auto period = std::chrono::microseconds(CustomStepUs(params_));
  const DWORD channels = params_.customChannels ? params_.customChannels : 1;
  const size_t samples = params_.customSamples.size() / channels;
  // Rounded up so a partial last step still plays: a duration of 100000 us with a 30000 us period
  // makes 4 steps, and two iterations make 8. Steps 1 to 7 are then uploaded, and the force is
  // stopped when step 8 would be due. UINT64_MAX stands for endless play.
  const uint64_t oneRun = params_.duration == INFINITE
                              ? UINT64_MAX
                              : (uint64_t{params_.duration} + period.count() - 1) / period.count();
  const uint64_t steps =
      iterations == INFINITE || oneRun == UINT64_MAX ? UINT64_MAX : oneRun * iterations;
  (void)samples;
  win32::UniqueLock l(stepLock_);
  for (uint64_t k = 1;; ++k) {
    // Waiting for a point on the grid instead of a fixed delay keeps upload times from adding up.
    // When told to stop, the thread leaves without touching the device or playing_, since the code
    // that stopped it settles both.
    if (stepWake_.wait_until(l.Std(), start + period * k,
                             [&]() ZB_REQUIRES(stepLock_) { return stepStop_; }))
      return;
    if (k >= steps) break;
    // Released during the upload so StopStepping can set its flag without waiting for the device.
    l.unlock();
    const HRESULT hr = Upload(static_cast<size_t>(k));
    l.lock();
    if (FAILED(hr)) break;  // the device refused the step: the play is over, and says so
  }
  l.unlock();
  {
    win32::LockGuard f(file_->lock);
    file_->WriteEvent(EV_FF, static_cast<uint16_t>(id_), 0);
  }
  playing_ = false;
}

// Returns once the thread has ended, which may take as long as an upload in progress. Callers must
// hold neither stepLock_ nor the file's lock, since the thread may need either one to finish.
// Without a thread it does nothing.
void Effect::StopStepping() {
  if (!stepper_.joinable()) return;
  {
    win32::LockGuard l(stepLock_);
    // Set under the lock so the change cannot slip in between the thread's check of the flag and
    // its sleep, where the wake-up would be lost.
    stepStop_ = true;
  }
  stepWake_.notify_all();
  stepper_.join();
}

HRESULT Effect::Stop() {
  win32::RecursiveLockGuard guard(lock_);
  if (file_->lost) return DIERR_INPUTLOST;
  if (!Downloaded()) return DIERR_NOTDOWNLOADED;
  if (rendered_) {
    file_->Renderer().Stop(this);
    playing_ = false;
    return DI_OK;
  }
  StopStepping();
  playing_ = false;
  win32::LockGuard l(file_->lock);
  // Writing zero stops the force but keeps the slot, so the effect can start again without a new
  // download.
  return FromErrno(file_->WriteEvent(EV_FF, static_cast<uint16_t>(id_), 0));
}

// Unlike Stop, has no result: an effect that is idle or has no slot is passed over quietly.
void Effect::StopPlaying() {
  win32::RecursiveLockGuard guard(lock_);
  if (rendered_) {
    file_->Renderer().Stop(this);
    playing_ = false;
    return;
  }
  if (!playing_ || id_ < 0) return;
  StopStepping();
  playing_ = false;
  win32::LockGuard l(file_->lock);
  file_->WriteEvent(EV_FF, static_cast<uint16_t>(id_), 0);
}

HRESULT Effect::GetEffectStatus(DWORD* flags) {
  if (!flags) return DIERR_INVALIDPARAM;
  win32::RecursiveLockGuard guard(lock_);
  if (file_->lost) return DIERR_INPUTLOST;
  // The signed difference survives the clock's wrap: with a deadline of 0xFFFFFFF0 and a reading
  // of 0x10 it is 32, so the play is over. It holds for deadlines up to about 24 days ahead.
  if (playing_ && playUntilMs_ && static_cast<int32_t>(NowMs() - playUntilMs_) >= 0)
    playing_ = false;
  *flags = (playing_ ? DIEGES_PLAYING : 0) | (emulated_ || rendered_ ? DIEGES_EMULATED : 0);
  return DI_OK;
}

HRESULT Effect::Unload() {
  win32::RecursiveLockGuard guard(lock_);
  if (rendered_) {
    file_->Renderer().Stop(this);
    playing_ = false;
    loaded_ = false;
    return DI_OK;
  }
  StopStepping();
  playing_ = false;
  // Makes a repeated unload harmless, which the destructor relies on when the program has already
  // unloaded the effect.
  if (id_ < 0) return DI_OK;
  win32::LockGuard l(file_->lock);
  // This request takes the slot number itself in place of a pointer. The id is forgotten even if
  // the request fails, so the next upload asks for a new slot.
  const int err = file_->Ioctl(EVIOCRMFF, reinterpret_cast<void*>(static_cast<intptr_t>(id_)));
  id_ = -1;
  // A vanished device took its effects with it.
  return err == ENODEV ? DIERR_INPUTLOST : FromErrno(err);
}

}  // namespace dinput
