#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lumitrove::broker::testing {

// A fresh directory under /tmp, unique per process, removed with everything in it.
class TestDir {
 public:
  TestDir() {
    std::string tmpl = "/tmp/lumitrove-broker-" + std::to_string(::getpid()) + "-XXXXXX";
    const char* made = ::mkdtemp(tmpl.data());
    if (made != nullptr) path_ = made;
  }
  ~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace lumitrove::broker::testing
