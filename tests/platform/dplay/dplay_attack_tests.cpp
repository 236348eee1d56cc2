// Attacks on a running session from a third host of the same network, as a hostile player on a
// hub would make them: spoofed source addresses (a raw socket) and everyone's traffic read off
// the bridge. Two members (hosts 0 and 1) and the stranger (host 2), each in its own namespace.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "platform/dplay/Cpace.h"
#include "platform/dplay/Seal.h"
#include "platform/dplay/SealWire.h"
#include "platform/dplay/Wire.h"
#include "tests/platform/dplay/DPlayTestKit.h"
#include "tests/platform/dplay/ShortWaits.h"
#include "tests/platform/dplay/StrangerJoin.h"
#include "tests/support/Stranger.h"

using namespace dptest;
using netns::Network;
using Clock = std::chrono::steady_clock;
namespace w = dplay::wire;

namespace {

constexpr uint16_t Port = 28600;  // every object binds the first port of the range

class Attack : public ShortWaits {};

// A session of two with a player each, the stranger's spoofer and a capture of the bridge.
struct Scene {
  Network net{3};
  stranger::Capture wire = stranger::Capture::OnBridge(net);
  std::unique_ptr<Dp> host = MakeDp(net, 0);
  std::unique_ptr<Dp> guest = MakeDp(net, 1);
  std::optional<stranger::Spoofer> spoof;
  stranger::Endpoint hostAt{net.Address(0), Port}, guestAt{net.Address(1), Port};

  explicit Scene(const char* password = nullptr) {
    {
      netns::Inside in(net, 2);
      spoof.emplace();
    }
    if (FAILED(host->Host(AppA, 2, DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST, "s", password)) ||
        FAILED(host->AddPlayer("h")))
      throw std::runtime_error("host failed");
  }
  void Join(const char* password = nullptr) {
    const GUID found = guest->Find(AppA, 10s, password ? DPENUMSESSIONS_PASSWORDREQUIRED : 0);
    ASSERT_EQ(guest->Join(found, password), DP_OK);
    ASSERT_EQ(guest->AddPlayer("g"), DP_OK);
    ASSERT_TRUE(host->NextSystem(DPSYS_CREATEPLAYERORGROUP));
  }
  // The host's answer to a Hello sent from an address of the stranger's own.
  std::optional<stranger::Datagram> ExchangeAnswer(const stranger::Endpoint& me,
                                                   const std::vector<uint8_t>& hello) {
    return strangerjoin::ExchangeAnswer(*spoof, wire, me, hostAt, hello);
  }
  // Both ways, a guaranteed message arrives and is the only thing that does: nobody left, no
  // host changed, nothing forged was delivered.
  void StillTogether(const std::string& text) {
    for (auto [from, to] :
         {std::pair{guest.get(), host.get()}, std::pair{host.get(), guest.get()}}) {
      ASSERT_EQ(from->Send(to->player, text.c_str(), static_cast<DWORD>(text.size() + 1)), DP_OK);
      auto m = to->Next();
      ASSERT_TRUE(m);
      EXPECT_FALSE(m->System()) << "system message 0x" << std::hex << m->Type();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->bytes.data())), text);
      EXPECT_TRUE(to->Drain().empty());
    }
    DPCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(host->dp->GetCaps(&caps, 0), DP_OK);
    EXPECT_TRUE(caps.dwFlags & DPCAPS_ISHOST);
    ASSERT_EQ(guest->dp->GetCaps(&caps, 0), DP_OK);
    EXPECT_FALSE(caps.dwFlags & DPCAPS_ISHOST);
  }
};

// What crosses the bridge for a while (the session's keepalives never let it fall silent).
std::vector<stranger::Datagram> Collect(stranger::Capture& wire, std::chrono::milliseconds span) {
  std::vector<stranger::Datagram> out;
  const auto end = Clock::now() + span;
  while (Clock::now() < end)
    if (auto d =
            wire.Next(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())))
      out.push_back(std::move(*d));
  return out;
}

std::vector<uint8_t> Sealed(dplay::seal::Channel& c, const std::vector<uint8_t>& plain) {
  return c.Seal(plain);
}

