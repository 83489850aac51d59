#pragma once

// The part of a stored device session that the subscription's presentations read.

#include <optional>

#include "app/core/subscription/awg2_session.h"
#include "app/design/subscription_presentation.h"

namespace lumitrove::app {

inline std::optional<SubscriptionSessionView> SessionViewOf(
    const std::optional<Awg2DeviceSession>& session) {
  if (!session) return std::nullopt;
  SubscriptionSessionView view{.status = session->status, .expires_at = std::nullopt};
  if (session->expires_at) view.expires_at = *session->expires_at;
  return view;
}

}  // namespace lumitrove::app
