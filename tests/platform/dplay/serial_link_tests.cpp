// The serial line: frames and their checksum, the link layer between two ends in memory (a
// clock of the test's own, a channel that loses, flips and inserts bytes), and lines over
// pseudo-terminal pairs with a relay between them that adds noise or goes silent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "platform/dplay/SerialLink.h"
#include "platform/dplay/SerialPort.h"
#include "platform/dplay/Settings.h"
#include "tests/support/Process.h"
#include "tests/support/PtyRelay.h"

using namespace dplay::serial;
using Bytes = std::vector<uint8_t>;

namespace {

std::vector<Frame> ParseAll(const Bytes& bytes, FrameParser& p) {
  std::vector<Frame> out;
  p.Feed(bytes.data(), bytes.size(), [&](Frame&& f) { out.push_back(std::move(f)); });
  return out;
}

// A message that says what it is, so that a damaged or misplaced one shows.
Bytes Numbered(uint32_t n, size_t size) {
  Bytes b(std::max<size_t>(size, 4));
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(n >> (8 * i));
  for (size_t i = 4; i < b.size(); ++i) b[i] = static_cast<uint8_t>(n * 31 + i);
  return b;
}
uint32_t NumberOf(const Bytes& b) {
  return b.size() < 4 ? ~0u
                      : b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// ---- Frames -----------------------------------------------------------------------------------

TEST(SerialFrame, ChecksumIsTheCommonCrc32) {
  const char* check = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

TEST(SerialFrame, RoundTripsWhateverItCarries) {
  const Bytes specials = {Flag, Escape, 0x11, 0x13, 0x20, 0x5E, 0x5D, 0x00, 0xFF};
  Bytes big(MaxPayload);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  const Frame cases[] = {
      {FrameKind::Guaranteed, 0x7E7D1113u, 0x7E7D, specials},
      {FrameKind::Once, 1, 0, {}},
      {FrameKind::Ack, 0xFFFFFFFFu, 0xFFFF, {}},
      {FrameKind::Keepalive, 42, 0, {}},
      {FrameKind::Guaranteed, 3, 9, big},
  };
  FrameParser p;
  for (const Frame& f : cases) {
    const Bytes line = EncodeFrame(f);
    // Nothing special is left inside the frame: the flags are its ends only.
    for (size_t i = 1; i + 1 < line.size(); ++i) {
      ASSERT_NE(line[i], Flag);
      ASSERT_NE(line[i], 0x11);
      ASSERT_NE(line[i], 0x13);
    }
    const auto got = ParseAll(line, p);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], f);
  }
  EXPECT_EQ(p.Dropped(), 0u);
}

// Every single damage to a frame loses that frame and never the next one.
TEST(SerialFrame, DamageLosesTheFrameAndNothingElse) {
  const Frame f{FrameKind::Guaranteed, 0x01020304u, 77, {1, 2, Flag, 3, Escape, 4}};
  const Frame next{FrameKind::Once, 5, 0, {9, 8, 7}};
  const Bytes line = EncodeFrame(f);
  const Bytes tail = EncodeFrame(next);
  struct Damage {
    const char* what;
    std::function<Bytes(Bytes, size_t)> apply;
  };
  const Damage damages[] = {
      {"flip",
       [](Bytes b, size_t i) {
         b[i] ^= 0x01;
         return b;
       }},
      {"flip high",
       [](Bytes b, size_t i) {
         b[i] ^= 0x80;
         return b;
       }},
      {"lose",
       [](Bytes b, size_t i) {
         b.erase(b.begin() + i);
         return b;
       }},
      {"insert",
       [](Bytes b, size_t i) {
         b.insert(b.begin() + i, 0x41);
         return b;
       }},
      {"insert escape",
       [](Bytes b, size_t i) {
         b.insert(b.begin() + i, Escape);
         return b;
       }},
      {"insert flag",
       [](Bytes b, size_t i) {
         b.insert(b.begin() + i, Flag);
         return b;
       }},
  };
  for (const Damage& d : damages) {
    for (size_t i = 0; i < line.size(); ++i) {
      Bytes bad = d.apply(line, i);
      bad.insert(bad.end(), tail.begin(), tail.end());
      FrameParser p;
      const auto got = ParseAll(bad, p);
      SCOPED_TRACE(std::string(d.what) + " at " + std::to_string(i));
      // Lost flags merely join the frame with its neighbour's gap; damage elsewhere drops it.
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.back(), next);
      for (size_t k = 0; k + 1 < got.size(); ++k) EXPECT_EQ(got[k], f);
    }
  }
}

