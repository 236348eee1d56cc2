// The four game messages as bytes on the wire, both ways, and what a reader refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "game/GameMsgs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 0.5f = 0x3F000000, -0.25f = 0xBE800000, 0.75f = 0x3F400000, 0.001f = 0x3A83126F.
TEST(GameMsgs, LayoutsAreLittleEndianFieldByField) {
  struct Case {
    const char* name;
    Bytes written;
    Bytes expected;
  };
  // These buffers start uninitialised, so the zeros expected in unused places, such as byte 5
  // after the probe's leg, have to be written by the writers themselves.
  uint8_t probe[ProbeMsgSize], bat[BatPosMsgSize], ball[NewBallMsgSize], out[BallOutMsgSize];
  TProbeMsg p;
  p.Leg = 2;
  p.BatY[0] = 0.5f;
  p.BatY[1] = 0.75f;
  // The four bytes differ, so a swapped order cannot go unnoticed: 0x01020304 must go out as 4, 3,
  // 2, 1.
  p.TimeStamp = 0x01020304;
  p.RoundTrip = 40;
  WriteProbe(p, probe);
  WriteBatPos({1, -0.25f}, bat);
  TNewBallMsg n;
  n.Origin = 1;
  n.Serve = 0x0102;
  // A negative value checks that the sign survives: -2 goes out as FE FF FF FF and must read back
  // as -2.
  n.Latency = -2;
  n.X0 = 0.5f;
  n.Y0 = 0.75f;
  n.VX = 0.001f;
  n.VY = -0.25f;
  WriteNewBall(n, ball);
  WriteBallOut({1, 0x0304}, out);
  // The first four bytes are the message type, 0 to 3 in the order of this table. The read-back
  // below picks its input by index, so the order of the rows matters.
  const Case cases[] = {
      {"probe", Bytes(probe, probe + sizeof probe), {0, 0, 0,    0,    2, 0, 0, 0, 0,  0, 0, 0x3F,
                                                     0, 0, 0x40, 0x3F, 4, 3, 2, 1, 40, 0, 0, 0}},
      {"bat", Bytes(bat, bat + sizeof bat), {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x80, 0xBE}},
      {"new ball",
       Bytes(ball, ball + sizeof ball),
       {2, 0,    0, 0, 1,    0,    2,    1,    0xFE, 0xFF, 0xFF, 0xFF, 0,    0,
        0, 0x3F, 0, 0, 0x40, 0x3F, 0x6F, 0x12, 0x83, 0x3A, 0,    0,    0x80, 0xBE}},
      {"ball out", Bytes(out, out + sizeof out), {3, 0, 0, 0, 1, 0, 0, 0, 4, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, c.expected);
    // 99 is none of the types in the table, so a reader that returned true without setting the
    // value would be caught.
    uint32_t type = 99;
    ASSERT_TRUE(ReadMsgType(c.expected.data(), c.expected.size(), type));
    EXPECT_EQ(type, c.expected[0]);
  }

  // And back.
  TProbeMsg rp;
  // The readers are given the expected bytes, not the written ones, so the same mistake in a
  // writer and its reader cannot cancel out.
  ASSERT_TRUE(ReadProbe(cases[0].expected.data(), ProbeMsgSize, rp));
  EXPECT_EQ(rp.Leg, 2);
  EXPECT_EQ(rp.BatY[0], 0.5f);
  EXPECT_EQ(rp.BatY[1], 0.75f);
  EXPECT_EQ(rp.TimeStamp, 0x01020304u);
  EXPECT_EQ(rp.RoundTrip, 40u);
  TBatPosMsg rb;
  ASSERT_TRUE(ReadBatPos(cases[1].expected.data(), BatPosMsgSize, rb));
  EXPECT_EQ(rb.PlayerIndex, 1);
  EXPECT_EQ(rb.Pos, -0.25f);
  TNewBallMsg rn;
  ASSERT_TRUE(ReadNewBall(cases[2].expected.data(), NewBallMsgSize, rn));
  EXPECT_EQ(rn.Origin, 1);
  EXPECT_EQ(rn.Serve, 0x0102);
  EXPECT_EQ(rn.Latency, -2);
  EXPECT_EQ(rn.X0, 0.5f);
  EXPECT_EQ(rn.Y0, 0.75f);
  EXPECT_EQ(rn.VX, 0.001f);
  EXPECT_EQ(rn.VY, -0.25f);
  TBallOutMsg ro;
  ASSERT_TRUE(ReadBallOut(cases[3].expected.data(), BallOutMsgSize, ro));
  EXPECT_EQ(ro.PlayerIndex, 1);
  EXPECT_EQ(ro.Serve, 0x0304);
}

TEST(GameMsgs, ReadersRefuseShortMessagesAndFloatsTheGameMustNotSee) {
  // The buffer is longer than the messages, so in the size checks below the length passed is what
  // falls short, not the memory.
  uint8_t buf[64] = {};
  TProbeMsg p;
  TBatPosMsg b;
  TNewBallMsg n;
  TBallOutMsg o;
  uint32_t type;
  EXPECT_FALSE(ReadMsgType(buf, 3, type));
  EXPECT_FALSE(ReadProbe(buf, ProbeMsgSize - 1, p));
  EXPECT_FALSE(ReadBatPos(buf, BatPosMsgSize - 1, b));
  EXPECT_FALSE(ReadNewBall(buf, NewBallMsgSize - 1, n));
  EXPECT_FALSE(ReadBallOut(buf, BallOutMinSize - 1, o));
  // A ball out without the serve's bytes is one of a serve unknown.
  WriteBallOut({1, 0x0304}, buf);
  ASSERT_TRUE(ReadBallOut(buf, BallOutMsgSize - 1, o));
  EXPECT_EQ(o.PlayerIndex, 1);
  EXPECT_EQ(o.Serve, UnknownServe);
  // The length of 100 would be enough for the message, so the null pointer itself must cause the
  // refusal.
  EXPECT_FALSE(ReadNewBall(nullptr, 100, n));
  // Longer than their size is fine: the rest is not read.
  EXPECT_TRUE(ReadBallOut(buf, sizeof buf, o));

  // 1e30f is finite but too large, and the negative value shows that the limit applies to the
  // magnitude, not just to the upper side.
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 1e30f, -MaxWireMagnitude * 2};
  for (float v : bad) {
    SCOPED_TRACE(std::to_string(v));
    EXPECT_FALSE(IsSaneWireFloat(v));
    WriteBatPos({0, v}, buf);
    EXPECT_FALSE(ReadBatPos(buf, BatPosMsgSize, b));
    for (int field = 0; field < 4; ++field) {
      TNewBallMsg m;
      // The other three fields keep acceptable values, so a refusal can be put down to the one
      // field under test.
      m.X0 = m.Y0 = 0.5f;
      m.VX = m.VY = 0.0005f;
      (field == 0 ? m.X0 : field == 1 ? m.Y0 : field == 2 ? m.VX : m.VY) = v;
      WriteNewBall(m, buf);
      EXPECT_FALSE(ReadNewBall(buf, NewBallMsgSize, n)) << "field " << field;
    }
  }
  // The limit itself is still accepted, and so is negative zero.
  EXPECT_TRUE(IsSaneWireFloat(MaxWireMagnitude));
  EXPECT_TRUE(IsSaneWireFloat(-0.0f));
}

