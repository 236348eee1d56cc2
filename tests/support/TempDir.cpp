#include "tests/support/TempDir.h"

#include <cstdlib>
#include <system_error>
#include <vector>

TempDir::TempDir(const std::string& prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  const std::string pattern =
      ((ec ? std::filesystem::path("/tmp") : base) / prefix).string() + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data())) FPath = name.data();
}

TempDir::~TempDir() {
  if (FPath.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}
