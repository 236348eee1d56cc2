#include "game/GameMsgs.h"

#include <cmath>
#include <cstring>

namespace {

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void PutI32(uint8_t* p, int32_t v) {
  PutU32(p, static_cast<uint32_t>(v));
}
int32_t GetI32(const uint8_t* p) {
  return static_cast<int32_t>(GetU32(p));
}
void PutF32(uint8_t* p, float v) {
  uint32_t bits;
  static_assert(sizeof bits == sizeof v);
  std::memcpy(&bits, &v, sizeof bits);
  PutU32(p, bits);
}
float GetF32(const uint8_t* p) {
  const uint32_t bits = GetU32(p);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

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
  type = GetU32(p);
  return true;
}

void WriteProbe(const TProbeMsg& m, uint8_t out[ProbeMsgSize]) {
  std::memset(out, 0, ProbeMsgSize);
  PutU32(out, gmProbe);
  PatchProbe(m, out);
}

void PatchProbe(const TProbeMsg& m, void* data) {
  auto* p = static_cast<uint8_t*>(data);
  p[4] = m.Leg;
  PutF32(p + 8, m.BatY[0]);
  PutF32(p + 12, m.BatY[1]);
  PutU32(p + 16, m.TimeStamp);
  PutU32(p + 20, m.RoundTrip);
}

void WriteBatPos(const TBatPosMsg& m, uint8_t out[BatPosMsgSize]) {
  PutU32(out, gmBatPos);
  PutI32(out + 4, m.PlayerIndex);
  PutF32(out + 8, m.Pos);
}

void WriteNewBall(const TNewBallMsg& m, uint8_t out[NewBallMsgSize]) {
  std::memset(out, 0, NewBallMsgSize);
  PutU32(out, gmNewBall);
  out[4] = m.Origin;
  PutU16(out + 6, m.Serve);
  PutI32(out + 8, m.Latency);
  PutF32(out + 12, m.X0);
  PutF32(out + 16, m.Y0);
  PutF32(out + 20, m.VX);
  PutF32(out + 24, m.VY);
}

void WriteBallOut(const TBallOutMsg& m, uint8_t out[BallOutMsgSize]) {
  std::memset(out, 0, BallOutMsgSize);
  PutU32(out, gmBallOut);
  PutI32(out + 4, m.PlayerIndex);
  PutU16(out + 8, m.Serve);
}

bool ReadProbe(const void* data, size_t size, TProbeMsg& m) {
  const uint8_t* p = Bytes(data, size, ProbeMsgSize);
  if (!p) return false;
  TProbeMsg r;
  r.Leg = p[4];
  r.BatY[0] = GetF32(p + 8);
  r.BatY[1] = GetF32(p + 12);
  r.TimeStamp = GetU32(p + 16);
  r.RoundTrip = GetU32(p + 20);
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
  r.Serve = GetU16(p + 6);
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
  const uint8_t* p = Bytes(data, size, BallOutMsgSize);
  if (!p) return false;
  m.PlayerIndex = GetI32(p + 4);
  m.Serve = GetU16(p + 8);
  return true;
}