TEST(GameMsgs, AProbeIsAnsweredInPlaceWithWhatFollowsItKept) {
  // A longer probe goes back as it came, only the legs' fields changed.
  uint8_t buf[ProbeMsgSize + 4];
  TProbeMsg p;
  p.Leg = 0;
  p.BatY[1] = 0.25f;
  p.TimeStamp = 1000;
  WriteProbe(p, buf);
  buf[5] = 0xAA;  // padding a peer may fill
  buf[ProbeMsgSize] = 0x55;
  TProbeMsg r;
  // The length passed includes the four extra bytes, which the reader has to tolerate.
  ASSERT_TRUE(ReadProbe(buf, sizeof buf, r));
  // This plays the answering side: it moves the leg on and fills in its own bat, while BatY[1] and
  // the time stamp must come through unchanged.
  r.Leg = 1;
  r.BatY[0] = 0.5f;
  PatchProbe(r, buf);
  TProbeMsg again;
  ASSERT_TRUE(ReadProbe(buf, sizeof buf, again));
  EXPECT_EQ(again.Leg, 1);
  EXPECT_EQ(again.BatY[0], 0.5f);
  EXPECT_EQ(again.BatY[1], 0.25f);
  EXPECT_EQ(again.TimeStamp, 1000u);
  EXPECT_EQ(buf[5], 0xAA);
  EXPECT_EQ(buf[ProbeMsgSize], 0x55);
}

}  // namespace
