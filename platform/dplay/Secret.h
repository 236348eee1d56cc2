// Secret bytes that do not outlive their use: wiped when they go and when they are moved from,
// so a key or a password leaves no copy behind in memory that is freed or reused.
// Short-lived secrets (keys being derived, a scalar for one exchange) live inline in Secret<N>;
// a password, which lasts as long as the session, lives in SecretText's memory from
// sodium_malloc (guard pages around it, kept out of swap where the system allows).
#ifndef PLATFORM_DPLAY_SECRET_H
#define PLATFORM_DPLAY_SECRET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dplay::seal {

// sodium_memzero, for the templates below.
void Wipe(void* p, size_t n);
// In constant time.
bool SameBytes(const void* a, const void* b, size_t n);

template <size_t N>
class Secret {
 public:
  Secret() = default;
  Secret(const Secret& o) = default;
  Secret& operator=(const Secret& o) = default;
  Secret(Secret&& o) noexcept : bytes_(o.bytes_) { o.Clear(); }
  Secret& operator=(Secret&& o) noexcept {
    if (this != &o) {
      bytes_ = o.bytes_;
      o.Clear();
    }
    return *this;
  }
  ~Secret() { Clear(); }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  static constexpr size_t size() { return N; }
  void Clear() { Wipe(bytes_.data(), N); }
  bool operator==(const Secret& o) const { return SameBytes(bytes_.data(), o.bytes_.data(), N); }

 private:
  std::array<uint8_t, N> bytes_{};
};

// Text such as a password, in memory of its own that is wiped and freed with it. Empty when
// made from an empty text, or when that memory could not be had (Failed()).
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text);
  SecretText(const SecretText& o) : SecretText(o.view()) {}
  SecretText& operator=(const SecretText& o);
  SecretText(SecretText&& o) noexcept;
  SecretText& operator=(SecretText&& o) noexcept;
  ~SecretText();

  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_), size_}; }
  const uint8_t* data() const { return bytes_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // A non-empty text was asked for and no memory could hold it.
  bool Failed() const { return failed_; }

 private:
  void Free();
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  bool failed_ = false;
};

}  // namespace dplay::seal

#endif
