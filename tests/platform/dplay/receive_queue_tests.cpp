// The receive queue alone: the order and filters a reader takes messages by, what a too small
// buffer is told, the bounds an application that never reads runs into, and when the players'
// events are set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dplay/ReceiveQueue.h"
#include "platform/win32/Win32.h"

namespace dplay {
namespace {

// The tests build messages with Data and System, push them into a fresh ReceiveQueue and take them
// out through Receive, whose last argument is true for a peek. Receive returns an empty optional
// when no queued message matches; otherwise copied tells whether the buffer was filled. Text turns
// the buffer back into a string, and Size and Bytes show what stayed behind. The event test reads
// nothing: it only pushes and polls a Win32 event.
Queued Data(DPID from, DPID to, const std::string& text) {
  Queued q;
  q.from = from;
  q.to = to;
  q.bytes.assign(text.begin(), text.end());
  return q;
}

Queued System(DPID to) {
  Queued q;
  q.system = true;
  q.to = to;
  q.sys.type = DPSYS_HOST;
  return q;
}

// Call it only for a copied message: for an uncopied one r.size can be larger than the buffer.
std::string Text(const std::vector<uint8_t>& b, const Received& r) {
  return std::string(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(r.size));
}

TEST(ReceiveQueue, AReaderTakesTheFirstMessageItsFilterAcceptsInTheOrderTheyCame) {
  struct Case {
    const char* what;
    // In order: match the receiver, its id, match the sender, its id. An empty filter accepts
    // everything.
    MessageFilter filter;
    std::vector<std::string> reads;  // "sys" for a system message
  };
  const Case cases[] = {
      {"everything, in order", {}, {"1>7 a", "sys", "2>7 b", "1>8 c"}},
      {"to one player", {true, 8, false, 0}, {"1>8 c"}},
      {"from one player: no system message", {false, 0, true, 1}, {"1>7 a", "1>8 c"}},
      {"to and from", {true, 7, true, 2}, {"2>7 b"}},
      {"no match", {true, 9, false, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiveQueue q;
    ASSERT_TRUE(q.Push(Data(1, 7, "1>7 a")));
    ASSERT_TRUE(q.Push(System(7)));
    ASSERT_TRUE(q.Push(Data(2, 7, "2>7 b")));
    ASSERT_TRUE(q.Push(Data(1, 8, "1>8 c")));
    std::vector<std::string> got;
    std::vector<uint8_t> buffer(256);
    while (auto r = q.Receive(c.filter, buffer.data(), buffer.size(), false)) {
      // An uncopied message stays queued, so without this fatal check the loop would be handed the
      // same one again and never end.
      ASSERT_TRUE(r->copied);
      got.push_back(r->from == DPID_SYSMSG ? "sys" : Text(buffer, *r));
    }
    EXPECT_EQ(got, c.reads);
    // Four were pushed, so the filter for player 8, which takes one, must leave three.
    EXPECT_EQ(q.Size(), 4 - c.reads.size()) << "what the filter passed over stays";
  }
}

TEST(ReceiveQueue, APeekOrATooSmallBufferLeavesTheMessageQueued) {
  ReceiveQueue q;
  ASSERT_TRUE(q.Push(Data(1, 7, "hello")));
  std::vector<uint8_t> buffer(5);
  auto r = q.Receive({}, buffer.data(), 4, false);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->copied);
  EXPECT_EQ(r->size, 5u) << "the size it needs";
  // No buffer at all still yields a result, merely uncopied, so a reader can ask for the size
  // first.
  r = q.Receive({}, nullptr, 0, false);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->copied);
  r = q.Receive({}, buffer.data(), buffer.size(), true);
  ASSERT_TRUE(r && r->copied);
  EXPECT_EQ(Text(buffer, *r), "hello");
  EXPECT_EQ(q.Size(), 1u);
  r = q.Receive({}, buffer.data(), buffer.size(), false);
  ASSERT_TRUE(r && r->copied);
  EXPECT_EQ(q.Size(), 0u);
  EXPECT_EQ(q.Bytes(), 0u);
}

TEST(ReceiveQueue, AnApplicationThatNeverReadsLosesMessagesNotMemory) {
  struct Case {
    const char* what;
    size_t bytes;  // each message's
    size_t fits;
  };
  const size_t big = 64 * 1024;
  // The first case reckons 65600 bytes for each 65536-byte payload, rounded down to whole
  // messages. Empty payloads let the second case reach the message count first.
  for (const Case& c : {Case{"by bytes", big, ReceiveQueue::MaxBytes / (big + 64)},
                        Case{"by messages", 0, ReceiveQueue::MaxMessages}}) {
    SCOPED_TRACE(c.what);
    ReceiveQueue q;
    const std::string text(c.bytes, 'x');
    for (size_t i = 0; i < c.fits; ++i) ASSERT_TRUE(q.Push(Data(1, 7, text))) << i;
    EXPECT_FALSE(q.Push(Data(1, 7, text)));
    EXPECT_LE(q.Bytes(), ReceiveQueue::MaxBytes);
    // The extra byte keeps the vector from being empty in the second case, where data() could be
    // null.
    std::vector<uint8_t> buffer(c.bytes + 1);
    ASSERT_TRUE(q.Receive({}, buffer.data(), buffer.size(), false));
    EXPECT_TRUE(q.Push(Data(1, 7, text))) << "what was read makes room";
    EXPECT_EQ(q.Size(), c.fits);
  }
}

TEST(ReceiveQueue, EventsAreSetAtOnceOrWhenTheTurnEnds) {
  // Manual reset: a successful wait leaves the event set, so it must be reset before the second
  // half can see a timeout.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ReceiveQueue q;
  // The queue passes in the set function, so it decides whether the event is signalled now or held
  // until EndTurn.
  auto setIt = [&](auto&& set) { set(event); };

  ASSERT_TRUE(q.Push(Data(1, 7, "now"), setIt));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ResetEvent(event);

  q.BeginTurn();
  ASSERT_TRUE(q.Push(Data(1, 7, "later"), setIt));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "not while the turn runs";
  q.EndTurn();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

}  // namespace
}  // namespace dplay
