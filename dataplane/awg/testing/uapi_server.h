#pragma once

// Serves the device's configuration text on a Unix socket in the standard framing, so the
// standard `wg` tool can show and set a device run by the tools.

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "dataplane/awg/device.h"

namespace lumitrove::awg::testing {

// Creates the listening socket at path (replacing a stale one), mode 0600.
base::Result<base::UniqueFd> ListenUapi(const std::string& path);

// Accepts and answers connections one at a time until ctx ends.
void ServeUapi(const base::Context& ctx, int listen_fd, Device& device);

// Answers every request of one connection: "set=1" lines up to an empty line, or "get=1"
// followed by an empty line. Returns when the peer closes or sends something unknown.
void ServeUapiConnection(const base::Context& ctx, int fd, Device& device);

}  // namespace lumitrove::awg::testing
