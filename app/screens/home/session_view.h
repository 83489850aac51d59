#pragma once

// The part of a stored device session that the subscription's presentations read.

#include <optional>

#include "app/core/awg2_session.h"
#include "app/design/subscription_presentation.h"

namespace lumitrove::app {

inline std::optional<SubscriptionSessionView> SessionViewOf(
    const std::optional<Awg2DeviceSession>& session) {
  if (!session) return std::nullopt;
  SubscriptionSessionView view{.status = session->status, .expiresAt = std::nullopt};
  if (session->expiresAt) view.expiresAt = *session->expiresAt;
  return view;
}

}  // namespace lumitrove::app
