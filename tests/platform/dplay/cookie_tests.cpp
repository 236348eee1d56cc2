// What a host hands out before a join costs it anything: cookies that only the address they were
// made for can bring back, in their window and the next, and a bound on how often one source is
// answered. The cookie messages' layout, too: no answer larger than what it answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dplay/Cookie.h"
#include "platform/dplay/SealWire.h"
#include "platform/dplay/Wire.h"

namespace {

using dplay::cookie::Clock;
using dplay::cookie::CookieJar;
using dplay::cookie::SourceLimit;
using std::chrono::seconds;

constexpr uint32_t Ip = 0x0100000A;  // 10.0.0.1 as sockets hold it
constexpr uint16_t Port = 0x5C6F;

TEST(Cookie, OnlyTheAddressAndWindowItWasMadeForBringItBack) {
  const auto t0 = Clock::time_point(seconds(CookieJar::Window.count() * 1000));
  enum class Change { None, Bit, Zeros };
  const struct {
    const char* what;
    uint32_t ip;
    uint16_t port;
    Change change;
    Clock::duration later;
    bool valid;
  } cases[] = {
      {"the same address at once", Ip, Port, Change::None, seconds(0), true},
      {"late in its window", Ip, Port, Change::None, CookieJar::Window - seconds(1), true},
      {"in the next window (the last secret)", Ip, Port, Change::None,
       CookieJar::Window + seconds(1), true},
      {"two windows later", Ip, Port, Change::None, 2 * CookieJar::Window + seconds(1), false},
      {"another port", Ip, Port + 1, Change::None, seconds(0), false},
      {"another address", Ip + 1, Port, Change::None, seconds(0), false},
      {"one bit changed", Ip, Port, Change::Bit, seconds(0), false},
      {"all zeros", Ip, Port, Change::Zeros, seconds(0), false},
  };
  for (const auto& c : cases) {
    CookieJar jar;  // each case from the same start: a jar rotates as time goes on
    auto cookie = jar.Make(Ip, Port, t0);
    if (c.change == Change::Bit) cookie[5] ^= 1;
    if (c.change == Change::Zeros) cookie = {};
    EXPECT_EQ(jar.Valid(c.ip, c.port, cookie, t0 + c.later), c.valid) << c.what;
  }
  // Another jar (another host, or this one started again) knows none of them.
  CookieJar jar, other;
  const auto cookie = jar.Make(Ip, Port, t0);
  EXPECT_FALSE(other.Valid(Ip, Port, cookie, t0));
  EXPECT_NE(other.Make(Ip, Port, t0), cookie);
}

TEST(Cookie, ASourceIsAnsweredABoundedNumberOfTimesASecondSpreadOverIt) {
  SourceLimit limit(4, 2);
  const auto t0 = Clock::time_point(seconds(100));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(limit.Allow(1, t0)) << i;
  EXPECT_FALSE(limit.Allow(1, t0)) << "its fifth in the second";
  EXPECT_TRUE(limit.Allow(2, t0)) << "another source has its own";
  EXPECT_FALSE(limit.Allow(3, t0)) << "beyond the sources it tracks";
  using std::chrono::milliseconds;
  EXPECT_FALSE(limit.Allow(1, t0 + milliseconds(200)));
  EXPECT_TRUE(limit.Allow(1, t0 + milliseconds(260))) << "a quarter second later, one more";
  EXPECT_FALSE(limit.Allow(1, t0 + milliseconds(270)));
  EXPECT_TRUE(limit.Allow(3, t0 + seconds(1))) << "source 2 was quiet for a second";
  int later = 0;
  for (int i = 0; i < 10; ++i) later += limit.Allow(1, t0 + seconds(60));
  EXPECT_EQ(later, 4) << "a quiet source has a second's worth, not more";
}

TEST(Cookie, TheCookieMessagesReadBackAndAnswerWithNoMoreThanTheyGot) {
  namespace w = dplay::wire;
  w::CookieReply reply;
  reply.echo[0] = 7;
  reply.cookie[15] = 9;
  w::Cookie cookie{};
  cookie[1] = 3;
  const w::CookieHello hello =
      w::PaddedCookieHello(cookie, std::vector<uint8_t>(dplay::sealwire::HelloSize, 0x21));
  // The password exchange's longer Hello fits in the same size, and so does its answer.
  EXPECT_EQ(w::Encode(w::PaddedCookieHello(
                          cookie, std::vector<uint8_t>(dplay::sealwire::PasswordHelloSize)))
                .size(),
            w::CookieHelloSize);
  EXPECT_LE(dplay::sealwire::PasswordAnswerSize, w::CookieHelloSize);
  const auto replyBytes = w::Encode(reply), helloBytes = w::Encode(hello);
  EXPECT_EQ(replyBytes.size(), w::CookieReplySize);
  EXPECT_EQ(helloBytes.size(), w::CookieHelloSize);
  EXPECT_LE(dplay::sealwire::AnswerSize, helloBytes.size()) << "the Answer to a CookieHello";
  // A cookie reply is as large as the CookieHello that answers it, never larger than what it
  // answers itself.
  for (const size_t received : {dplay::sealwire::HelloSize, w::CookieHelloSize, size_t{1000}}) {
    const auto r = w::Encode(w::PaddedCookieReply(reply.echo, reply.cookie, received));
    EXPECT_EQ(r.size(), std::min(received, w::CookieHelloSize)) << received;
  }

  auto back = w::Decode(replyBytes.data(), replyBytes.size());
  ASSERT_TRUE(back.packet);
  EXPECT_EQ(std::get<w::CookieReply>(*back.packet).cookie, reply.cookie);
  back = w::Decode(helloBytes.data(), helloBytes.size());
  ASSERT_TRUE(back.packet);
  EXPECT_EQ(std::get<w::CookieHello>(*back.packet).exchange, hello.exchange);

  // Padding that is not zeros, or that runs past the end, is refused whole.
  auto dirty = helloBytes;
  dirty.back() = 1;
  EXPECT_EQ(w::Decode(dirty.data(), dirty.size()).error, w::ParseError::BadLength);
  auto cut = helloBytes;
  cut.pop_back();
  EXPECT_EQ(w::Decode(cut.data(), cut.size()).error, w::ParseError::BadLength);
}

TEST(Cookie, ASearchRequestIsAsLargeAsAnyAnswer) {
  namespace w = dplay::wire;
  w::Session longest;
  longest.name = std::string(w::MaxText + 20, 'n');  // cut to the longest a name may be
  const auto request = w::Encode(w::PaddedRequest(GUID{}, 1, w::MaxEnumReplySize));
  const auto answer = w::Encode(w::EnumReply{1, longest});
  EXPECT_EQ(answer.size(), w::EnumReplySize(longest));
  EXPECT_EQ(request.size(), answer.size());
  const auto back = w::Decode(request.data(), request.size());
  ASSERT_TRUE(back.packet);
  EXPECT_EQ(std::get<w::EnumRequest>(*back.packet).nonce, 1u);
}

}  // namespace
