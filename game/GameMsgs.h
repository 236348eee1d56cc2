// The four game messages between the two copies, in their fixed little-endian layouts. Each is
// written and read field by field: a struct's padding and byte order are the compiler's, the
// wire's are not. Readers take the bytes as they came from the network and refuse what the game
// must not see.
#ifndef GAME_GAMEMSGS_H
#define GAME_GAMEMSGS_H

#include <cstddef>
#include <cstdint>

enum TGameMsgType : uint32_t { gmProbe = 0, gmBatPos = 1, gmNewBall = 2, gmBallOut = 3 };

constexpr size_t ProbeMsgSize = 24;
constexpr size_t BatPosMsgSize = 12;
constexpr size_t NewBallMsgSize = 28;
// The ball out carries the serve whose ball it ends (bytes 8 and 9; 10 and 11 are padding), so
// that a notice that comes late or twice does not count that ball again. A peer that numbers no
// serves sends the first 8 bytes alone: that is still a ball out, of a serve unknown.
constexpr size_t BallOutMsgSize = 12;
constexpr size_t BallOutMinSize = 8;

// Serve numbers start at 1 and skip 0 when they wrap: 0 is a serve unknown, what a peer that
// numbers no serves sends (its padding is zero). Such a ball is never dropped as late nor refused
// as counted already, since nothing tells it from another.
constexpr uint16_t UnknownServe = 0;

// The latency probe's three legs: host -> joiner -> host -> joiner.
struct TProbeMsg {
  uint8_t Leg = 0;
  float BatY[2] = {0, 0};  // by player index
  uint32_t TimeStamp = 0;  // the host's clock when it sent leg 0, then leg 2
  uint32_t RoundTrip = 0;  // measured by the host, for leg 2
};
struct TBatPosMsg {
  int32_t PlayerIndex = 0;
  float Pos = 0;
};
struct TNewBallMsg {
  uint8_t Origin = 0;  // TBallOrigin; a receiver takes values above 2 as a change of direction
  uint16_t Serve = 0;  // the serve this trajectory belongs to (offset 6, in the padding), or 0
  int32_t Latency = 0;
  float X0 = 0, Y0 = 0, VX = 0, VY = 0;
};
struct TBallOutMsg {
  int32_t PlayerIndex = 0;  // the player who missed the ball
  uint16_t Serve = 0;       // the serve whose ball was missed (offset 8), or 0
};

// The type at offset 0; false for fewer than 4 bytes.
bool ReadMsgType(const void* data, size_t size, uint32_t& type);

// Writers fill exactly the message's size; the padding is zero.
void WriteProbe(const TProbeMsg& m, uint8_t out[ProbeMsgSize]);
void WriteBatPos(const TBatPosMsg& m, uint8_t out[BatPosMsgSize]);
void WriteNewBall(const TNewBallMsg& m, uint8_t out[NewBallMsgSize]);
void WriteBallOut(const TBallOutMsg& m, uint8_t out[BallOutMsgSize]);

// Readers give false for a message shorter than its type's size (a ball out: BallOutMinSize).
// Positions and velocities must be finite and within MaxWireMagnitude (no game comes near it: a
// field is 1 wide and a ball crosses it in about two seconds), so that what arrives can never
// overflow the game's integer conversions or leave it a ball that is nowhere.
constexpr float MaxWireMagnitude = 1000;
bool IsSaneWireFloat(float v);
// A probe's slots are read raw: a slot the sender has not written yet carries no meaning, so the
// receiver checks only the slot a leg defines, with IsSaneWireFloat, before adopting it.
bool ReadProbe(const void* data, size_t size, TProbeMsg& m);
bool ReadBatPos(const void* data, size_t size, TBatPosMsg& m);
bool ReadNewBall(const void* data, size_t size, TNewBallMsg& m);
bool ReadBallOut(const void* data, size_t size, TBallOutMsg& m);

// A probe is answered in place, as it stands and with the size it came with: these write the
// fields the legs change into the received bytes (which hold at least ProbeMsgSize).
void PatchProbe(const TProbeMsg& m, void* data);

#endif
