#pragma once

// Every text the per-user broker and its root worker show the user, in one place, so that
// wording is reviewed and kept consistent across channels.

namespace lumitrove::broker::messages {

// Requests and their arguments.
inline constexpr char kInvalidConnectionArgs[] = "Недопустимые параметры подключения";

}  // namespace lumitrove::broker::messages
