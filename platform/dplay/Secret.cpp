/*
 * Wipes and compares secret bytes through libsodium, and gives each SecretText a block of its own.
 * Copies allocate afresh, moves hand the pointer over, and Free releases the block on destruction
 * or reassignment.
 */
#include "platform/dplay/Secret.h"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace dplay::seal {

void Wipe(void* p, size_t n) {
  sodium_memzero(p, n);
}

bool SameBytes(const void* a, const void* b, size_t n) {
  return sodium_memcmp(a, b, n) == 0;
}

SecretText::SecretText(std::string_view text) {
  if (text.empty()) return;
  // sodium_malloc needs libsodium started; without it the text cannot be kept safely at all.
  if (sodium_init() < 0 || !(bytes_ = static_cast<uint8_t*>(sodium_malloc(text.size())))) {
    failed_ = true;
    return;
  }
  std::memcpy(bytes_, text.data(), text.size());
  size_ = text.size();
}

SecretText& SecretText::operator=(const SecretText& o) {
  // The copy is made before the old block goes; if its allocation fails, this text ends up empty
  // with failed_ set.
  if (this != &o) *this = SecretText(o);
  return *this;
}

SecretText::SecretText(SecretText&& o) noexcept
    : bytes_(std::exchange(o.bytes_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      failed_(std::exchange(o.failed_, false)) {}

SecretText& SecretText::operator=(SecretText&& o) noexcept {
  if (this != &o) {
    // Must precede the next line, which overwrites the only pointer to the old block.
    Free();
    bytes_ = std::exchange(o.bytes_, nullptr);
    size_ = std::exchange(o.size_, 0);
    failed_ = std::exchange(o.failed_, false);
  }
  return *this;
}

SecretText::~SecretText() {
  Free();
}

void SecretText::Free() {
  if (bytes_) sodium_free(bytes_);  // wipes it first
  bytes_ = nullptr;
  size_ = 0;
}

}  // namespace dplay::seal
