// Writes the game's two sounds into the folder given as the only argument:
//   sbounce.wav  a short bounce click: a bright tone that dies away in a few tens of milliseconds
//   d_bang.wav   a short bang: a noise burst over a falling low thump
// PCM, 16-bit, mono, 22050 Hz. The noise comes from a fixed generator, so every build writes the
// same bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kPi = std::numbers::pi;

class Noise {
 public:
  // -1 .. 1
  double Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
  }

 private:
  uint32_t state_ = 0x2545F491u;
};

std::vector<int16_t> Bounce() {
  const int n = kRate * 60 / 1000;
  std::vector<int16_t> s(static_cast<size_t>(n));
  Noise noise;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double tone = std::sin(2 * kPi * 1400 * t) * 0.7 + std::sin(2 * kPi * 2900 * t) * 0.2;
    const double tick = i < kRate / 1000 ? noise.Next() * 0.6 : 0.0;  // the first millisecond
    const double envelope = std::exp(-t / 0.012);
    const double v = (tone + tick) * envelope * 0.75;
    s[static_cast<size_t>(i)] = static_cast<int16_t>(std::fmax(-1.0, std::fmin(1.0, v)) * 32000);
  }
  return s;
}

std::vector<int16_t> Bang() {
  const int n = kRate * 450 / 1000;
  std::vector<int16_t> s(static_cast<size_t>(n));
  Noise noise;
  double low = 0;  // a one-pole low pass darkens the noise as it fades
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double cut = 0.15 + 0.6 * std::exp(-t / 0.05);
    low += cut * (noise.Next() - low);
    phase += 2 * kPi * (110 * std::exp(-t / 0.15) + 40) / kRate;
    const double thump = std::sin(phase) * std::exp(-t / 0.12);
    const double burst = low * std::exp(-t / 0.09);
    const double attack = std::fmin(1.0, t / 0.002);
    const double v = (burst * 0.9 + thump * 0.7) * attack;
    s[static_cast<size_t>(i)] = static_cast<int16_t>(std::fmax(-1.0, std::fmin(1.0, v)) * 28000);
  }
  return s;
}

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void PutTag(std::vector<uint8_t>& b, const char* tag) {
  b.insert(b.end(), tag, tag + 4);
}

bool WriteWave(const std::string& path, const std::vector<int16_t>& samples) {
  const auto data = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> b;
  PutTag(b, "RIFF");
  Put32(b, 36 + data);
  PutTag(b, "WAVE");
  PutTag(b, "fmt ");
  Put32(b, 16);
  Put16(b, 1);  // PCM
  Put16(b, 1);  // mono
  Put32(b, kRate);
  Put32(b, kRate * 2);  // bytes per second
  Put16(b, 2);          // block align
  Put16(b, 16);         // bits per sample
  PutTag(b, "data");
  Put32(b, data);
  for (int16_t v : samples) Put16(b, static_cast<uint16_t>(v));

  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makewaves <folder>\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  if (!WriteWave(dir + "sbounce.wav", Bounce()) || !WriteWave(dir + "d_bang.wav", Bang())) {
    std::fprintf(stderr, "makewaves: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
