// The general exception class and the string helpers of the run-time library.
#ifndef PLATFORM_VCL_SYSUTILS_H
#define PLATFORM_VCL_SYSUTILS_H

#include <cstdio>
#include <exception>
#include <string>

// The general exception class: a message and nothing else.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public Exception {
 public:
  using Exception::Exception;
};

// printf formats, as the system's texts are written ("Tybo [%d:%d]").
template <class... Args>
std::string Format(const char* fmt, Args... args) {
  int n = std::snprintf(nullptr, 0, fmt, args...);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, fmt, args...);
  return s;
}
inline std::string Format(const char* fmt) {
  return fmt;
}

std::string IntToStr(long long value);
std::string UpperCase(const std::string& s);  // ASCII letters only
// Path helpers: the directory part keeps its trailing separator.
std::string ExtractFilePath(const std::string& fileName);
std::string ExtractFileName(const std::string& fileName);

// Frees an object and clears the reference (objects derived from TObject).
template <class T>
void FreeAndNil(T*& ref) {
  T* p = ref;
  ref = nullptr;
  if (p) p->Free();
}

#endif
