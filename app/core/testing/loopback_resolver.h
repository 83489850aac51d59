#pragma once

// Resolves one host name to 127.0.0.1 for every GIO client of this process, so a test can reach
// a local server under the name its certificate carries (no other name resolves meanwhile).

#include <string>

typedef struct _GResolver GResolver;

namespace lumitrove::app::testing {

class ScopedLoopbackResolver {
 public:
  explicit ScopedLoopbackResolver(const std::string& host);
  ~ScopedLoopbackResolver();
  ScopedLoopbackResolver(const ScopedLoopbackResolver&) = delete;
  ScopedLoopbackResolver& operator=(const ScopedLoopbackResolver&) = delete;

 private:
  GResolver* previous_;
};

}  // namespace lumitrove::app::testing