TEST_F(Attack, BlindDisconnectsAndRandomBytesFromAMembersAddressChangeNothing) {
  Scene s;
  s.Join();
  std::mt19937 rng(14);
  for (int round = 0; round < 2; ++round) {
    // ENet's 10-byte disconnect (no sent time, unsequenced), every peer id and session id.
    for (int id = 0; id < 256; ++id) {
      const uint16_t peer = static_cast<uint16_t>((id & 0x3F) | ((id >> 6) << 12));
      const std::vector<uint8_t> bye = {static_cast<uint8_t>(peer >> 8),
                                        static_cast<uint8_t>(peer),
                                        0x44,
                                        0xFF,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0};
      ASSERT_TRUE(s.spoof->Send(s.hostAt, s.guestAt, bye));
      ASSERT_TRUE(s.spoof->Send(s.guestAt, s.hostAt, bye));
    }
    for (int i = 0; i < 300; ++i) {
      std::vector<uint8_t> junk(1 + rng() % 200);
      for (auto& b : junk) b = static_cast<uint8_t>(rng());
      if (i % 3 == 0) {  // our magic and a sealed header, then garbage: one failed open each
        junk.resize(std::max<size_t>(junk.size(), 40));
        dplay::sealwire::WriteSealedHeader(junk.data(), rng());
      }
      ASSERT_TRUE(s.spoof->Send(s.guestAt, s.hostAt, junk));
      ASSERT_TRUE(s.spoof->Send(s.hostAt, s.guestAt, junk));
    }
    s.StillTogether("after round " + std::to_string(round));
  }
}

TEST_F(Attack, ForgedLeavesHostChangesAndGameMessagesAreDropped) {
  Scene s;
  s.Join();
  // Real ids (the stranger is given them, which is more than a capture of sealed traffic shows).
  const std::vector<std::vector<uint8_t>> forged = {
      w::Encode(w::MemberLeave{s.guest->player}),
      w::Encode(w::HostChange{s.guest->player}),
      w::Encode(
          w::Data{s.guest->player, s.host->player, DPSEND_GUARANTEED, 1, {'B', 'a', 'l', 'l'}}),
      w::Encode(w::Data{s.guest->player, s.host->player, 0, 0, {'B', 'a', 'l', 'l'}}),
  };
  // Clear, and sealed under keys of the stranger's own making.
  auto keys = dplay::seal::MemberPairKeys();
  ASSERT_TRUE(keys);
  dplay::seal::Channel own(keys->first);
  const uint64_t before = Control().DroppedPackets();
  size_t sent = 0;
  uint16_t group = 1;
  for (const auto& f : forged) {
    std::vector<std::vector<uint8_t>> forms = {f, Sealed(own, f)};
    // Inside ENet's unsequenced send on the unreliable channel, every peer id and session id.
    for (int id = 0; id < 32; ++id, ++group) {
      const uint16_t peer = static_cast<uint16_t>((id & 7) | ((id >> 3) << 12));
      std::vector<uint8_t> e = {static_cast<uint8_t>(peer >> 8),
                                static_cast<uint8_t>(peer),
                                0x49,
                                1,
                                0,
                                0,
                                static_cast<uint8_t>(group >> 8),
                                static_cast<uint8_t>(group),
                                static_cast<uint8_t>(f.size() >> 8),
                                static_cast<uint8_t>(f.size())};
      e.insert(e.end(), f.begin(), f.end());
      forms.push_back(std::move(e));
    }
    for (const auto& bytes : forms) {
      ASSERT_TRUE(s.spoof->Send(s.guestAt, s.hostAt, bytes));
      ASSERT_TRUE(s.spoof->Send(s.hostAt, s.guestAt, bytes));
      sent += 2;
    }
  }
  s.StillTogether("genuine");
  EXPECT_GE(Control().DroppedPackets() - before, sent);
}

TEST_F(Attack, AReplayedGenuineDatagramIsDropped) {
  Scene s;
  s.Join();
  s.guest->Drain();
  // Every datagram the guest sends while one message goes, read off the bridge.
  std::vector<stranger::Datagram> seen;
  ASSERT_EQ(s.guest->Send(s.host->player, "once", 5, 0), DP_OK);
  ASSERT_TRUE(s.host->Next());
  for (const auto& d : Collect(s.wire, 500ms))
    if (d.from == s.guestAt && d.to == s.hostAt) seen.push_back(d);
  ASSERT_FALSE(seen.empty());
  const uint64_t before = Control().DroppedPackets();
  for (const auto& d : seen) ASSERT_TRUE(s.spoof->Send(d.from, d.to, d.payload));
  s.StillTogether("next");
  EXPECT_GE(Control().DroppedPackets() - before, seen.size());
}

