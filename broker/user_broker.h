#pragma once

namespace lumitrove::broker {

// The per-user broker on standard input and output; returns the process's exit code.
int RunUserBroker();

}  // namespace lumitrove::broker
