#pragma once
// A fake /proc in a temporary folder: process folders with fd links, exe links and stat files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string_view>

namespace oq::proc {

namespace fs = std::filesystem;

class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("oq-proc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path process(int pid) {
    const fs::path dir = root / std::to_string(pid);
    fs::create_directories(dir / "fd");
    return dir;
  }
  static void write(const fs::path& file, std::string_view text) { std::ofstream(file) << text; }

  fs::path root;
};

}  // namespace oq::proc
