/*
 * Checks the Win32 calls for the last error, the version, names and message texts, above all what
 * they leave behind on failure. Markers go into buffers and fields before a failing call, so a
 * stray write or a missing clear shows. The computer and user names share one parameterised test,
 * fed by a table that holds each function and the points where their contracts differ.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win32/Win32.h"

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_INVALID_HANDLE);
  // Starts nonzero, so the zero expected below must come from the new thread's own GetLastError.
  DWORD seen = 1;
  std::thread([&] { seen = GetLastError(); }).join();
  EXPECT_EQ(seen, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Version, NtPlatformAndSizeCheck) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = 148;
  ASSERT_EQ(GetVersionExA(&info), TRUE);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.szCSDVersion[0], '\0');

  OSVERSIONINFOA small{};
  small.dwOSVersionInfoSize = 147;
  // A marker: the call refuses a size one below the 148 accepted above and must leave this field
  // alone.
  small.dwPlatformId = 77;
  EXPECT_EQ(GetVersionExA(&small), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small.dwPlatformId, 77u);
}

namespace {

std::string HostLabel() {
  char host[256] = {};
  // The last byte stays zero, because gethostname need not terminate a name it cuts.
  gethostname(host, sizeof(host) - 1);
  std::string s = host;
  // "box.lan" gives "box"; without a dot, find returns npos and substr keeps the whole name.
  return s.substr(0, s.find('.'));
}

struct NameCall {
  const char* what;
  BOOL (*call)(LPSTR, DWORD*);
  DWORD overflowError;
  bool sizeWithZero;  // what a successful call reports
};

class Names : public ::testing::TestWithParam<NameCall> {};

}  // namespace

TEST_P(Names, Win32SizeContract) {
  const NameCall c = GetParam();
  char big[512];
  DWORD size = sizeof(big);
  ASSERT_EQ(c.call(big, &size), TRUE);
  const std::string name = big;
  ASSERT_FALSE(name.empty());
  const auto len = static_cast<DWORD>(name.size());
  EXPECT_EQ(size, c.sizeWithZero ? len + 1 : len);
  if (std::string(c.what) == "computer") {
    EXPECT_EQ(name, HostLabel());
  }

  // The name fits but its zero does not: fails, says what is needed, writes nothing.
  std::string buf(len + 1, '#');
  // For the name "box" len is 3: a size of 3 must fail and come back as 4, with all four '#'
  // untouched.
  size = len;
  EXPECT_EQ(c.call(buf.data(), &size), FALSE);
  EXPECT_EQ(GetLastError(), c.overflowError);
  EXPECT_EQ(size, len + 1);
  EXPECT_EQ(buf, std::string(len + 1, '#'));

  // Asking with no buffer and size zero is how a caller learns the length to allocate.
  size = 0;
  EXPECT_EQ(c.call(nullptr, &size), FALSE);
  EXPECT_EQ(size, len + 1);

  // Exactly enough.
  size = len + 1;
  ASSERT_EQ(c.call(buf.data(), &size), TRUE);
  EXPECT_STREQ(buf.c_str(), name.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    All, Names,
    ::testing::Values(NameCall{"computer", GetComputerNameA, ERROR_BUFFER_OVERFLOW, false},
                      NameCall{"user", GetUserNameA, ERROR_INSUFFICIENT_BUFFER, true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(FormatMessage, SystemTextsOrNothing) {
  char buf[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr,
                           ENOENT, 0, buf, sizeof(buf), nullptr);
  EXPECT_EQ(n, std::strlen(buf));
  EXPECT_STREQ(buf, std::strerror(ENOENT));

  // An HRESULT (a DirectPlay code) and an unused number have no text: 0 and an empty string.
  for (DWORD code : {0x88770168u, 0x80004005u, 3999u}) {
    // Old contents show that a failed call really empties the buffer.
    std::strcpy(buf, "stale");
    EXPECT_EQ(
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, buf, sizeof(buf), nullptr), 0u)
        << code;
    EXPECT_STREQ(buf, "") << code;
  }

  // A text that does not fit is not cut: nothing.
  char small[4];
  EXPECT_EQ(
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ENOENT, 0, small, sizeof(small), nullptr),
      0u);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}