TEST(SerialFrame, JunkAndOverlongRunsAreSkippedToTheNextFlag) {
  FrameParser p;
  Bytes junk(MaxPayload * 2, 0x55);  // no flag for longer than any frame
  EXPECT_TRUE(ParseAll(junk, p).empty());
  const Frame f{FrameKind::Once, 1, 0, {1}};
  const auto got = ParseAll(EncodeFrame(f), p);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], f);
  EXPECT_GE(p.Dropped(), 1u);
  // Sound checksums on a body that is not ours: a short body, an unknown kind, an acknowledgement
  // that carries bytes.
  auto raw = [](Bytes body) {
    const uint32_t c = Crc32(body.data(), body.size());
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(c >> (8 * i)));
    Bytes line{Flag};
    for (uint8_t c : body) {
      if (c == Flag || c == Escape || c == 0x11 || c == 0x13) {
        line.push_back(Escape);
        c ^= 0x20;
      }
      line.push_back(c);
    }
    line.push_back(Flag);
    return line;
  };
  const Bytes notOurs[] = {raw({1, 2}), raw({9, 0, 0, 0, 0, 0, 0}), raw({0, 0, 0, 0, 0, 0, 0}),
                           raw({3, 0, 0, 0, 0, 0, 0, 1})};
  for (const Bytes& b : notOurs) {
    FrameParser q;
    EXPECT_TRUE(ParseAll(b, q).empty());
    EXPECT_EQ(q.Dropped(), 1u);
  }
}

// ---- Two ends in memory -----------------------------------------------------------------------

// Moves bytes between two links through a channel that damages them, on the test's clock.
struct Wire {
  Link a, b;
  std::mt19937 rng{1234};
  double lose = 0, flip = 0, insert = 0;
  bool cut = false;
  uint64_t now = 1000;
  std::vector<Link::Message> atA, atB;

  explicit Wire(uint32_t keepalive = 3000)
      : a(0xA, {keepalive, 115200}), b(0xB, {keepalive, 115200}) {}

  Bytes Damage(const Bytes& in) {
    std::uniform_real_distribution<double> u(0, 1);
    Bytes out;
    for (uint8_t c : in) {
      if (u(rng) < insert) out.push_back(static_cast<uint8_t>(rng()));
      if (u(rng) < lose) continue;
      out.push_back(u(rng) < flip ? static_cast<uint8_t>(c ^ (1u << (rng() % 8))) : c);
    }
    return out;
  }
  void Carry(Link& from, Link& to, std::vector<Link::Message>& at) {
    const Bytes bytes = Damage(from.Output());
    from.Written(from.Output().size());
    if (!cut) to.Received(bytes.data(), bytes.size(), now, at);
  }
  void Step(uint64_t ms = 5) {
    now += ms;
    a.Tick(now);
    b.Tick(now);
    Carry(a, b, atB);
    Carry(b, a, atA);
  }
};

// Noise of each kind and all together: every guaranteed message arrives once and in order,
// every unreliable one that arrives is whole.
TEST(SerialLink, GuaranteedMessagesSurviveNoiseInOrder) {
  struct Case {
    const char* name;
    double lose, flip, insert;
  };
  const Case cases[] = {{"clean", 0, 0, 0},
                        {"lost bytes", 0.003, 0, 0},
                        {"flipped bits", 0, 0.003, 0},
                        {"inserted bytes", 0, 0, 0.003},
                        {"all", 0.002, 0.002, 0.002}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w;
    w.lose = c.lose;
    w.flip = c.flip;
    w.insert = c.insert;
    constexpr uint32_t N = 200;
    for (uint32_t i = 0; i < N; ++i) {
      ASSERT_TRUE(w.a.SendGuaranteed(Numbered(i, 20 + i % 90), w.now));
      ASSERT_TRUE(w.b.SendGuaranteed(Numbered(i, 20 + i % 90), w.now));
      w.a.SendOnce(Numbered(1000000 + i, 30), w.now);
    }
    for (int s = 0; s < 40000 && (w.a.Unacknowledged() || w.b.Unacknowledged()); ++s) w.Step();
    ASSERT_EQ(w.a.Unacknowledged(), 0u);
    ASSERT_EQ(w.b.Unacknowledged(), 0u);
    for (auto* at : {&w.atA, &w.atB}) {
      uint32_t next = 0;
      for (const Link::Message& m : *at) {
        if (m.guaranteed) {
          ASSERT_EQ(m.bytes, Numbered(next, 20 + next % 90));
          ++next;
        } else {
          const uint32_t n = NumberOf(m.bytes);
          ASSERT_GE(n, 1000000u);
          ASSERT_EQ(m.bytes, Numbered(n, 30));
        }
      }
      EXPECT_EQ(next, N);
    }
    if (c.lose + c.flip + c.insert > 0) {
      EXPECT_GT(w.a.Repeats() + w.b.Repeats(), 0u);
      EXPECT_GT(w.a.DroppedFrames() + w.b.DroppedFrames(), 0u);
    } else {
      EXPECT_EQ(w.a.Repeats() + w.b.Repeats(), 0u);
    }
  }
}