TEST_F(Attack, SquattersAndSpoofedRefusalsDoNotKeepAJoinerOut) {
  Scene s;  // a session of two: the guest takes its only free slot
  std::atomic<bool> stop{false};
  std::atomic<int> unsent{0}, rounds{0};
  std::thread stranger([&] {
    // Hellos of its own that it never finishes (from its address and from the guest's), an
    // old-style join, and refusals in the host's name to the guest: clear ones, an answer that
    // confirms nothing, a version refusal.
    auto own = dplay::seal::JoinerHandshake::Start(dplay::seal::InstanceId{});
    const stranger::Endpoint squatter{s.net.Address(2), 40000};
    auto hello = own->Hello();
    const std::vector<uint8_t> refusals[] = {
        w::Encode(w::JoinReply{0, DPERR_ACCESSDENIED, 0}),
        w::Encode(w::JoinReply{0, DPERR_NOSESSIONS, 0}),
        w::Encode(w::Refused{1}),
        std::vector<uint8_t>(dplay::sealwire::AnswerSize, 0),
    };
    std::vector<uint8_t> answer = refusals[3];
    std::memcpy(answer.data(), hello.data(), dplay::sealwire::HeaderSize);
    answer[6] = static_cast<uint8_t>(dplay::sealwire::Kind::Answer);
    auto send = [&](const stranger::Endpoint& from, const stranger::Endpoint& to,
                    const std::vector<uint8_t>& bytes) {
      unsent += !s.spoof->Send(from, to, bytes);
    };
    for (int i = 0; !stop; ++i) {
      if (i % 50 == 0) {
        send(squatter, s.hostAt, hello);
        send(squatter, s.hostAt, w::Encode(w::JoinRequest{s.host->instance, "", 1}));
      }
      send(s.guestAt, s.hostAt, hello);  // a hello in the joiner's name
      for (const auto& r : refusals) send(s.hostAt, s.guestAt, r);
      send(s.hostAt, s.guestAt, answer);
      ++rounds;
      std::this_thread::sleep_for(2ms);  // pacing of the flood, not a wait for a condition
    }
  });
  const GUID found = s.guest->Find(AppA);
  const HRESULT joined = s.guest->Join(found);
  stop = true;
  stranger.join();
  EXPECT_EQ(unsent, 0) << "every spoofed datagram went out";
  EXPECT_GT(rounds, 0);
  ASSERT_EQ(joined, DP_OK);
  ASSERT_EQ(s.guest->AddPlayer("g"), DP_OK);
  ASSERT_TRUE(s.host->NextSystem(DPSYS_CREATEPLAYERORGROUP));
  s.StillTogether("in");
}

// The session instance as the key exchange binds it.
dplay::seal::InstanceId InstanceOf(const GUID& g) {
  dplay::seal::InstanceId id{};
  const auto hello = w::Encode(w::Hello{0, g});
  std::memcpy(id.data(), hello.data() + w::HeaderSize + 4, id.size());
  return id;
}

// A stranger that finishes a key exchange once a second from its own address (no spoofing, each
// from another port) and never connects: the session of two still has room for the guest, which
// joins at once.
TEST_F(Attack, FinishedExchangesThatNeverConnectKeepNobodyOut) {
  Scene s;
  std::atomic<bool> stop{false};
  std::atomic<int> finished{0}, failed{0};
  std::mutex m;
  std::condition_variable cv;
  std::thread squatter([&] {
    for (uint16_t port = 41000; !stop; ++port) {
      const auto started = Clock::now();
      const stranger::Endpoint me{s.net.Address(2), port};
      const bool admitted = strangerjoin::FinishedExchange(*s.spoof, s.wire, me, s.hostAt,
                                                           InstanceOf(s.host->instance));
      {
        std::lock_guard<std::mutex> g(m);
        (admitted ? finished : failed) += 1;
      }
      cv.notify_all();
      std::unique_lock<std::mutex> g(m);
      cv.wait_until(g, started + 1s, [&] { return stop.load(); });  // one exchange a second
    }
  });
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, 20s, [&] { return finished + failed > 0; });
  }
  ASSERT_GT(finished, 0) << "the squatter finishes its exchanges";
  s.Join();
  {
    std::lock_guard<std::mutex> g(m);
    stop = true;
  }
  cv.notify_all();
  squatter.join();
  EXPECT_EQ(failed, 0);
  s.StillTogether("in");
}

