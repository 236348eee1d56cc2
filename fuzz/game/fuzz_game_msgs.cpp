// The game messages as a copy receives them from the other: any bytes of any length. A reader
// that takes a message gives only what the game may use (positions and velocities finite and
// bounded), and what it read writes back to the very bytes it was read from.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/GameMsgs.h"

namespace {

bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The bytes `out` (a message written whole) agree with the received ones from the type up to
// `end`.
void SameFields(const uint8_t* data, const uint8_t* out, size_t end) {
  if (std::memcmp(data + 4, out + 4, end - 4) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t type = 0;
  if (ReadMsgType(data, size, type) != (size >= 4)) abort();

  TProbeMsg probe;
  if (ReadProbe(data, size, probe) != (size >= ProbeMsgSize)) abort();
  if (size >= ProbeMsgSize) {
    // Answered in place: patching what was read changes nothing, whatever the size.
    std::vector<uint8_t> answer(data, data + size);
    PatchProbe(probe, answer.data());
    if (std::memcmp(answer.data(), data, size) != 0) abort();
  }

  TBatPosMsg bat;
  if (ReadBatPos(data, size, bat)) {
    if (size < BatPosMsgSize || !IsSaneWireFloat(bat.Pos)) abort();
    uint8_t out[BatPosMsgSize];
    WriteBatPos(bat, out);
    SameFields(data, out, BatPosMsgSize);
  }

  TNewBallMsg ball;
  if (ReadNewBall(data, size, ball)) {
    if (size < NewBallMsgSize) abort();
    for (float v : {ball.X0, ball.Y0, ball.VX, ball.VY})
      if (!IsSaneWireFloat(v)) abort();
    uint8_t out[NewBallMsgSize];
    WriteNewBall(ball, out);
    TNewBallMsg again;
    if (!ReadNewBall(out, sizeof out, again) || again.Origin != ball.Origin ||
        again.Latency != ball.Latency || again.Serve != ball.Serve ||
        !SameBits(again.X0, ball.X0) || !SameBits(again.Y0, ball.Y0) ||
        !SameBits(again.VX, ball.VX) || !SameBits(again.VY, ball.VY))
      abort();
    // The padding after the origin goes out as zeros, whatever came in.
    if (out[5]) abort();
  }

  TBallOutMsg out;
  if (ReadBallOut(data, size, out) != (size >= BallOutMinSize)) abort();
  // Without the serve's bytes the serve is unknown.
  if (size >= BallOutMinSize && size < BallOutMsgSize && out.Serve != UnknownServe) abort();
  if (size >= BallOutMsgSize) {
    uint8_t bytes[BallOutMsgSize];
    WriteBallOut(out, bytes);
    // The player and the serve as they came; the padding after the serve goes out as zeros.
    SameFields(data, bytes, 10);
    if (bytes[10] || bytes[11]) abort();
  }
  return 0;
}
