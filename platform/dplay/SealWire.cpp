/*
 * Turns handshake messages into datagrams and back, and writes and reads the clear header of a
 * sealed one. Encode and DecodeAs share one field list, Fields, so the two directions cannot
 * disagree on order, while Layout gives each message its kind and exact length. Decode and
 * ReadSealedHeader both start with ReadHeader and pass on its version even when it reports an
 * error. No state is kept between calls.
 */
#include "platform/dplay/SealWire.h"

#include <cstring>
#include <tuple>
#include <type_traits>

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

// Each message's kind and size, and its fields in the order they go on the wire (the password
// exchange's messages are laid out as the plain one's, with longer tags).
template <class M>
struct Layout;
template <>
struct Layout<Hello> {
  static constexpr Kind kind = Kind::Hello;
  static constexpr size_t size = HelloSize;
};
template <>
struct Layout<Answer> {
  static constexpr Kind kind = Kind::Answer;
  static constexpr size_t size = AnswerSize;
};
template <>
struct Layout<Finish> {
  static constexpr Kind kind = Kind::Finish;
  static constexpr size_t size = FinishSize;
};
template <>
struct Layout<PasswordHello> {
  static constexpr Kind kind = Kind::PasswordHello;
  static constexpr size_t size = PasswordHelloSize;
};
template <>
struct Layout<PasswordAnswer> {
  static constexpr Kind kind = Kind::PasswordAnswer;
  static constexpr size_t size = PasswordAnswerSize;
};
template <>
struct Layout<PasswordFinish> {
  static constexpr Kind kind = Kind::PasswordFinish;
  static constexpr size_t size = PasswordFinishSize;
};

template <class M, class F>
void Fields(M& m, F&& f) {
  // Chosen by member name, so a message type with the same names needs no branch of its own. The
  // order of tests matters: a hello has joinerNonce too and would be taken for an answer if that
  // were tested first.
  if constexpr (requires { m.instance; }) {  // a hello
    f(m.instance);
    f(m.joiner);
    f(m.joinerNonce);
  } else if constexpr (requires { m.joinerNonce; }) {  // an answer
    f(m.joinerNonce);
    f(m.host);
    f(m.hostNonce);
    f(m.confirm);
  } else {  // a finish
    f(m.hostNonce);
    f(m.confirm);
  }
}

// The message of this kind, when it is one of ours (false otherwise); never reads past `size`.
template <size_t I = 0>
bool DecodeAs(uint8_t kind, const uint8_t* data, size_t size, Parsed& p) {
  if constexpr (I == std::variant_size_v<Message>) {
    return false;
  } else {
    using M = std::variant_alternative_t<I, Message>;
    // Tries the variant's alternatives in turn: kind 0x22 fails Hello at I = 0 and matches Answer
    // at I = 1.
    if (kind != static_cast<uint8_t>(Layout<M>::kind)) return DecodeAs<I + 1>(kind, data, size, p);
    // Reader checks no bounds, so this exact match is what keeps its copies inside the datagram.
    if (size != Layout<M>::size) {
      p.error = ParseError::BadLength;
      // True means the kind was recognised, not that the message is good; false would make Decode
      // replace BadLength with UnknownKind.
      return true;
    }
    Reader r(data + HeaderSize);
    M m;
    // Each field's array type decides how many bytes are taken; decay strips the reference, which
    // tuple_size does not accept.
    Fields(m, [&](auto& field) {
      field = r.Take<std::tuple_size_v<std::decay_t<decltype(field)>>>();
    });
    p.message = m;
    return true;
  }
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::vector<uint8_t> Encode(const Message& message) {
  std::vector<uint8_t> out;
  // The largest of the six messages, 135 bytes, so the buffer never regrows.
  out.reserve(PasswordAnswerSize);
  std::visit(
      [&](auto m) {
        PutHeader(out, Layout<decltype(m)>::kind);
        Fields(m, [&](const auto& field) { Put(out, field); });
      },
      message);
  return out;
}

Header ReadHeader(const uint8_t* data, size_t size) {
  Header h;
  // The size test comes first, so Le32 never reads beyond a shorter datagram.
  if (size < 4 || Le32(data) != Magic) {
    h.error = size < 4 ? ParseError::Short : ParseError::NotOurs;
    return h;
  }
  if (size < 6) {
    h.error = ParseError::Short;
    return h;
  }
  h.version = static_cast<uint16_t>(data[4] | (data[5] << 8));
  // Tested before the full header size: six bytes carrying version 2 give OtherVersion, not Short,
  // with h.version already set for the caller.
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
  if (!DecodeAs(h.kind, data, size, p)) p.error = ParseError::UnknownKind;
  return p;
}

// The caller provides at least SealedHeaderSize (15) bytes at `out`. Counter 0x0102 puts 02 at
// offset 7, 01 at offset 8 and zeros after.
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
  // An empty payload passes: the least accepted is 15 + 16 = 31 bytes.
  if (size < SealedHeaderSize + TagSize) {
    s.error = ParseError::BadLength;
    return s;
  }
  for (size_t i = 0; i < CounterSize; ++i)
    s.counter |= static_cast<uint64_t>(data[HeaderSize + i]) << (8 * i);
  return s;
}

}  // namespace dplay::sealwire