// Hellos from 64 spoofed addresses at 10,000 a second, with and without made-up cookies: the
// host answers each with a cookie (or nothing, beyond each address's rate) and spends nothing
// else, so a genuine joiner meets it within its join's timeout.
TEST_F(Attack, AHelloFloodFromSpoofedAddressesKeepsNobodyOut) {
  Scene s;
  auto own = dplay::seal::JoinerHandshake::Start(InstanceOf(s.host->instance));
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0}, unsent{0};
  std::thread flood([&] {
    strangerjoin::HelloFlood(*s.spoof, s.hostAt, own->Hello(), 10000, stop, sent, unsent);
  });
  while (sent < 2000 && !unsent) std::this_thread::yield();
  // The host heard the flood: each bare Hello, or made-up cookie, is dropped after its answer.
  const uint64_t dropped = Control().DroppedPackets();
  const int before = sent;
  s.Join();
  stop = true;
  flood.join();
  EXPECT_EQ(unsent, 0) << "every spoofed datagram went out";
  EXPECT_GE(Control().DroppedPackets() - dropped, static_cast<uint64_t>(sent - before) / 2);
  s.StillTogether("in");
}

// Fake answers to the guest's search, without pause, from 256 spoofed addresses, each with the
// nonce of a request the stranger read off the wire and the real session's name: none is listed
// (no spoofed address answers its probe), and the real session is found and joined.
TEST_F(Attack, FakeAnswersWithCopiedNoncesListNothing) {
  Scene s;
  std::atomic<bool> stop{false};
  std::atomic<int> copied{0}, sent{0}, unsent{0};
  std::thread faker([&] {
    w::Session fake;
    fake.application = AppA;
    fake.maxPlayers = 2;
    fake.currentPlayers = 1;
    fake.flags = DPSESSION_KEEPALIVE | DPSESSION_MIGRATEHOST;
    fake.name = "s";
    std::vector<std::pair<stranger::Endpoint, uint64_t>> asked;  // the latest requests
    for (uint32_t n = 0; !stop; ++n) {
      while (auto d = s.wire.Next(asked.empty() ? 20ms : 0ms)) {
        if (d->from.ip != s.guestAt.ip) continue;
        const auto parsed = w::Decode(d->payload.data(), d->payload.size());
        const auto* r = parsed.packet ? std::get_if<w::EnumRequest>(&*parsed.packet) : nullptr;
        if (!r) continue;
        asked.emplace_back(d->from, r->nonce);
        if (asked.size() > 16) asked.erase(asked.begin());
        ++copied;
      }
      for (const auto& [to, nonce] : asked) {
        // Half on the guest's network (their probes find nobody), half beyond it.
        const uint32_t k = n % 256;
        const std::string from =
            k < 128 ? "10.77.0." + std::to_string(4 + k) : "10.77.1." + std::to_string(k - 128);
        fake.instance.Data1 = n;
        (s.spoof->Send({from, 28600}, to, w::Encode(w::EnumReply{nonce, fake})) ? sent : unsent) +=
            1;
        ++n;
      }
    }
  });
  DPSESSIONDESC2 d{};
  d.dwSize = sizeof d;
  d.guidApplication = AppA;
  std::vector<GUID> listed;
  auto all = [](LPCDPSESSIONDESC2 sd, LPDWORD, DWORD flags, LPVOID ctx) -> BOOL {
    if (!(flags & DPESC_TIMEDOUT))
      static_cast<std::vector<GUID>*>(ctx)->push_back(sd->guidInstance);
    return TRUE;
  };
  // Until the real session is listed and the stranger has answered many requests.
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline && (listed.empty() || copied < 40)) {
    listed.clear();
    ASSERT_EQ(s.guest->dp->EnumSessions(&d, 0, all, &listed, DPENUMSESSIONS_ASYNC), DP_OK);
    ASSERT_LE(listed.size(), 1u) << "a fake was listed";
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(listed, std::vector<GUID>{s.host->instance});
  EXPECT_GE(copied, 40) << "the stranger read the requests";
  s.guest->dp->EnumSessions(&d, 0, nullptr, nullptr, DPENUMSESSIONS_STOPASYNC);
  ASSERT_EQ(s.guest->Join(s.host->instance), DP_OK);
  stop = true;
  faker.join();
  EXPECT_EQ(unsent, 0) << "every spoofed datagram went out";
  EXPECT_GE(sent, 256);
  ASSERT_EQ(s.guest->AddPlayer("g"), DP_OK);
  ASSERT_TRUE(s.host->NextSystem(DPSYS_CREATEPLAYERORGROUP));
  s.StillTogether("in");
}

