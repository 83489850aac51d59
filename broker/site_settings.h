#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "broker/args.h"
#include "broker/secure_store.h"
#include "rpc/json.h"

namespace lumitrove::broker {

// The helper's status as an object, and whether the helper answered.
using StatusQuery = std::function<std::pair<rpc::RawJson, bool>(const base::Context& ctx)>;

// A copy of the stored site settings; site_routing_storage while the state is unreadable, or
// when ctx ends before the state has been opened.
base::Result<SiteSettings> Sites(const base::Context& ctx, SecureStore& store);

// The getSettings reply.
base::Result<rpc::RawJson> SiteMap(const base::Context& ctx, SecureStore& store,
                                   const StatusQuery& status);

// Applies stored settings to the tunnel that is up, given the helper's status; says whether a
// reconnect with them has begun.
using ApplySites =
    std::function<bool(const rpc::RawJson& helper_status, const SiteSettings& sites)>;

// Validates, normalises and stores the settings, and while the tunnel is up has them applied
// to it; the saveSettings reply.
base::Result<rpc::RawJson> SaveSites(const base::Context& ctx, SecureStore& store,
                                     const StatusQuery& status, const ApplySites& apply,
                                     std::string_view raw_args);

struct DomainForms {
  std::string ascii;
  std::string display;
};

// A domain or web link typed by the user, as its ASCII and display forms. The error texts are
// internal; callers answer with their own records.
base::Result<DomainForms> NormalizeDomainInput(std::string_view input);

}  // namespace lumitrove::broker