// A lost acknowledgement makes the sender repeat; the receiver acknowledges the repeat again
// and does not deliver it twice.
TEST(SerialLink, ARepeatIsAcknowledgedButDeliveredOnce) {
  Wire w;
  w.a.SendGuaranteed(Numbered(7, 10), w.now);
  w.Carry(w.a, w.b, w.atB);
  ASSERT_EQ(w.atB.size(), 1u);
  w.b.Written(w.b.Output().size());  // the acknowledgement is lost
  for (int i = 0; i < 200 && w.a.Unacknowledged(); ++i) w.Step();
  EXPECT_EQ(w.a.Unacknowledged(), 0u);
  EXPECT_GE(w.a.Repeats(), 1u);
  EXPECT_EQ(w.atB.size(), 1u);
}

// The 16-bit numbers wrap; a run longer than that stays in order and loses nothing.
TEST(SerialLink, NumbersWrapWithoutLoss) {
  Wire w;
  constexpr uint32_t N = 66000;
  uint32_t queued = 0;
  for (int s = 0; s < 3 * static_cast<int>(N) && w.atB.size() < N; ++s) {
    while (queued < N && w.a.Unacknowledged() < 4) w.a.SendGuaranteed(Numbered(queued++, 4), w.now);
    w.Step(1);
  }
  ASSERT_EQ(w.atB.size(), N);
  for (uint32_t i = 0; i < N; ++i) ASSERT_EQ(NumberOf(w.atB[i].bytes), i);
}

TEST(SerialLink, SilenceIsALostPeerAfterTheKeepaliveTime) {
  Wire w(1000);
  for (int i = 0; i < 100; ++i) w.Step(10);  // a quiet but live line: keepalives only
  EXPECT_TRUE(w.a.Heard());
  EXPECT_FALSE(w.a.Silent(w.now));
  w.cut = true;
  const uint64_t cutAt = w.now;
  while (!w.a.Silent(w.now)) w.Step(10);
  // Counted from the last keepalive heard, which came at most a quarter of that before the cut.
  EXPECT_GE(w.now - cutAt, 1000u - 250u - 10u);
  EXPECT_LE(w.now - cutAt, 1000u + 20u);
  // Before anything was heard there is nobody to lose.
  Link alone(1, {1000, 57600});
  EXPECT_FALSE(alone.Silent(1000000));
}

// A peer that starts again numbers from 1 once more; it is heard as a new run, and a stale
// acknowledgement of the old run frees nothing.
TEST(SerialLink, APeerThatStartsAgainIsANewRun) {
  Wire w;
  for (uint32_t i = 0; i < 5; ++i) w.a.SendGuaranteed(Numbered(i, 8), w.now);
  for (int s = 0; s < 500 && w.a.Unacknowledged(); ++s) w.Step();
  ASSERT_EQ(w.atB.size(), 5u);
  const auto firstEpoch = w.b.PeerEpoch();
  w.a = Link(0xAA, {3000, 115200});
  w.a.SendGuaranteed(Numbered(100, 8), w.now);
  for (int s = 0; s < 500 && w.a.Unacknowledged(); ++s) w.Step();
  ASSERT_EQ(w.atB.size(), 6u);
  EXPECT_EQ(w.atB.back().bytes, Numbered(100, 8));
  EXPECT_NE(w.b.PeerEpoch(), firstEpoch);

  // An acknowledgement for another epoch, or for a number not in flight.
  Link l(0x10, {3000, 115200});
  l.SendGuaranteed(Numbered(1, 8), 0);
  std::vector<Link::Message> none;
  for (const Frame& ack :
       {Frame{FrameKind::Ack, 0x11, 1, {}}, Frame{FrameKind::Ack, 0x10, 2, {}}}) {
    const Bytes b = EncodeFrame(ack);
    l.Received(b.data(), b.size(), 1, none);
    EXPECT_EQ(l.Unacknowledged(), 1u);
  }
}