TEST_F(Attack, AWrongPasswordIsRefusedAndItsKeysOpenNothingOfTheSession) {
  Scene s("sesame");
  s.Join("sesame");
  ASSERT_EQ(s.guest->Send(s.host->player, "secret", 7), DP_OK);
  ASSERT_TRUE(s.host->Next());
  std::vector<stranger::Datagram> session;
  for (const auto& d : Collect(s.wire, 500ms))
    if (d.to.port == Port && d.from.port == Port) session.push_back(d);
  ASSERT_FALSE(session.empty());

  // A third object with the wrong password is refused.
  auto third = MakeDp(s.net, 2);
  const GUID found = third->Find(AppA, 10s, DPENUMSESSIONS_PASSWORDREQUIRED);
  ASSERT_EQ(found, s.host->instance);
  EXPECT_EQ(third->Join(found, "sesame?"), DPERR_ACCESSDENIED);

  // The stranger's own exchange with the host, a guess in its hello: whether the answer
  // confirms the guess and, when it does, whether the host's sealed reply to its finish opens
  // under the keys the stranger made; and whether those keys open anything of the session.
  namespace seal = dplay::seal;
  namespace sw = dplay::sealwire;
  namespace cp = dplay::cpace;
  const seal::InstanceId instance = [&] {
    seal::InstanceId id{};
    const auto hello = w::Encode(w::Hello{0, s.host->instance});
    std::memcpy(id.data(), hello.data() + w::HeaderSize + 4, id.size());
    return id;
  }();
  struct Outcome {
    bool confirmed = false, admitted = false, opensSession = false;
  };
  auto guess = [&](const char* password, uint16_t port) {
    Outcome o;
    sw::Nonce nonce{};
    for (auto& b : nonce) b = static_cast<uint8_t>(port + (&b - nonce.data()));
    const auto party = cp::Party::Start(cp::Party::Role::Initiator, cp::AsBytes(password),
                                        seal::PasswordChannelId(),
                                        seal::PasswordSessionId(instance, nonce), nonce);
    EXPECT_TRUE(party);
    const auto hello = sw::Encode(sw::PasswordHello{instance, party->Share(), nonce});
    const stranger::Endpoint me{s.net.Address(2), port};
    const std::optional<stranger::Datagram> answer = s.ExchangeAnswer(me, hello);
    EXPECT_TRUE(answer);
    if (!answer) return o;
    const auto parsed = sw::Decode(answer->payload.data(), answer->payload.size());
    const auto* a = parsed.message ? std::get_if<sw::PasswordAnswer>(&*parsed.message) : nullptr;
    EXPECT_TRUE(a);
    const auto keys = a ? party->Finish(a->host, a->hostNonce) : std::nullopt;
    if (!keys) return o;
    const seal::SessionKeys traffic = seal::PasswordTrafficKeys(seal::Role::Joiner, keys->isk);
    seal::SessionKeys crossed;
    crossed.send = traffic.receive;
    crossed.receive = traffic.send;
    for (const auto& k : {traffic, crossed}) {
      seal::Channel c(k);
      for (const auto& d : session) {
        std::vector<uint8_t> plain;
        o.opensSession |= c.Open(d.payload, plain) == seal::OpenResult::Opened;
      }
    }
    o.confirmed = cp::SameTag(keys->peerTag, a->confirm);
    if (!o.confirmed) return o;
    seal::Channel c(traffic);
    const auto finish = sw::Encode(sw::PasswordFinish{a->hostNonce, keys->ownTag});
    std::optional<stranger::Datagram> reply;
    for (int i = 0; i < 20 && !reply; ++i) {
      EXPECT_TRUE(s.spoof->Send(me, s.hostAt, finish));
      reply = s.wire.WaitFor(
          [&](const stranger::Datagram& d) {
            return d.to == me && sw::ReadSealedHeader(d.payload.data(), d.payload.size()).error ==
                                     sw::ParseError::None;
          },
          300ms);
    }
    std::vector<uint8_t> plain;
    o.admitted = reply && c.Open(reply->payload, plain) == seal::OpenResult::Opened;
    return o;
  };
  const Outcome wrongGuess = guess("sesame?", 40001);
  EXPECT_FALSE(wrongGuess.confirmed);
  EXPECT_FALSE(wrongGuess.opensSession);
  // The same steps with the right password do get through: the check above is a real one.
  const Outcome rightGuess = guess("sesame", 40002);
  EXPECT_TRUE(rightGuess.confirmed);
  EXPECT_TRUE(rightGuess.admitted);
  EXPECT_FALSE(rightGuess.opensSession);  // its own keys, not the members'
  // And nothing of the password or the message crosses in clear.
  for (const auto& d : session) {
    const std::string bytes(d.payload.begin(), d.payload.end());
    EXPECT_EQ(bytes.find("sesame"), std::string::npos);
    EXPECT_EQ(bytes.find("secret"), std::string::npos);
  }
}

