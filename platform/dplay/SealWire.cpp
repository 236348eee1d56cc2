#include "platform/dplay/SealWire.h"

#include <algorithm>
#include <cstring>

namespace dplay::sealwire {
namespace {

void PutHeader(std::vector<uint8_t>& out, Kind kind) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(Magic >> (8 * i)));
  out.push_back(static_cast<uint8_t>(Version));
  out.push_back(static_cast<uint8_t>(Version >> 8));
  out.push_back(static_cast<uint8_t>(kind));
}

template <size_t N>
void Put(std::vector<uint8_t>& out, const std::array<uint8_t, N>& a) {
  out.insert(out.end(), a.begin(), a.end());
}

// Fixed-size fields one after another; the caller has checked the whole length.
class Reader {
 public:
  explicit Reader(const uint8_t* p) : p_(p) {}
  template <size_t N>
  std::array<uint8_t, N> Take() {
    std::array<uint8_t, N> a;
    std::memcpy(a.data(), p_, N);
    p_ += N;
    return a;
  }

 private:
  const uint8_t* p_;
};

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::vector<uint8_t> Encode(const Message& message) {
  std::vector<uint8_t> out;
  out.reserve(PasswordAnswerSize);
  if (const auto* m = std::get_if<Hello>(&message)) {
    PutHeader(out, Kind::Hello);
    Put(out, m->instance);
    Put(out, m->joiner);
    Put(out, m->joinerNonce);
  } else if (const auto* m = std::get_if<Answer>(&message)) {
    PutHeader(out, Kind::Answer);
    Put(out, m->joinerNonce);
    Put(out, m->host);
    Put(out, m->hostNonce);
    Put(out, m->confirm);
  } else if (const auto* m = std::get_if<Finish>(&message)) {
    PutHeader(out, Kind::Finish);
    Put(out, m->hostNonce);
    Put(out, m->confirm);
  } else if (const auto* m = std::get_if<PasswordHello>(&message)) {
    PutHeader(out, Kind::PasswordHello);
    Put(out, m->instance);
    Put(out, m->joiner);
    Put(out, m->joinerNonce);
    out.resize(PasswordHelloSize, 0);
  } else if (const auto* m = std::get_if<PasswordAnswer>(&message)) {
    PutHeader(out, Kind::PasswordAnswer);
    Put(out, m->joinerNonce);
    Put(out, m->host);
    Put(out, m->hostNonce);
    Put(out, m->confirm);
  } else if (const auto* m = std::get_if<PasswordFinish>(&message)) {
    PutHeader(out, Kind::PasswordFinish);
    Put(out, m->hostNonce);
    Put(out, m->confirm);
  }
  return out;
}

Header ReadHeader(const uint8_t* data, size_t size) {
  Header h;
  if (size < 4 || Le32(data) != Magic) {
    h.error = size < 4 ? ParseError::Short : ParseError::NotOurs;
    return h;
  }
  if (size < 6) {
    h.error = ParseError::Short;
    return h;
  }
  h.version = static_cast<uint16_t>(data[4] | (data[5] << 8));
  if (h.version != Version) {
    h.error = ParseError::OtherVersion;
    return h;
  }
  if (size < HeaderSize) {
    h.error = ParseError::Short;
    return h;
  }
  h.kind = data[6];
  return h;
}

Parsed Decode(const uint8_t* data, size_t size) {
  Parsed p;
  const Header h = ReadHeader(data, size);
  p.version = h.version;
  if (h.error != ParseError::None) {
    p.error = h.error;
    return p;
  }
  size_t want = 0;
  switch (static_cast<Kind>(h.kind)) {
    case Kind::Hello:
      want = HelloSize;
      break;
    case Kind::Answer:
      want = AnswerSize;
      break;
    case Kind::Finish:
      want = FinishSize;
      break;
    case Kind::PasswordHello:
      want = PasswordHelloSize;
      break;
    case Kind::PasswordAnswer:
      want = PasswordAnswerSize;
      break;
    case Kind::PasswordFinish:
      want = PasswordFinishSize;
      break;
    default:
      p.error = ParseError::UnknownKind;
      return p;
  }
  if (size != want) {
    p.error = ParseError::BadLength;
    return p;
  }
  Reader r(data + HeaderSize);
  switch (static_cast<Kind>(h.kind)) {
    case Kind::Hello: {
      Hello m;
      m.instance = r.Take<16>();
      m.joiner = r.Take<32>();
      m.joinerNonce = r.Take<16>();
      p.message = m;
      break;
    }
    case Kind::Answer: {
      Answer m;
      m.joinerNonce = r.Take<16>();
      m.host = r.Take<32>();
      m.hostNonce = r.Take<16>();
      m.confirm = r.Take<32>();
      p.message = m;
      break;
    }
    case Kind::Finish: {
      Finish m;
      m.hostNonce = r.Take<16>();
      m.confirm = r.Take<32>();
      p.message = m;
      break;
    }
    case Kind::PasswordHello: {
      PasswordHello m;
      m.instance = r.Take<16>();
      m.joiner = r.Take<32>();
      m.joinerNonce = r.Take<16>();
      // The padding is zeros: anything else is no message of ours.
      const auto pad = r.Take<PasswordHelloPadding>();
      if (std::any_of(pad.begin(), pad.end(), [](uint8_t b) { return b != 0; })) {
        p.error = ParseError::BadLength;
        return p;
      }
      p.message = m;
      break;
    }
    case Kind::PasswordAnswer: {
      PasswordAnswer m;
      m.joinerNonce = r.Take<16>();
      m.host = r.Take<32>();
      m.hostNonce = r.Take<16>();
      m.confirm = r.Take<64>();
      p.message = m;
      break;
    }
    default: {
      PasswordFinish m;
      m.hostNonce = r.Take<16>();
      m.confirm = r.Take<64>();
      p.message = m;
      break;
    }
  }
  return p;
}

void WriteSealedHeader(uint8_t* out, uint64_t counter) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(Magic >> (8 * i));
  out[4] = static_cast<uint8_t>(Version);
  out[5] = static_cast<uint8_t>(Version >> 8);
  out[6] = static_cast<uint8_t>(Kind::Sealed);
  for (size_t i = 0; i < CounterSize; ++i)
    out[HeaderSize + i] = static_cast<uint8_t>(counter >> (8 * i));
}

SealedHeader ReadSealedHeader(const uint8_t* data, size_t size) {
  SealedHeader s;
  const Header h = ReadHeader(data, size);
  s.version = h.version;
  if (h.error != ParseError::None) {
    s.error = h.error;
    return s;
  }
  if (h.kind != static_cast<uint8_t>(Kind::Sealed)) {
    s.error = ParseError::UnknownKind;
    return s;
  }
  if (size < SealedHeaderSize + TagSize) {
    s.error = ParseError::BadLength;
    return s;
  }
  for (size_t i = 0; i < CounterSize; ++i)
    s.counter |= static_cast<uint64_t>(data[HeaderSize + i]) << (8 * i);
  return s;
}

}  // namespace dplay::sealwire
