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

// A whole join: hello, answer, finish. Without a joiner's password, the plain exchange.
Pair Join(const char* hostPassword = "", const char* joinerPassword = nullptr) {
  Pair p;
  auto start = joinerPassword ? seal::JoinerHandshake::StartWithPassword(Instance, joinerPassword)
                              : seal::JoinerHandshake::Start(Instance);
  EXPECT_TRUE(start);
  if (!start) return p;
  seal::JoinerHandshake& joiner = *start;
  auto started = seal::HostHandshake::OnHello(Instance, seal::SecretText(hostPassword),
                                              joiner.Hello().data(), joiner.Hello().size());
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

TEST(Seal, RoundTripsEveryPayloadSizeBothWaysWithThePayloadEncrypted) {
  ASSERT_TRUE(seal::Ready());
  Pair p = Join();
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
  Pair p = Join();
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
  Pair p = Join();
  ASSERT_TRUE(p.host);
  // Magic, version 1, a data packet of the unsealed wire, and a body as long as a sealed one.
  Bytes old = {0x5A, 0x44, 0x50, 0x4C, 1, 0, 18};
  old.resize(80, 0xAB);
  Bytes out;
  EXPECT_EQ(p.host->Open(old, out), seal::OpenResult::OtherVersion);
  EXPECT_EQ(sw::ReadHeader(old.data(), old.size()).version, 1);
}

TEST(Seal, ReplaysAndCountersBeyondTheWindowAreRefusedReorderedOnesOpenOnce) {
  Pair p = Join();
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
  Pair p = Join();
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
  Pair a = Join();
  Pair b = Join();
  ASSERT_TRUE(a.joiner && b.host && a.host);
  const Bytes sealed = a.joiner->Seal(Pattern(64));
  Bytes out;
  EXPECT_EQ(b.host->Open(sealed, out), seal::OpenResult::Forged);
  EXPECT_EQ(a.host->Open(sealed, out), seal::OpenResult::Opened);
}

TEST(Seal, AMovedFromKeyOrChannelKeepsNothingAndSealsNothing) {
  seal::SecretKey key;
  key.data()[0] = 0x5A;
  key.data()[31] = 0xA5;
  const seal::SecretKey copy = key;
  const seal::SecretKey moved = std::move(key);
  EXPECT_TRUE(moved == copy);
  EXPECT_TRUE(key == seal::SecretKey{});  // NOLINT(bugprone-use-after-move): the point

  Pair p = Join();
  ASSERT_TRUE(p.joiner && p.host);
  Bytes out;
  ASSERT_EQ(p.host->Open(p.joiner->Seal(Pattern(8)), out), seal::OpenResult::Opened);
  seal::Channel taken = std::move(*p.joiner);
  // The source would seal with counters the new owner uses too: it seals nothing, opens nothing.
  EXPECT_FALSE(p.joiner->Usable());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(p.joiner->Seal(Pattern(8)).empty());
  uint8_t room[64];
  EXPECT_EQ(p.joiner->Seal(Pattern(8).data(), 8, room, sizeof room), 0u);
  EXPECT_EQ(p.joiner->Open(p.host->Seal(Pattern(8)), out), seal::OpenResult::Forged);
  // The new owner goes on where the old one stopped, counters and window alike.
  EXPECT_EQ(taken.NextCounter(), 1u);
  EXPECT_EQ(p.host->Open(taken.Seal(Pattern(8)), out), seal::OpenResult::Opened);
  // Assigned over a live channel: the same.
  seal::Channel other = std::move(*Join().host);
  other = std::move(taken);
  EXPECT_FALSE(taken.Usable());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(p.host->Open(other.Seal(Pattern(8)), out), seal::OpenResult::Opened);
}

TEST(SealHandshake, JoinsWithThePasswordAndTheResentHelloIsKnown) {
  const seal::SecretText password("sesame");
  auto joiner = *seal::JoinerHandshake::StartWithPassword(Instance, "sesame");
  const Bytes hello = joiner.Hello();
  EXPECT_EQ(hello.size(), sw::PasswordHelloSize);
  // The password never crosses the wire.
  const std::string pw = "sesame";
  EXPECT_EQ(std::search(hello.begin(), hello.end(), pw.begin(), pw.end()), hello.end());
  auto started = seal::HostHandshake::OnHello(Instance, password, hello.data(), hello.size());
  ASSERT_TRUE(started.pending);
  EXPECT_TRUE(started.pending->WithPassword());
  EXPECT_TRUE(started.pending->SameHello(hello.data(), hello.size()));
  auto other = *seal::JoinerHandshake::StartWithPassword(Instance, "sesame");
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

TEST(SealHandshake, OnlyTheSamePasswordJoinsAndAPasswordSessionTakesNoPlainHello) {
  const struct {
    const char* host;
    const char* joiner;  // null: the plain exchange
    seal::HandshakeError hostSays, joinerSays;
  } cases[] = {
      {"sesame", "sesame", seal::HandshakeError::None, seal::HandshakeError::None},
      {"sesame", "sesamE", seal::HandshakeError::None, seal::HandshakeError::BadConfirm},
      {"sesame", "", seal::HandshakeError::None, seal::HandshakeError::BadConfirm},
      {"", "sesame", seal::HandshakeError::None, seal::HandshakeError::BadConfirm},
      {"", "", seal::HandshakeError::None, seal::HandshakeError::None},
      {"", nullptr, seal::HandshakeError::None, seal::HandshakeError::None},
      {"sesame", nullptr, seal::HandshakeError::WrongExchange, seal::HandshakeError::None},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.host) + " / " + (c.joiner ? c.joiner : "(plain)");
    auto joiner = c.joiner ? *seal::JoinerHandshake::StartWithPassword(Instance, c.joiner)
                           : *seal::JoinerHandshake::Start(Instance);
    auto started = seal::HostHandshake::OnHello(Instance, seal::SecretText(c.host),
                                                joiner.Hello().data(), joiner.Hello().size());
    EXPECT_EQ(started.error, c.hostSays) << what;
    if (!started.pending) continue;
    const Bytes& answer = started.pending->Answer();
    auto joined = joiner.OnAnswer(answer.data(), answer.size());
    EXPECT_EQ(joined.error, c.joinerSays) << what;
    EXPECT_EQ(joined.channel.has_value(), c.joinerSays == seal::HandshakeError::None) << what;
    EXPECT_EQ(joined.finish.empty(), c.joinerSays != seal::HandshakeError::None) << what;
  }
}

// A stranger that joins with a guess knows all a joiner knows: its own scalar, its hello, the
// host's answer and the finish it would send. From these, for each candidate password, it works
// out the keys its scalar gives (with the share it sent, or the one it would have sent for that
// candidate) and checks them against the host's tag: the right and the wrong candidate come out
// alike, and the host refuses its finish. Only a new exchange tries another guess: an answer
// confirms the one guess its own hello was made with, and nothing else.
TEST(SealHandshake, AnExchangeConfirmsOnlyTheGuessItsHelloWasMadeWithAndNoneOffline) {
  namespace cp = dplay::cpace;
  const char* const right = "sesame";
  const char* const wrong = "sesamE";
  const seal::SecretText hostPassword(right);
  const sw::Nonce nonce = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  const Bytes sid = seal::PasswordSessionId(Instance, nonce);
  const Bytes& ci = seal::PasswordChannelId();

  struct Capture {
    cp::Scalar y;
    sw::PasswordHello hello;
    sw::PasswordAnswer answer;
    std::optional<seal::HostHandshake> host;
  };
  auto exchange = [&](const char* guess) {
    Capture c;
    c.y = cp::SampleScalar();
    const auto own =
        cp::Party::StartWith(cp::Party::Role::Initiator, cp::AsBytes(guess), ci, sid, nonce, c.y);
    EXPECT_TRUE(own);
    c.hello = sw::PasswordHello{Instance, own->Share(), nonce};
    const Bytes hello = sw::Encode(c.hello);
    auto started = seal::HostHandshake::OnHello(Instance, hostPassword, hello.data(), hello.size());
    EXPECT_TRUE(started.pending);
    const Bytes& answer = started.pending->Answer();
    c.answer = std::get<sw::PasswordAnswer>(*sw::Decode(answer.data(), answer.size()).message);
    c.host = std::move(started.pending);
    return c;
  };
  // Whether what the stranger computes for `candidate` agrees with the host's answer; the tag
  // its finish would carry then.
  auto confirms = [&](const Capture& c, const char* candidate, cp::Tag* finishTag) {
    const auto party = cp::Party::StartWith(cp::Party::Role::Initiator, cp::AsBytes(candidate), ci,
                                            sid, nonce, c.y);
    const auto keys = party->Finish(c.answer.host, c.answer.hostNonce);
    if (!keys) return false;
    if (finishTag) *finishTag = keys->ownTag;
    bool ok = cp::SameTag(keys->peerTag, c.answer.confirm);
    // With the share it really sent in the transcript instead of the candidate's.
    const auto k = cp::ScalarMultVfy(c.y, c.answer.host);
    const Bytes transcript =
        cp::TranscriptIr(c.hello.joiner, nonce, c.answer.host, c.answer.hostNonce);
    const cp::Isk isk = cp::IntermediateKey(sid, *k, transcript);
    ok |= cp::SameTag(cp::Authenticator(cp::MacKey(sid, isk), c.answer.host, c.answer.hostNonce),
                      c.answer.confirm);
    return ok;
  };

  Capture guessed = exchange(wrong);
  cp::Tag finishTag{};
  EXPECT_FALSE(confirms(guessed, right, nullptr));
  EXPECT_FALSE(confirms(guessed, wrong, &finishTag));
  const Bytes finish = sw::Encode(sw::PasswordFinish{guessed.answer.hostNonce, finishTag});
  const auto refused = guessed.host->OnFinish(finish.data(), finish.size());
  EXPECT_EQ(refused.error, seal::HandshakeError::BadConfirm);
  EXPECT_FALSE(refused.channel);

  // The same computation is a real test, of the guess the hello was made with and of nothing
  // else: after a hello with the right guess it confirms, whichever candidate it is given, and
  // the finish admits.
  Capture lucky = exchange(right);
  EXPECT_TRUE(confirms(lucky, wrong, nullptr));
  EXPECT_TRUE(confirms(lucky, right, &finishTag));
  const Bytes good = sw::Encode(sw::PasswordFinish{lucky.answer.hostNonce, finishTag});
  EXPECT_EQ(lucky.host->OnFinish(good.data(), good.size()).error, seal::HandshakeError::None);
}

TEST(SealHandshake, ForgedOrForeignMessagesAreRefusedWithoutEndingTheJoin) {
  const seal::SecretText none;
  auto joiner = *seal::JoinerHandshake::Start(Instance);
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
  // The password exchange's share: the identity, or no point at all, ends it at once.
  for (uint8_t fill : {0x00, 0xFF}) {
    sw::PasswordHello bad{Instance, {}, {}};
    bad.joiner.fill(fill);
    b = sw::Encode(bad);
    EXPECT_EQ(
        seal::HostHandshake::OnHello(Instance, seal::SecretText("pw"), b.data(), b.size()).error,
        seal::HandshakeError::BadKey)
        << int{fill};
  }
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
  sw::PasswordHello pwHello;
  pwHello.instance[15] = 9;
  pwHello.joiner[0] = 10;
  pwHello.joinerNonce[15] = 11;
  sw::PasswordAnswer pwAnswer;
  pwAnswer.host[31] = 12;
  pwAnswer.hostNonce[0] = 13;
  pwAnswer.confirm[63] = 14;
  sw::PasswordFinish pwFinish;
  pwFinish.hostNonce[3] = 15;
  pwFinish.confirm[0] = 16;
  const std::pair<sw::Message, size_t> messages[] = {{hello, sw::HelloSize},
                                                     {answer, sw::AnswerSize},
                                                     {finish, sw::FinishSize},
                                                     {pwHello, sw::PasswordHelloSize},
                                                     {pwAnswer, sw::PasswordAnswerSize},
                                                     {pwFinish, sw::PasswordFinishSize}};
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