TEST(SerialLink, RefusesWhatItCannotCarry) {
  Link l(1, {3000, 57600});
  EXPECT_FALSE(l.SendGuaranteed(Bytes(MaxPayload + 1), 0));
  EXPECT_FALSE(l.SendOnce(Bytes(MaxPayload + 1), 0));
  EXPECT_TRUE(l.SendGuaranteed(Bytes(MaxPayload), 0));
  // A line that is backed up drops unreliable messages rather than queue them behind.
  for (int i = 0; i < 4; ++i) l.SendOnce(Bytes(MaxPayload), 0);
  EXPECT_FALSE(l.SendOnce(Bytes(10), 0));
  // A peer that never acknowledges costs a bounded queue.
  bool refused = false;
  for (int i = 0; i < 200 && !refused; ++i) refused = !l.SendGuaranteed(Bytes(MaxPayload), 0);
  EXPECT_TRUE(refused);
}

// ---- Ports and lines over pseudo-terminals ----------------------------------------------------

class SerialPorts : public testing::Test {
 protected:
  void TearDown() override {
    for (const char* n : {"DPLAY_COM1_DEVICE", "DPLAY_COM2_DEVICE", "DPLAY_COM3_DEVICE"})
      dplay::SetSettingOverride(n, nullptr);
  }
  static DPCOMPORTADDRESS Com(DWORD port, DWORD baud = 57600) {
    return {port, baud, ONESTOPBIT, NOPARITY, DPCPA_NOFLOW};
  }
};

TEST_F(SerialPorts, ComNIsTtySUnlessASettingNamesTheDevice) {
  EXPECT_EQ(ComDevice(1), "/dev/ttyS0");
  EXPECT_EQ(ComDevice(2), "/dev/ttyS1");
  EXPECT_EQ(ComDevice(0), "");
  dplay::SetSettingOverride("DPLAY_COM2_DEVICE", "/dev/ttyUSB0");
  EXPECT_EQ(ComDevice(2), "/dev/ttyUSB0");
  EXPECT_EQ(ComDevice(1), "/dev/ttyS0");
}

