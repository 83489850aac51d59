#pragma once

// The pending values of the site-exceptions screen: what the user has switched and listed since
// the broker last confirmed the settings, and the one operation (load, save or a domain check)
// that may run at a time. Listeners hear of every change.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/gateways/site_routing_gateway.h"
#include "app/core/gateways/site_routing_settings.h"
#include "app/core/records/change_notifier.h"
#include "ui/async/future.h"

namespace lumitrove::app {

class SiteRoutingController : public ChangeNotifier,
                              public std::enable_shared_from_this<SiteRoutingController> {
 public:
  // Operations keep the controller alive until they end; dispose() ends its effect.
  static std::shared_ptr<SiteRoutingController> Create(ui::BinaryMessenger& messenger);

  ui::Future<void> Load();
  // The result the broker confirmed, or nothing when there was nothing to save, the save failed
  // (see message()) or the controller was disposed meanwhile.
  ui::Future<std::optional<SiteRoutingSaveResult>> Save();
  // Whether the domain was added; a refusal is in InputError().
  ui::Future<bool> AddDomain(std::string text);
  void RemoveDomain(const std::string& ascii);
  void ClearDomains();
  void SetEnabled(bool value);
  void SetBypassRussianDomains(bool value);
  void ClearInputError();
  void Dispose();

  // The last settings the broker confirmed; nothing before the first successful load.
  const std::optional<SiteRoutingSettings>& settings() const { return settings_; }
  bool enabled() const { return enabled_; }
  bool BypassRussianDomains() const { return bypass_russian_domains_; }
  bool IsLoading() const { return is_loading_; }
  bool IsSaving() const { return is_saving_; }
  bool IsAdding() const { return is_adding_; }
  const std::optional<std::string>& message() const { return message_; }
  const std::optional<std::string>& InputError() const { return input_error_; }

  // The pending domains in ascending order, each with its display form.
  std::vector<SiteRoutingDomain> domains() const;
  std::set<std::string> SelectedDomains() const { return {selected_.begin(), selected_.end()}; }
  bool IsDirty() const;
  bool CanSave() const { return editable() && IsDirty(); }

 private:
  explicit SiteRoutingController(ui::BinaryMessenger& messenger) : gateway_(messenger) {}

  bool editable() const;
  bool selected(const std::string& ascii) const;
  // Takes confirmed settings as the pending values.
  void Accept(const SiteRoutingSettings& settings);
  void Notify();

  NativeSiteRoutingGateway gateway_;
  std::optional<SiteRoutingSettings> settings_;
  bool enabled_ = false;
  bool bypass_russian_domains_ = true;
  std::vector<std::string> selected_;  // in the order they were added
  std::map<std::string, std::string> display_names_;
  bool is_loading_ = false;
  bool is_saving_ = false;
  bool is_adding_ = false;
  bool disposed_ = false;
  std::optional<std::string> message_;
  std::optional<std::string> input_error_;
};

}  // namespace lumitrove::app
