// String and path helpers.
#include "platform/vcl/SysUtils.h"

// Stateless helpers that return new strings; both path functions cut just after the last '/', so
// directory plus name restores the input.
std::string IntToStr(long long value) {
  return std::to_string(value);
}

std::string UpperCase(const std::string& s) {
  std::string r = s;
  for (char& c : r) {
    // Independent of the locale; bytes of UTF-8 multibyte characters pass unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return r;
}

std::string ExtractFilePath(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  // "a/b.txt" gives "b.txt"; "a/b/" gives an empty name.
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}
