/*
 * Turns the four game messages into bytes at fixed offsets and back, through the little-endian
 * helpers. Each reader first has Bytes check the length, and fills the caller's record only once
 * nothing can be refused any more, so a false return leaves that record as it was. Readers don't
 * look at the type at offset 0; ReadMsgType is what tells which of them fits.
 */
#include "game/GameMsgs.h"

#include <cmath>
#include <cstring>

#include "platform/win32/LittleEndian.h"

namespace {

using le::Get16;
using le::Get32;
using le::GetF32;
using le::Put16;
using le::Put32;
using le::PutF32;

// The sign survives the unsigned trip: -1 goes out as 0xFFFFFFFF and GetI32 gives -1 again.
void PutI32(uint8_t* p, int32_t v) {
  Put32(p, static_cast<uint32_t>(v));
}
int32_t GetI32(const uint8_t* p) {
  return static_cast<int32_t>(Get32(p));
}

// Null for null data or too few bytes. `needed` is a minimum: a longer message passes and its tail
// is ignored.
const uint8_t* Bytes(const void* data, size_t size, size_t needed) {
  return data && size >= needed ? static_cast<const uint8_t*>(data) : nullptr;
}

}  // namespace

bool IsSaneWireFloat(float v) {
  return std::isfinite(v) && std::fabs(v) <= MaxWireMagnitude;
}

bool ReadMsgType(const void* data, size_t size, uint32_t& type) {
  const uint8_t* p = Bytes(data, size, 4);
  if (!p) return false;
  type = Get32(p);
  return true;
}

void WriteProbe(const TProbeMsg& m, uint8_t out[ProbeMsgSize]) {
  // Clears bytes 5 to 7, which PatchProbe never touches.
  std::memset(out, 0, ProbeMsgSize);
  Put32(out, gmProbe);
  PatchProbe(m, out);
}

// The type, bytes 5 to 7 and whatever follows byte 23 stay as they came.
void PatchProbe(const TProbeMsg& m, void* data) {
  auto* p = static_cast<uint8_t*>(data);
  p[4] = m.Leg;
  PutF32(p + 8, m.BatY[0]);
  PutF32(p + 12, m.BatY[1]);
  Put32(p + 16, m.TimeStamp);
  Put32(p + 20, m.RoundTrip);
}

// Three 4-byte fields fill all 12 bytes, so nothing needs clearing first.
void WriteBatPos(const TBatPosMsg& m, uint8_t out[BatPosMsgSize]) {
  Put32(out, gmBatPos);
  PutI32(out + 4, m.PlayerIndex);
  PutF32(out + 8, m.Pos);
}

void WriteNewBall(const TNewBallMsg& m, uint8_t out[NewBallMsgSize]) {
  std::memset(out, 0, NewBallMsgSize);
  Put32(out, gmNewBall);
  out[4] = m.Origin;
  Put16(out + 6, m.Serve);
  PutI32(out + 8, m.Latency);
  PutF32(out + 12, m.X0);
  PutF32(out + 16, m.Y0);
  PutF32(out + 20, m.VX);
  PutF32(out + 24, m.VY);
}

void WriteBallOut(const TBallOutMsg& m, uint8_t out[BallOutMsgSize]) {
  std::memset(out, 0, BallOutMsgSize);
  Put32(out, gmBallOut);
  PutI32(out + 4, m.PlayerIndex);
  Put16(out + 8, m.Serve);
}

bool ReadProbe(const void* data, size_t size, TProbeMsg& m) {
  const uint8_t* p = Bytes(data, size, ProbeMsgSize);
  if (!p) return false;
  TProbeMsg r;
  r.Leg = p[4];
  r.BatY[0] = GetF32(p + 8);
  r.BatY[1] = GetF32(p + 12);
  r.TimeStamp = Get32(p + 16);
  r.RoundTrip = Get32(p + 20);
  m = r;
  return true;
}

bool ReadBatPos(const void* data, size_t size, TBatPosMsg& m) {
  const uint8_t* p = Bytes(data, size, BatPosMsgSize);
  if (!p) return false;
  TBatPosMsg r;
  r.PlayerIndex = GetI32(p + 4);
  r.Pos = GetF32(p + 8);
  if (!IsSaneWireFloat(r.Pos)) return false;
  m = r;
  return true;
}

bool ReadNewBall(const void* data, size_t size, TNewBallMsg& m) {
  const uint8_t* p = Bytes(data, size, NewBallMsgSize);
  if (!p) return false;
  TNewBallMsg r;
  r.Origin = p[4];
  r.Serve = Get16(p + 6);
  r.Latency = GetI32(p + 8);
  r.X0 = GetF32(p + 12);
  r.Y0 = GetF32(p + 16);
  r.VX = GetF32(p + 20);
  r.VY = GetF32(p + 24);
  if (!IsSaneWireFloat(r.X0) || !IsSaneWireFloat(r.Y0) || !IsSaneWireFloat(r.VX) ||
      !IsSaneWireFloat(r.VY))
    return false;
  m = r;
  return true;
}

bool ReadBallOut(const void* data, size_t size, TBallOutMsg& m) {
  const uint8_t* p = Bytes(data, size, BallOutMinSize);
  if (!p) return false;
  m.PlayerIndex = GetI32(p + 4);
  // A length of 8 to 11 gives UnknownServe, even at 10, where bytes 8 and 9 are present.
  m.Serve = size >= BallOutMsgSize ? Get16(p + 8) : UnknownServe;
  return true;
}
