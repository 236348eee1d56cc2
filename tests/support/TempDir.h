// A folder of a test's own under the temporary directory.
#ifndef TESTS_SUPPORT_TEMPDIR_H
#define TESTS_SUPPORT_TEMPDIR_H

#include <filesystem>
#include <string>

// A fresh folder with a unique name (so that runs side by side never meet), removed with all it
// holds when this goes, also when the test fails.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zb-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when no folder could be made.
  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(const std::string& name) const { return FPath / name; }

 private:
  std::filesystem::path FPath;
};

#endif
