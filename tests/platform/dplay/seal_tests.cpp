// Sealed datagrams and the join's key exchange, both sides in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/dplay/Seal.h"
#include "platform/dplay/SealWire.h"

namespace {

namespace seal = dplay::seal;
namespace sw = dplay::sealwire;
using Bytes = std::vector<uint8_t>;

const sw::InstanceId Instance = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct Pair {
  std::optional<seal::Channel> joiner, host;
};

// A whole join: hello, answer, finish.
Pair Join(const seal::PasswordKey& hostPassword, const seal::PasswordKey& joinerPassword) {
  Pair p;
  auto start = seal::JoinerHandshake::Start(Instance, joinerPassword);
  EXPECT_TRUE(start);
  if (!start) return p;
  seal::JoinerHandshake& joiner = *start;
  auto started = seal::HostHandshake::OnHello(Instance, hostPassword, joiner.Hello().data(),
                                              joiner.Hello().size());
  EXPECT_EQ(started.error, seal::HandshakeError::None);
  if (!started.pending) return p;
  const Bytes& answer = started.pending->Answer();
  auto joined = joiner.OnAnswer(answer.data(), answer.size());
  if (!joined.channel) return p;
  auto admitted = started.pending->OnFinish(joined.finish.data(), joined.finish.size());
  EXPECT_EQ(admitted.error, seal::HandshakeError::None);
  p.joiner = std::move(joined.channel);
  p.host = std::move(admitted.channel);
  return p;
}

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

seal::PasswordKey Stretched(const char* password) {
  auto k = seal::PasswordKey::Stretch(password, Instance);
  EXPECT_TRUE(k);
  return k ? *k : seal::PasswordKey::None();
}

TEST(Seal, RoundTripsEveryPayloadSizeBothWaysWithThePayloadEncrypted) {
  ASSERT_TRUE(seal::Ready());
  Pair p = Join(seal::PasswordKey::None(), seal::PasswordKey::None());
  ASSERT_TRUE(p.joiner && p.host);
  for (size_t n : {size_t{0}, size_t{1}, size_t{64}, size_t{1400}, seal::Channel::MaxPayload}) {
    const Bytes payload = Pattern(n);
    for (auto [from, to] : {std::pair{&*p.joiner, &*p.host}, std::pair{&*p.host, &*p.joiner}}) {
      const Bytes sealed = from->Seal(payload);
      ASSERT_EQ(sealed.size(), n + seal::Channel::Overhead) << n;
      if (n >= 16) {  // the payload does not appear in clear
        EXPECT_NE(Bytes(sealed.begin() + sw::SealedHeaderSize,
                        sealed.begin() + sw::SealedHeaderSize + 16),
                  Bytes(payload.begin(), payload.begin() + 16));
      }
      Bytes opened;
      ASSERT_EQ(to->Open(sealed, opened), seal::OpenResult::Opened) << n;
      EXPECT_EQ(opened, payload);
    }
  }
  // Too big for one datagram, or no room: nothing sealed, no counter used.
  const uint64_t next = p.joiner->NextCounter();
  EXPECT_TRUE(p.joiner->Seal(Pattern(seal::Channel::MaxPayload + 1)).empty());
  uint8_t small[seal::Channel::Overhead + 3];
  const Bytes four = Pattern(4);
  EXPECT_EQ(p.joiner->Seal(four.data(), four.size(), small, sizeof small), 0u);
  EXPECT_EQ(p.joiner->NextCounter(), next);
}

TEST(Seal, AnyChangedOrMissingByteIsRefusedAndLeavesTheGenuineDatagramOpenable) {
  Pair p = Join(seal::PasswordKey::None(), seal::PasswordKey::None());
  ASSERT_TRUE(p.joiner && p.host);
  const Bytes sealed = p.joiner->Seal(Pattern(64));
  for (size_t i = 0; i < sealed.size(); ++i) {
    Bytes bad = sealed;
    bad[i] ^= 0x01;
    Bytes out;
    const seal::OpenResult r = p.host->Open(bad, out);
    // Where the header says what it is, it is told so; everything else fails the tag.
    const seal::OpenResult want = i < 4   ? seal::OpenResult::NotOurs
                                  : i < 6 ? seal::OpenResult::OtherVersion
                                  : i < 7 ? seal::OpenResult::NotSealed
                                          : seal::OpenResult::Forged;
    EXPECT_EQ(r, want) << "byte " << i << ": " << seal::OpenResultName(r);
    EXPECT_TRUE(out.empty());
  }
  for (size_t n :
       {size_t{0}, size_t{6}, size_t{7}, seal::Channel::Overhead - 1, sealed.size() - 1}) {
    Bytes out;
    EXPECT_NE(p.host->Open(Bytes(sealed.begin(), sealed.begin() + static_cast<long>(n)), out),
              seal::OpenResult::Opened)
        << n;
  }
  Bytes out;
  EXPECT_EQ(p.host->Open(sealed, out), seal::OpenResult::Opened);
  EXPECT_EQ(out, Pattern(64));
}

TEST(Seal, AnOlderPeersDatagramIsToldApartByItsVersion) {
  Pair p = Join(seal::PasswordKey::None(), seal::PasswordKey::None());
  ASSERT_TRUE(p.host);
  // Magic, version 1, a data packet of the unsealed wire, and a body as long as a sealed one.
  Bytes old = {0x5A, 0x44, 0x50, 0x4C, 1, 0, 18};
  old.resize(80, 0xAB);
  Bytes out;
  EXPECT_EQ(p.host->Open(old, out), seal::OpenResult::OtherVersion);
  EXPECT_EQ(sw::ReadHeader(old.data(), old.size()).version, 1);
}

TEST(Seal, ReplaysAndCountersBeyondTheWindowAreRefusedReorderedOnesOpenOnce) {
  Pair p = Join(seal::PasswordKey::None(), seal::PasswordKey::None());
  ASSERT_TRUE(p.joiner && p.host);
  std::vector<Bytes> sent;
  for (int i = 0; i < 1500; ++i) sent.push_back(p.joiner->Seal(Pattern(8)));
  Bytes out;
  // The newest first, then older ones in any order while they are in the window.
  EXPECT_EQ(p.host->Open(sent[1499], out), seal::OpenResult::Opened);
  EXPECT_EQ(p.host->Open(sent[1499], out), seal::OpenResult::Replayed);
  EXPECT_EQ(p.host->Open(sent[476], out), seal::OpenResult::Opened);  // 1023 behind: the last
  EXPECT_EQ(p.host->Open(sent[475], out), seal::OpenResult::Stale);   // 1024 behind
  EXPECT_EQ(p.host->Open(sent[0], out), seal::OpenResult::Stale);
  EXPECT_EQ(p.host->Open(sent[1000], out), seal::OpenResult::Opened);
  EXPECT_EQ(p.host->Open(sent[999], out), seal::OpenResult::Opened);
  EXPECT_EQ(p.host->Open(sent[1000], out), seal::OpenResult::Replayed);
  EXPECT_EQ(p.host->Open(sent[476], out), seal::OpenResult::Replayed);
  // A forged datagram with a fresh counter changes nothing: the genuine one still opens.
  Bytes more = p.joiner->Seal(Pattern(8));
  Bytes forged = more;
  forged.back() ^= 0x80;
  EXPECT_EQ(p.host->Open(forged, out), seal::OpenResult::Forged);
  EXPECT_EQ(p.host->Open(more, out), seal::OpenResult::Opened);
}

TEST(Seal, ReplayWindowSlidesAndForgetsWhatFellOut) {
  struct Step {
    uint64_t counter;
    bool accepted;
  };
  const std::vector<std::vector<Step>> cases = {
      {{0, true}, {0, false}, {1, true}, {0, false}},
      {{5, true}, {3, true}, {4, true}, {3, false}, {2, true}},
      // A jump of more than the window leaves nothing marked in the new one.
      {{10, true}, {5000, true}, {5000 - 1023, true}, {5000 - 1024, false}, {4999, true}},
      // A jump of exactly the window's width: the old bits that alias the new ones are cleared.
      {{1, true}, {1025, true}, {1024, true}, {2, true}, {1, false}},
      {{UINT64_MAX, false}, {UINT64_MAX - 1, true}, {UINT64_MAX - 1, false}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    seal::ReplayWindow w;
    for (const Step& s : cases[c])
      EXPECT_EQ(w.Accept(s.counter), s.accepted) << "case " << c << " counter " << s.counter;
  }
}

TEST(Seal, TheLastCounterIsNeverUsedAndNoneIsUsedTwice) {
  Pair p = Join(seal::PasswordKey::None(), seal::PasswordKey::None());
  ASSERT_TRUE(p.joiner && p.host);
  p.joiner->SetNextCounterForTest(UINT64_MAX - 1);
  const Bytes last = p.joiner->Seal(Pattern(4));
  ASSERT_FALSE(last.empty());
  EXPECT_TRUE(p.joiner->Seal(Pattern(4)).empty());
  EXPECT_TRUE(p.joiner->Seal(Pattern(4)).empty());
  Bytes out;
  EXPECT_EQ(p.host->Open(last, out), seal::OpenResult::Opened);
}

TEST(Seal, AnotherJoinsKeysOpenNothingOfThisOne) {
  Pair a = Join(seal::PasswordKey::None(), seal::PasswordKey::None());
  Pair b = Join(seal::PasswordKey::None(), seal::PasswordKey::None());
  ASSERT_TRUE(a.joiner && b.host && a.host);
  const Bytes sealed = a.joiner->Seal(Pattern(64));
  Bytes out;
  EXPECT_EQ(b.host->Open(sealed, out), seal::OpenResult::Forged);
  EXPECT_EQ(a.host->Open(sealed, out), seal::OpenResult::Opened);
}

TEST(SealHandshake, JoinsWithThePasswordAndTheResentHelloIsKnown) {
  const seal::PasswordKey password = Stretched("sesame");
  auto joiner = *seal::JoinerHandshake::Start(Instance, Stretched("sesame"));
  const Bytes hello = joiner.Hello();
  // The password never crosses the wire.
  const std::string pw = "sesame";
  EXPECT_EQ(std::search(hello.begin(), hello.end(), pw.begin(), pw.end()), hello.end());
  auto started = seal::HostHandshake::OnHello(Instance, password, hello.data(), hello.size());
  ASSERT_TRUE(started.pending);
  EXPECT_TRUE(started.pending->SameHello(hello.data(), hello.size()));
  auto other = *seal::JoinerHandshake::Start(Instance, password);
  EXPECT_FALSE(started.pending->SameHello(other.Hello().data(), other.Hello().size()));

  const Bytes answer = started.pending->Answer();
  EXPECT_EQ(std::search(answer.begin(), answer.end(), pw.begin(), pw.end()), answer.end());
  auto joined = joiner.OnAnswer(answer.data(), answer.size());
  ASSERT_EQ(joined.error, seal::HandshakeError::None);
  auto admitted = started.pending->OnFinish(joined.finish.data(), joined.finish.size());
  ASSERT_EQ(admitted.error, seal::HandshakeError::None);
  Bytes out;
  EXPECT_EQ(admitted.channel->Open(joined.channel->Seal(Pattern(64)), out),
            seal::OpenResult::Opened);
  EXPECT_EQ(joined.channel->Open(admitted.channel->Seal(Pattern(3)), out),
            seal::OpenResult::Opened);
  EXPECT_EQ(out, Pattern(3));
}

TEST(SealHandshake, AWrongPasswordIsRefusedAndItsKeysOpenNothing) {
  const seal::PasswordKey right = Stretched("sesame");
  const seal::PasswordKey wrong = Stretched("sesamE");
  EXPECT_FALSE(right.Key() == wrong.Key());
  EXPECT_FALSE(right.Key() == seal::PasswordKey::None().Key());
  // The same password for another session instance stretches to another key.
  sw::InstanceId otherInstance = Instance;
  otherInstance[0] ^= 1;
  EXPECT_FALSE(seal::PasswordKey::Stretch("sesame", otherInstance)->Key() == right.Key());

  // Through the handshake: the joiner refuses the host's answer, the host any finish it did not
  // get from a holder of the password.
  auto joiner = *seal::JoinerHandshake::Start(Instance, wrong);
  auto started =
      seal::HostHandshake::OnHello(Instance, right, joiner.Hello().data(), joiner.Hello().size());
  ASSERT_TRUE(started.pending);
  const Bytes& answer = started.pending->Answer();
  auto joined = joiner.OnAnswer(answer.data(), answer.size());
  EXPECT_EQ(joined.error, seal::HandshakeError::BadConfirm);
  EXPECT_FALSE(joined.channel);
  EXPECT_FALSE(Join(right, seal::PasswordKey::None()).joiner);

  // With the key exchange's own secrets known (a stranger who joined with a guess), the keys a
  // wrong password gives open nothing that the right keys sealed.
  const seal::KeyPair j = *seal::KeyPair::Generate(), h = *seal::KeyPair::Generate();
  seal::Transcript t;
  t.instance = Instance;
  t.joiner = j.publicKey;
  t.host = h.publicKey;
  t.joinerNonce[0] = 1;
  t.hostNonce[0] = 2;
  auto hostKeys = seal::DeriveKeys(seal::Role::Host, h, t, right);
  auto joinerRight = seal::DeriveKeys(seal::Role::Joiner, j, t, right);
  auto joinerWrong = seal::DeriveKeys(seal::Role::Joiner, j, t, wrong);
  ASSERT_TRUE(hostKeys && joinerRight && joinerWrong);
  EXPECT_TRUE(hostKeys->send == joinerRight->receive);
  EXPECT_TRUE(hostKeys->receive == joinerRight->send);
  EXPECT_FALSE(joinerWrong->receive == joinerRight->receive);
  EXPECT_FALSE(joinerWrong->send == joinerRight->send);
  seal::Channel host(*hostKeys), good(*joinerRight), bad(*joinerWrong);
  const Bytes sealed = host.Seal(Pattern(64));
  Bytes out;
  EXPECT_EQ(bad.Open(sealed, out), seal::OpenResult::Forged);
  EXPECT_EQ(good.Open(sealed, out), seal::OpenResult::Opened);
  EXPECT_EQ(host.Open(bad.Seal(Pattern(64)), out), seal::OpenResult::Forged);
  // Nor does a side open what it sealed itself: each direction has its own key.
  EXPECT_EQ(host.Open(host.Seal(Pattern(64)), out), seal::OpenResult::Forged);
}

TEST(SealHandshake, ForgedOrForeignMessagesAreRefusedWithoutEndingTheJoin) {
  const seal::PasswordKey none = seal::PasswordKey::None();
  auto joiner = *seal::JoinerHandshake::Start(Instance, none);
  const Bytes hello = joiner.Hello();
  auto parsedHello = std::get<sw::Hello>(*sw::Decode(hello.data(), hello.size()).message);

  // The host: another session's hello, an unusable key, an older peer.
  sw::Hello foreign = parsedHello;
  foreign.instance[15] ^= 1;
  Bytes b = sw::Encode(foreign);
  EXPECT_EQ(seal::HostHandshake::OnHello(Instance, none, b.data(), b.size()).error,
            seal::HandshakeError::NotForUs);
  sw::Hello zeroKey = parsedHello;
  zeroKey.joiner.fill(0);
  b = sw::Encode(zeroKey);
  EXPECT_EQ(seal::HostHandshake::OnHello(Instance, none, b.data(), b.size()).error,
            seal::HandshakeError::BadKey);
  b = hello;
  b[4] = 1;
  auto old = seal::HostHandshake::OnHello(Instance, none, b.data(), b.size());
  EXPECT_EQ(old.error, seal::HandshakeError::OtherVersion);
  EXPECT_EQ(old.version, 1);

  auto started = seal::HostHandshake::OnHello(Instance, none, hello.data(), hello.size());
  ASSERT_TRUE(started.pending);
  const Bytes answer = started.pending->Answer();
  auto parsedAnswer = std::get<sw::Answer>(*sw::Decode(answer.data(), answer.size()).message);

  // The joiner: a stranger's answers (its own key, a guessed confirmation; an answer to another
  // hello; a finish where an answer belongs) are refused, and the genuine one still joins.
  sw::Answer stranger = parsedAnswer;
  stranger.host = seal::KeyPair::Generate()->publicKey;
  stranger.confirm[0] ^= 1;
  sw::Answer otherHello = parsedAnswer;
  otherHello.joinerNonce[0] ^= 1;
  const struct {
    Bytes bytes;
    seal::HandshakeError error;
  } answers[] = {
      {sw::Encode(stranger), seal::HandshakeError::BadConfirm},
      {sw::Encode(otherHello), seal::HandshakeError::NotForUs},
      {hello, seal::HandshakeError::Malformed},
      {Bytes(answer.begin(), answer.end() - 1), seal::HandshakeError::Malformed},
  };
  for (const auto& a : answers)
    EXPECT_EQ(joiner.OnAnswer(a.bytes.data(), a.bytes.size()).error, a.error)
        << seal::HandshakeErrorName(a.error);
  auto joined = joiner.OnAnswer(answer.data(), answer.size());
  ASSERT_EQ(joined.error, seal::HandshakeError::None);

  // The host: a guessed finish, one for another answer; then the genuine one admits.
  auto finish =
      std::get<sw::Finish>(*sw::Decode(joined.finish.data(), joined.finish.size()).message);
  sw::Finish guessed = finish;
  guessed.confirm[31] ^= 1;
  sw::Finish otherAnswer = finish;
  otherAnswer.hostNonce[0] ^= 1;
  b = sw::Encode(guessed);
  EXPECT_EQ(started.pending->OnFinish(b.data(), b.size()).error, seal::HandshakeError::BadConfirm);
  b = sw::Encode(otherAnswer);
  EXPECT_EQ(started.pending->OnFinish(b.data(), b.size()).error, seal::HandshakeError::NotForUs);
  EXPECT_EQ(started.pending->OnFinish(joined.finish.data(), joined.finish.size()).error,
            seal::HandshakeError::None);
  // Replayed once done, neither side makes a second channel (its counters would start again
  // under the same keys).
  auto again = started.pending->OnFinish(joined.finish.data(), joined.finish.size());
  EXPECT_EQ(again.error, seal::HandshakeError::NotForUs);
  EXPECT_FALSE(again.channel);
  EXPECT_FALSE(joiner.OnAnswer(answer.data(), answer.size()).channel);
}

TEST(SealWire, HandshakeMessagesRoundTripAndEveryTruncationOrGarbleIsRefused) {
  sw::Hello hello;
  hello.instance[0] = 1;
  hello.joiner[31] = 2;
  hello.joinerNonce[5] = 3;
  sw::Answer answer;
  answer.joinerNonce[1] = 4;
  answer.host[0] = 5;
  answer.confirm[31] = 6;
  sw::Finish finish;
  finish.hostNonce[15] = 7;
  finish.confirm[0] = 8;
  const std::pair<sw::Message, size_t> messages[] = {
      {hello, sw::HelloSize}, {answer, sw::AnswerSize}, {finish, sw::FinishSize}};
  for (const auto& [m, size] : messages) {
    const Bytes b = sw::Encode(m);
    ASSERT_EQ(b.size(), size);
    const sw::Parsed p = sw::Decode(b.data(), b.size());
    ASSERT_TRUE(p.message);
    EXPECT_EQ(sw::Encode(*p.message), b);
    for (size_t n = 0; n < b.size(); ++n) {
      const sw::Parsed cut = sw::Decode(b.data(), n);
      EXPECT_FALSE(cut.message) << n;
      EXPECT_EQ(cut.error, n < sw::HeaderSize ? sw::ParseError::Short : sw::ParseError::BadLength)
          << n;
    }
    Bytes longer = b;
    longer.push_back(0);
    EXPECT_EQ(sw::Decode(longer.data(), longer.size()).error, sw::ParseError::BadLength);
  }
  Bytes b = sw::Encode(hello);
  const struct {
    size_t at;
    uint8_t value;
    sw::ParseError error;
  } garbles[] = {
      {0, 0x00, sw::ParseError::NotOurs},      {3, 0x00, sw::ParseError::NotOurs},
      {4, 0x01, sw::ParseError::OtherVersion}, {5, 0x01, sw::ParseError::OtherVersion},
      {6, 0x20, sw::ParseError::UnknownKind},  // a sealed datagram is no handshake message
      {6, 0x00, sw::ParseError::UnknownKind},  {6, 0xFF, sw::ParseError::UnknownKind},
  };
  for (const auto& g : garbles) {
    Bytes bad = b;
    bad[g.at] = g.value;
    const sw::Parsed p = sw::Decode(bad.data(), bad.size());
    EXPECT_FALSE(p.message);
    EXPECT_EQ(p.error, g.error) << g.at;
  }
  b[4] = 7;
  b[5] = 1;
  EXPECT_EQ(sw::Decode(b.data(), b.size()).version, 0x0107);
}

}  // namespace
