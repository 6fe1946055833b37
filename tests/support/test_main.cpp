// GoogleTest entry for every test program: each test runs in a fresh temporary
// working directory, so files the engine writes there (log.txt, the memory
// marker files, saved values) never meet another test's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

class temp_dir_listener : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    std::string templ = (std::filesystem::temp_directory_path() / "solvane-test-XXXXXX").string();
    char* made = mkdtemp(templ.data());
    if (made == nullptr) std::abort();
    dir_ = made;
    if (chdir(made) != 0) std::abort();
  }
  void OnTestEnd(const testing::TestInfo& info) override {
    if (chdir(std::filesystem::temp_directory_path().c_str()) != 0) std::abort();
    // Keep the directory of a failed test so its log can be read.
    if (info.result() != nullptr && !info.result()->Failed() &&
        std::getenv("SOLVANE_KEEP_TEST_DIRS") == nullptr) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    } else {
      std::fprintf(stderr, "test directory kept: %s\n", dir_.c_str());
    }
  }

 private:
  std::string dir_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new temp_dir_listener);
  return RUN_ALL_TESTS();
}