// Everything the members send each other from the search to the last leave, read off the bridge:
// the search and the key exchange in clear (they hold nothing secret), and every other datagram
// sealed, ENet's own included; none is ENet's in clear, none is empty, and the messages' bytes
// are nowhere to be read.
TEST_F(Attack, ACapturedSessionHoldsNoDatagramThatOpensWithoutKeys) {
  Scene s;
  std::vector<stranger::Datagram> seen;
  std::atomic<bool> stop{false};
  std::thread collector([&] {
    while (!stop)
      if (auto d = s.wire.Next(50ms)) seen.push_back(std::move(*d));
  });
  s.Join();
  const std::string marker = "Tybo-in-clear?";
  std::string big;
  while (big.size() < 3000) big += marker;  // in several of ENet's fragments
  for (auto [from, to] :
       {std::pair{s.guest.get(), s.host.get()}, std::pair{s.host.get(), s.guest.get()}}) {
    for (DWORD flags : {DPSEND_GUARANTEED, DWORD{0}}) {
      ASSERT_EQ(from->Send(to->player, marker.c_str(), static_cast<DWORD>(marker.size()), flags),
                DP_OK);
      ASSERT_TRUE(to->Next());
    }
    ASSERT_EQ(from->Send(to->player, big.data(), static_cast<DWORD>(big.size())), DP_OK);
    ASSERT_TRUE(to->Next());
  }
  ASSERT_EQ(s.guest->dp->Close(), DP_OK);
  ASSERT_TRUE(s.host->NextSystem(DPSYS_DESTROYPLAYERORGROUP));
  ASSERT_EQ(s.host->dp->Close(), DP_OK);
  stop = true;
  collector.join();
  for (const auto& d : Collect(s.wire, 300ms)) seen.push_back(d);

  namespace sw = dplay::sealwire;
  size_t sealed[2] = {0, 0};
  for (const auto& d : seen) {
    if (d.from.port < Port || d.from.port >= Port + 8 || d.to.port < Port || d.to.port >= Port + 8)
      continue;
    const sw::Header h = sw::ReadHeader(d.payload.data(), d.payload.size());
    ASSERT_EQ(h.error, sw::ParseError::None)
        << d.payload.size() << " bytes from " << d.from.ip << " at " << (&d - seen.data()) << " of "
        << seen.size();
    const bool isSealed = h.kind == static_cast<uint8_t>(sw::Kind::Sealed);
    // The search, the cookie round and the key exchange go in clear: they hold nothing secret.
    const bool clearKind = h.kind == static_cast<uint8_t>(w::Kind::EnumRequest) ||
                           h.kind == static_cast<uint8_t>(w::Kind::EnumReply) ||
                           h.kind == static_cast<uint8_t>(w::Kind::CookieReply) ||
                           h.kind == static_cast<uint8_t>(w::Kind::CookieHello) ||
                           sw::IsHandshake(h.kind);
    EXPECT_TRUE(isSealed || clearKind) << "kind " << int{h.kind} << " from " << d.from.ip;
    const std::string bytes(d.payload.begin(), d.payload.end());
    EXPECT_EQ(bytes.find(marker.substr(0, 8)), std::string::npos);
    if (isSealed) ++sealed[d.from == s.hostAt ? 0 : 1];
  }
  EXPECT_GT(sealed[0], 3u);
  EXPECT_GT(sealed[1], 3u);
}

}  // namespace

int main(int argc, char** argv) {
  return dptest::RunTestsIsolated(argc, argv);
}