TEST_F(SerialPorts, AnUnopenablePortSaysWhy) {
  Pty held;
  dplay::SetSettingOverride("DPLAY_COM1_DEVICE", "/dev/no-such-serial-port");
  dplay::SetSettingOverride("DPLAY_COM2_DEVICE", held.name.c_str());
  dplay::SetSettingOverride("DPLAY_COM3_DEVICE", "/dev/null");
  int first = -1;
  ASSERT_EQ(OpenComPort(Com(2), &first), DP_OK);
  struct Case {
    const char* what;
    DPCOMPORTADDRESS address;
    HRESULT expected;
  };
  const Case cases[] = {
      {"missing", Com(1), DPERR_UNAVAILABLE},
      {"busy", Com(2), DPERR_BUSY},
      {"no serial line", Com(3), DPERR_NOCONNECTION},
      {"port 0", Com(0), DPERR_INVALIDPARAMS},
      {"unknown speed", Com(2, 12345), DPERR_INVALIDPARAMS},
      {"unknown parity", {2, 57600, ONESTOPBIT, 9, DPCPA_NOFLOW}, DPERR_INVALIDPARAMS},
  };
  for (const Case& c : cases) {
    int fd = -1;
    EXPECT_EQ(OpenComPort(c.address, &fd), c.expected) << c.what;
    EXPECT_EQ(fd, -1) << c.what;
  }
  CloseComPort(first);
  int again = -1;
  EXPECT_EQ(OpenComPort(Com(2), &again), DP_OK) << "free once the first lets go";
  CloseComPort(again);

  // No permission: a device nobody may open, for a process without the power to pass over that.
  fchmod(held.slave, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!DropFilePowers()) _exit(2);
    int fd = -1;
    _exit(OpenComPort(Com(2), &fd) == DPERR_ACCESSDENIED ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// (A pseudo-terminal keeps the speed and the handshake but neither parity nor stop bits, so the
// settings are checked as made, and one line as set.)
TEST_F(SerialPorts, TheAddressSetsTheLine) {
  Pty p;
  dplay::SetSettingOverride("DPLAY_COM1_DEVICE", p.name.c_str());
  int fd = -1;
  ASSERT_EQ(OpenComPort({1, 9600, ONESTOPBIT, EVENPARITY, DPCPA_RTSFLOW}, &fd), DP_OK);
  termios set{};
  ASSERT_EQ(tcgetattr(fd, &set), 0);
  EXPECT_EQ(cfgetospeed(&set), B9600);
  EXPECT_EQ(cfgetispeed(&set), B9600);
  EXPECT_EQ(set.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(set.c_cflag & CRTSCTS, CRTSCTS);
  CloseComPort(fd);
  struct Case {
    DPCOMPORTADDRESS a;
    speed_t speed;
    tcflag_t cflagSet, cflagClear, iflagSet;
  };
  const Case cases[] = {
      {{1, 57600, ONESTOPBIT, NOPARITY, DPCPA_NOFLOW}, B57600, CS8, CSTOPB | PARENB | CRTSCTS, 0},
      {{1, 9600, TWOSTOPBITS, EVENPARITY, DPCPA_RTSFLOW},
       B9600,
       CS8 | CSTOPB | PARENB | CRTSCTS,
       PARODD,
       INPCK},
      {{1, 115200, ONE5STOPBITS, ODDPARITY, DPCPA_XONXOFFFLOW},
       B115200,
       CS8 | CSTOPB | PARENB | PARODD,
       CRTSCTS,
       IXON | IXOFF},
      {{1, 19200, ONESTOPBIT, SPACEPARITY, DPCPA_DTRFLOW},
       B19200,
       PARENB | CMSPAR | CRTSCTS,
       PARODD,
       INPCK},
  };
  for (const Case& c : cases) {
    termios t{};
    t.c_cflag = CSTOPB | PARENB | PARODD | CRTSCTS;  // left over from a program before us
    t.c_lflag = ICANON | ECHO;
    ASSERT_EQ(LineSettings(c.a, t), DP_OK);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & c.cflagSet, c.cflagSet) << c.a.dwBaudRate;
    EXPECT_EQ(t.c_cflag & c.cflagClear, 0u) << c.a.dwBaudRate;
    EXPECT_EQ(t.c_iflag & c.iflagSet, c.iflagSet) << c.a.dwBaudRate;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  }
}

// What one end of a line got, for a test thread to wait on.
struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Link::Message> got;
  bool lost = false;
  SerialLine::Handlers Handlers() {
    return {[this](Link::Message&& msg) {
              std::lock_guard<std::mutex> g(m);
              got.push_back(std::move(msg));
              cv.notify_all();
            },
            [this] {
              std::lock_guard<std::mutex> g(m);
              lost = true;
              cv.notify_all();
            },
            nullptr, nullptr};
  }
  // Wakes now and then too, for conditions that no message signals (an acknowledgement).
  template <class F>
  bool WaitFor(F pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> g(m);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      cv.wait_for(g, std::chrono::milliseconds(10));
    }
    return true;
  }
};

struct Ends {
  PtyRelay relay;  // each line on a slave, the relay between the masters
  Inbox inA, inB;
  std::unique_ptr<SerialLine> a, b;
  explicit Ends(uint32_t keepaliveMs = 3000) {
    dplay::SetSettingOverride("DPLAY_COM1_DEVICE", relay.one.name.c_str());
    dplay::SetSettingOverride("DPLAY_COM2_DEVICE", relay.two.name.c_str());
    int fa = -1, fb = -1;
    const DPCOMPORTADDRESS comA{1, 115200, ONESTOPBIT, NOPARITY, DPCPA_NOFLOW};
    const DPCOMPORTADDRESS comB{2, 115200, ONESTOPBIT, NOPARITY, DPCPA_NOFLOW};
    if (OpenComPort(comA, &fa) != DP_OK || OpenComPort(comB, &fb) != DP_OK)
      throw std::runtime_error("cannot open the pty ends");
    a = std::make_unique<SerialLine>(fa, Link::Options{keepaliveMs, 115200}, inA.Handlers());
    b = std::make_unique<SerialLine>(fb, Link::Options{keepaliveMs, 115200}, inB.Handlers());
  }
  ~Ends() {
    a.reset();
    b.reset();
  }
};

