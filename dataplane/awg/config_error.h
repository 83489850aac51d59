#pragma once

#include <cerrno>
#include <string_view>

#include "base/error.h"

namespace lumitrove::awg {

// A refused configuration value. The errno is what the configuration protocol answers with
// (EINVAL for a bad value or key, EPROTO for a line without "=").
inline base::Error ConfigError(std::string_view what, int err = EINVAL) {
  return base::Error::FromErrno(what, err);
}

}  // namespace lumitrove::awg
