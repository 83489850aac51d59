#pragma once

// What the import screen hands to the application: a profile read from a configuration, or an
// activation code of the subscription service.

#include <variant>

#include "app/core/parsing/activation_input.h"
#include "app/core/records/client_profile.h"

namespace lumitrove::app {

using ImportResult = std::variant<AwgClientProfile, Awg2ActivationImport>;

}  // namespace lumitrove::app
