#pragma once
// A table of result codes and their texts, as a module's message table holds them, checked
// whole at compile time: a short initialiser list would leave empty rows, a pasted row a code
// twice.
#include <array>
#include <cstddef>

#include "platform/win32/Types.h"

struct ResultText {
  HRESULT code;
  const char* text;
};

template <std::size_t N>
constexpr bool ResultTableComplete(const std::array<ResultText, N>& table) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i].text == nullptr) return false;
    for (std::size_t j = i + 1; j < N; ++j)
      if (table[i].code == table[j].code) return false;
  }
  return true;
}

// The code's text, or nullptr when the table has none.
template <std::size_t N>
constexpr const char* FindResultText(const std::array<ResultText, N>& table, HRESULT code) {
  for (const ResultText& r : table)
    if (r.code == code) return r.text;
  return nullptr;
}
