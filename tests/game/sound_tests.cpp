// Wave playback on SDL's disk audio driver, which writes what plays into a file in real time.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/winmm/MMSystem.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace {

constexpr int kRate = 22050;

// A PCM 16-bit mono wave image whose every sample is `value`.
std::vector<char> Wave(int16_t value, int samples) {
  std::vector<char> b;
  auto put = [&b](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto tag = [&b](const char* t) { b.insert(b.end(), t, t + 4); };
  const uint32_t data = static_cast<uint32_t>(samples) * 2;
  tag("RIFF");
  put(36 + data, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(kRate, 4);
  put(kRate * 2, 4);
  put(2, 2);
  put(16, 2);
  tag("data");
  put(data, 4);
  for (int i = 0; i < samples; ++i) put(static_cast<uint16_t>(value), 2);
  return b;
}

std::vector<int16_t> ReadSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return s;
}

size_t Count(const std::vector<int16_t>& s, int16_t v) {
  size_t n = 0;
  for (int16_t x : s) n += x == v;
  return n;
}

TEST(Sound, ANewSoundCutsOffTheOneBefore) {
  const TempDir dir("zb-sound");
  ASSERT_FALSE(dir.Path().empty());
  const std::string out = (dir / "cut.raw").string();
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);

  constexpr int16_t kFirst = 1000;
  constexpr int16_t kSecond = -2000;
  constexpr int kFirstLength = kRate * 2;  // two seconds
  constexpr int kSecondLength = kRate / 5;
  std::vector<char> first = Wave(kFirst, kFirstLength);
  std::vector<char> second = Wave(kSecond, kSecondLength);

  ASSERT_TRUE(sndPlaySoundA(first.data(), SND_MEMORY | SND_ASYNC));
  // The first sound is heard for a while before the second comes.
  ASSERT_TRUE(WaitUntil([&] { return Count(ReadSamples(out), kFirst) >= kRate / 20; }))
      << "the first sound was not heard";
  // As the game plays a wave: stop, then start the next; the memory is the caller's again at once.
  ASSERT_TRUE(sndPlaySoundA(nullptr, SND_SYNC));
  ASSERT_TRUE(sndPlaySoundA(second.data(), SND_MEMORY | SND_ASYNC));
  first.assign(first.size(), 0);
  second.assign(second.size(), 0);

  std::vector<int16_t> s;
  WaitUntil([&] {
    s = ReadSamples(out);
    return Count(s, kSecond) == kSecondLength;
  });
  ASSERT_EQ(Count(s, kSecond), static_cast<size_t>(kSecondLength)) << "the second sound whole";
  const size_t firstPlayed = Count(s, kFirst);
  EXPECT_GT(firstPlayed, 0u);
  EXPECT_LT(firstPlayed, static_cast<size_t>(kFirstLength) / 2);
  // Nothing of the first after the second has begun.
  size_t start = 0;
  while (s[start] != kSecond) ++start;
  for (size_t i = start; i < s.size(); ++i) ASSERT_NE(s[i], kFirst) << "at sample " << i;
}

TEST(Sound, WhatIsNoWaveIsRefused) {
  const char notAWave[16] = "RIFX-not-a-wave";
  EXPECT_FALSE(sndPlaySoundA(notAWave, SND_MEMORY | SND_ASYNC));
  EXPECT_FALSE(sndPlaySoundA("/nonexistent/sound.wav", SND_ASYNC));
  EXPECT_TRUE(sndPlaySoundA(nullptr, SND_SYNC));  // stopping when nothing plays
}

TEST(Sound, AStandInTakesEveryCallUntilItIsRemoved) {
  struct Call {
    LPCSTR sound;
    UINT flags;
  };
  std::vector<Call> calls;
  sndSetTestStandIn([&](LPCSTR sound, UINT flags) {
    calls.push_back({sound, flags});
    return sound ? FALSE : TRUE;  // its answers are the calls' results
  });
  const std::vector<char> wave = Wave(100, 100);
  EXPECT_FALSE(sndPlaySoundA(wave.data(), SND_MEMORY | SND_ASYNC));
  EXPECT_TRUE(sndPlaySoundA(nullptr, SND_SYNC));
  sndSetTestStandIn(nullptr);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].sound, wave.data());
  EXPECT_EQ(calls[0].flags, SND_MEMORY | SND_ASYNC);
  EXPECT_EQ(calls[1].sound, nullptr);
  EXPECT_EQ(calls[1].flags, SND_SYNC);
  // The device again: what is no wave is refused by the player itself.
  const char notAWave[16] = "RIFX-not-a-wave";
  EXPECT_FALSE(sndPlaySoundA(notAWave, SND_MEMORY | SND_ASYNC));
  EXPECT_EQ(calls.size(), 2u);
}

// A fresh process, so that the audio subsystem meets the missing device at its start: every call
// fails, and the first sound says so in one line, whatever the sounds after it (no lines of
// alsa-lib's: an ALSA without configuration has no default device).
TEST(SoundDeathTest, WithoutAnAudioDeviceOneLineSaysSoAndEveryCallFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An empty configuration. Not a file of a TempDir: the threadsafe style runs the test again
  // in the child, which ends by exit before any destructor, and would leave its folder behind.
  const std::string noConfig = "/dev/null";
  struct Case {
    const char* driver;
    const char* alsaConfig;
  };
  for (const Case& c : {Case{"no_such_driver", nullptr}, Case{"alsa", noConfig.c_str()}}) {
    SCOPED_TRACE(c.driver);
    EXPECT_EXIT(
        {
          setenv("SDL_AUDIODRIVER", c.driver, 1);
          if (c.alsaConfig) setenv("ALSA_CONFIG_PATH", c.alsaConfig, 1);
          const std::vector<char> wave = Wave(100, 100);
          sndPlaySoundA(nullptr, SND_SYNC);  // nothing to stop: no device is opened for it
          bool quiet = true;
          for (int i = 0; i < 3; ++i) {
            quiet = !sndPlaySoundA(wave.data(), SND_MEMORY | SND_ASYNC) && quiet;
            quiet = !sndPlaySoundA(nullptr, SND_SYNC) && quiet;
          }
          std::exit(quiet ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        ::testing::MatchesRegex("[^\n]*: no sound device; the game plays without sound\\.\n"));
  }
}

// The audio subsystem must leave the signals that end a program alone.
TEST(SoundDeathTest, AfterTheFirstSoundInterruptAndTerminateStillEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          const std::vector<char> wave = Wave(100, 100);
          sndPlaySoundA(wave.data(), SND_MEMORY | SND_ASYNC);
          std::raise(signal);
          std::exit(0);
        },
        ::testing::KilledBySignal(signal), "");
  }
}

}  // namespace