TEST_F(SerialPorts, ALineCarriesMessagesThroughNoiseInOrder) {
  Ends e;
  e.relay.noise = 0.002;
  constexpr uint32_t N = 300;
  for (uint32_t i = 0; i < N; ++i) {
    ASSERT_TRUE(e.a->SendGuaranteed(Numbered(i, 20 + i % 200)));
    ASSERT_TRUE(e.b->SendGuaranteed(Numbered(i, 20 + i % 200)));
    e.a->SendOnce(Numbered(1000000 + i, 40));
  }
  auto guaranteed = [](Inbox& in) {
    size_t n = 0;
    for (const auto& m : in.got) n += m.guaranteed;
    return n;
  };
  ASSERT_TRUE(e.inB.WaitFor([&] { return guaranteed(e.inB) == N; }));
  ASSERT_TRUE(e.inA.WaitFor([&] { return guaranteed(e.inA) == N; }));
  for (Inbox* in : {&e.inA, &e.inB}) {
    std::lock_guard<std::mutex> g(in->m);
    uint32_t next = 0;
    for (const auto& m : in->got) {
      if (m.guaranteed) {
        ASSERT_EQ(m.bytes, Numbered(next, 20 + next % 200));
        ++next;
      } else {
        ASSERT_EQ(m.bytes, Numbered(NumberOf(m.bytes), 40));
      }
    }
    EXPECT_FALSE(in->lost);
  }
  EXPECT_GT(e.relay.damaged.load(), 0u);
  EXPECT_GT(e.a->DroppedFrames() + e.b->DroppedFrames(), 0u);
}

// A line whose device fails loses its peer at once, as a pulled cable does after the keepalive
// time, says why, and carries nothing more: the device's far side closing (a pty's master, as a
// USB adapter pulled out), and a descriptor that can be polled but not read.
TEST_F(SerialPorts, AFailingLineIsALostPeer) {
  struct Case {
    const char* what;
    std::function<int(Pty&)> open;  // the line's descriptor
    const char* says;
  };
  const Case cases[] = {
      {"hang-up",
       [](Pty& p) {
         const int fd = dup(p.slave);
         close(p.master);
         p.master = -1;
         return fd;
       },
       "DirectPlay: the serial line failed (read: "},
      {"unreadable", [](Pty&) { return open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC); },
       "DirectPlay: the serial line failed (read: Is a directory); its other end is lost.\n"},
  };
  for (const Case& c : cases) {
    Pty p;
    Inbox in;
    testing::internal::CaptureStderr();
    const int fd = c.open(p);
    ASSERT_GE(fd, 0) << c.what;
    auto line = std::make_unique<SerialLine>(fd, Link::Options{600000, 115200}, in.Handlers());
    const bool lost = in.WaitFor([&] { return in.lost; });
    const bool refused = line->Failed() && !line->SendGuaranteed(Numbered(1, 10));
    line.reset();  // its thread has ended: this does not wait for it
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lost) << c.what;
    EXPECT_TRUE(refused) << c.what;
    EXPECT_EQ(said.rfind(c.says, 0), 0u) << c.what << ": " << said;
  }
}

TEST_F(SerialPorts, ASilentLineIsALostPeer) {
  Ends e(600);
  ASSERT_TRUE(e.a->SendGuaranteed(Numbered(1, 10)));
  ASSERT_TRUE(e.inB.WaitFor([&] { return !e.inB.got.empty(); }));
  ASSERT_TRUE(e.inA.WaitFor([&] { return e.a->Unacknowledged() == 0; }));
  EXPECT_FALSE(e.inA.lost);
  e.relay.cut = true;
  ASSERT_TRUE(e.inA.WaitFor([&] { return e.inA.lost; }));
  ASSERT_TRUE(e.inB.WaitFor([&] { return e.inB.lost; }));
}

}  // namespace
