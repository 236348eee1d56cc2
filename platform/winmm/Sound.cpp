// sndPlaySoundA on SDL2 audio. One output device, opened at the first sound in that sound's
// format (SDL converts to what the hardware takes) and kept open; a sound is decoded at once and
// queued whole, so the caller's memory is not needed after the call returns. Starting a sound
// drops what is still queued of the one before; a call with no sound drops it as well.
//
// Supported: SND_MEMORY (a RIFF wave image in memory), a file name otherwise, SND_ASYNC,
// SND_NOSTOP. SND_LOOP plays once. With no audio device every call returns FALSE and is silent;
// the first sound that finds none says so in one line on standard error, once for the program's
// life, and the device is not looked for again (each try would cost time and alsa-lib's lines).
#include <SDL.h>
#include <dlfcn.h>
#include <errno.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/win32/Locks.h"
#include "platform/winmm/MMSystem.h"

namespace {

// Small device buffers, so that a sound is cut off within a few tens of milliseconds.
constexpr Uint16 kDeviceSamples = 512;
constexpr Uint32 kRiffHeader = 8;  // "RIFF" and the chunk size
constexpr int kSyncPollMs = 5;

// alsa-lib reports every failed open of a missing device in lines of its own on standard
// error. Its reporter is set to one that says nothing before SDL loads the library: the same
// loaded copy is then SDL's. alsa-lib's declarations are not needed for that one call.
void AlsaReportsNothing(const char*, int, const char*, int, const char*, ...) {}

void QuietenAlsa() {
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!alsa) return;  // no ALSA here: nothing to quieten
  // Kept loaded (never closed): SDL's own load takes this copy and its reporter.
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
    set(&AlsaReportsNothing);
}

// The program's name as its user knows it (Zabbo): the executable's, capitalised.
std::string ProgramName() {
  std::string name = program_invocation_short_name;
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

struct Player {
  win32::Mutex lock;
  bool tried ZB_GUARDED_BY(lock) = false;
  bool available ZB_GUARDED_BY(lock) = false;
  bool missing ZB_GUARDED_BY(lock) = false;  // no device: told once, not looked for again
  SDL_AudioDeviceID device ZB_GUARDED_BY(lock) = 0;
  SDL_AudioSpec deviceFormat ZB_GUARDED_BY(lock){};  // what the open device was asked for

  ~Player() {
    if (device) SDL_CloseAudioDevice(device);
    if (available) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  // The audio subsystem, started at the first call; a machine without audio is asked only once.
  bool Available() ZB_REQUIRES(lock) {
    if (!tried) {
      tried = true;
      // Audio brings up SDL's events, which would take over SIGINT and SIGTERM and turn them
      // into a quit event nobody reads: the program must still end on Ctrl-C and kill.
      SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
      QuietenAlsa();
      available = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    return available && !missing;
  }

  // A sound found no device to play on.
  void Missing() ZB_REQUIRES(lock) {
    if (std::exchange(missing, true)) return;
    std::fprintf(stderr, "%s: no sound device; the game plays without sound.\n",
                 ProgramName().c_str());
  }

  bool Playing() const ZB_REQUIRES(lock) { return device && SDL_GetQueuedAudioSize(device) > 0; }

  void Stop() ZB_REQUIRES(lock) {
    if (device) SDL_ClearQueuedAudio(device);
  }

  // A device for sounds of this format: the open one if it matches, else a new one.
  bool OpenFor(const SDL_AudioSpec& format) ZB_REQUIRES(lock) {
    if (device && deviceFormat.freq == format.freq && deviceFormat.format == format.format &&
        deviceFormat.channels == format.channels) {
      return true;
    }
    if (device) SDL_CloseAudioDevice(device);
    device = 0;
    SDL_AudioSpec want{};
    want.freq = format.freq;
    want.format = format.format;
    want.channels = format.channels;
    want.samples = kDeviceSamples;
    SDL_AudioSpec have{};
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device) return false;
    deviceFormat = want;
    return true;
  }
};

win32::Mutex gStandInLock;
TSoundStandIn gStandIn ZB_GUARDED_BY(gStandInLock);

Player& ThePlayer() {
  static Player player;
  return player;
}

// The wave image's length from its RIFF header, as the memory form of the call carries no size.
bool MemoryWaveSize(const void* image, Uint32& size) {
  const auto* bytes = static_cast<const unsigned char*>(image);
  if (std::memcmp(bytes, "RIFF", 4) != 0) return false;
  const Uint32 chunk = static_cast<Uint32>(bytes[4]) | (static_cast<Uint32>(bytes[5]) << 8) |
                       (static_cast<Uint32>(bytes[6]) << 16) |
                       (static_cast<Uint32>(bytes[7]) << 24);
  if (chunk > 0xFFFFFFFFu - kRiffHeader) return false;
  size = chunk + kRiffHeader;
  return true;
}

}  // namespace

void sndSetTestStandIn(TSoundStandIn standIn) {
  win32::LockGuard g(gStandInLock);
  gStandIn = std::move(standIn);
}

BOOL sndPlaySoundA(LPCSTR pszSound, UINT fuSound) {
  TSoundStandIn standIn;
  {
    win32::LockGuard g(gStandInLock);
    standIn = gStandIn;
  }
  if (standIn) return standIn(pszSound, fuSound);  // called unlocked: it may set another

  Player& p = ThePlayer();
  win32::UniqueLock guard(p.lock);
  if (!p.Available()) {
    // Only a sound to play tells the user: stopping none is no news.
    if (pszSound && !p.missing) p.Missing();
    return FALSE;
  }
  if (!pszSound) {
    p.Stop();
    return TRUE;
  }
  if ((fuSound & SND_NOSTOP) && p.Playing()) return FALSE;

  SDL_RWops* source = nullptr;
  if (fuSound & SND_MEMORY) {
    Uint32 size = 0;
    if (!MemoryWaveSize(pszSound, size)) return FALSE;
    source = SDL_RWFromConstMem(pszSound, static_cast<int>(size > INT32_MAX ? INT32_MAX : size));
  } else {
    source = SDL_RWFromFile(pszSound, "rb");
  }
  if (!source) return FALSE;
  SDL_AudioSpec format{};
  Uint8* samples = nullptr;
  Uint32 length = 0;
  if (!SDL_LoadWAV_RW(source, 1, &format, &samples, &length)) return FALSE;

  // The new sound cuts off the one before.
  p.Stop();
  if (!p.OpenFor(format)) {
    SDL_FreeWAV(samples);
    p.Missing();
    return FALSE;
  }
  bool started = SDL_QueueAudio(p.device, samples, length) == 0;
  SDL_FreeWAV(samples);
  if (!started) return FALSE;
  SDL_PauseAudioDevice(p.device, 0);

  if (!(fuSound & SND_ASYNC)) {
    // Played to its end before returning; another call may stop it meanwhile.
    const SDL_AudioDeviceID device = p.device;
    guard.unlock();
    for (;;) {
      {
        win32::LockGuard again(p.lock);
        if (p.device != device || SDL_GetQueuedAudioSize(device) == 0) break;
      }
      SDL_Delay(kSyncPollMs);
    }
  }
  return TRUE;
}
