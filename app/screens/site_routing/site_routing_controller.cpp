/*
 * Keeps the user's pending site exceptions beside the last settings the broker confirmed, and
 * compares the two to decide whether there is anything to save. Load, Save and AddDomain are
 * coroutines that reach the broker through the gateway. Each raises its own flag before it waits,
 * and the guards at the top of the methods turn other operations and edits away while a flag is
 * up. Editing also needs one successful load of supported settings. Exceptions end here as texts
 * for the screen, and an operation that resumes after Dispose drops its result.
 */
#include "app/screens/site_routing/site_routing_controller.h"

#include <algorithm>
#include <exception>

#include "app/core/parsing/unicode_text.h"
#include "app/core/records/app_errors.h"

namespace lumitrove::app {
namespace {

// Chooses the fallback text in OperationMessage; the busy and unsupported texts are the same for
// both.
enum class Operation { kLoad, kSave };

// The code the screen's texts are chosen by: a site-routing failure's own, else none.
std::string FailureCode(const std::exception& e) {
  if (const auto* failure = dynamic_cast<const SiteRoutingException*>(&e)) return failure->code();
  return "";
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Codes are matched by a part of them, so a prefixed code containing "busy" counts as well. A code
// such as "site_routing_storage" matches neither part and gets the text of the operation that
// failed.
std::string OperationMessage(const std::string& code, Operation operation) {
  if (Contains(code, "busy")) {
    return "Дождитесь завершения подключения или проверки пинга и повторите.";
  }
  if (Contains(code, "unsupported")) return "Исключения сайтов недоступны в этой сборке.";
  if (operation == Operation::kSave) {
    return "Не удалось подтвердить сохранение. Ваш список остался на экране — повторите попытку.";
  }
  return "Не удалось загрузить настройки сайтов. Повторите попытку.";
}

std::string InputMessage(const std::exception& e) {
  const std::string code = FailureCode(e);
  if (code == "unsupported") return "Исключения сайтов недоступны в этой сборке.";
  // A reply that can't be read as a canonical domain arrives as a FormatError and gets the same
  // text as a refusal such as "site_routing_domain_invalid".
  if (Contains(code, "invalid") || dynamic_cast<const FormatError*>(&e)) {
    return "Введите домен или ссылку http/https без логина и пароля. IP-адреса и маски не "
           "поддерживаются.";
  }
  return "Не удалось проверить домен. Повторите попытку.";
}

}  // namespace

std::shared_ptr<SiteRoutingController> SiteRoutingController::Create(
    ui::BinaryMessenger& messenger) {
  return std::shared_ptr<SiteRoutingController>(new SiteRoutingController(messenger));
}

// False until a load has succeeded, because there would be no confirmed settings to compare edits
// with.
bool SiteRoutingController::editable() const {
  return !disposed_ && settings_ && settings_->is_supported && !is_loading_ && !is_saving_ &&
         !is_adding_;
}

bool SiteRoutingController::selected(const std::string& ascii) const {
  return std::find(selected_.begin(), selected_.end(), ascii) != selected_.end();
}

bool SiteRoutingController::IsDirty() const {
  if (!settings_) return false;
  if (enabled_ != settings_->enabled ||
      bypass_russian_domains_ != settings_->bypass_russian_domains) {
    return true;
  }
  // Both sides are sets, so removing a domain and adding it again leaves the values clean although
  // its place in selected_ has changed.
  return SelectedDomains() != settings_->excluded_domains;
}

std::vector<SiteRoutingDomain> SiteRoutingController::domains() const {
  std::vector<SiteRoutingDomain> list;
  // Names kept from AddDomain come first; domains that came only from the broker get their display
  // form worked out from the ASCII one.
  for (const std::string& ascii : SelectedDomains()) {
    auto display = display_names_.find(ascii);
    list.push_back(
        {ascii, display != display_names_.end() ? display->second : DisplayFormOf(ascii)});
  }
  return list;
}

void SiteRoutingController::Accept(const SiteRoutingSettings& settings) {
  enabled_ = settings.enabled;
  bypass_russian_domains_ = settings.bypass_russian_domains;
  selected_.assign(settings.excluded_domains.begin(), settings.excluded_domains.end());
  // Runs after selected_ is replaced, because selected() must judge by the new list. Domains that
  // stay listed keep the display form they were added with.
  std::erase_if(display_names_, [this](const auto& entry) { return !selected(entry.first); });
}

void SiteRoutingController::Notify() {
  if (!disposed_) NotifyListeners();
}

ui::Future<void> SiteRoutingController::Load() {
  // Holds the controller in the coroutine's frame, so it survives the wait even if the screen lets
  // go of it. This works only for an object owned by a shared_ptr, which Create ensures.
  const std::shared_ptr<SiteRoutingController> self = shared_from_this();
  if (disposed_ || is_loading_ || is_saving_ || is_adding_) co_return;
  // Edits the user made survive a reload; clean values follow what the broker has now.
  const bool was_dirty = IsDirty();
  is_loading_ = true;
  message_.reset();
  Notify();
  std::optional<std::string> failure;
  try {
    SiteRoutingSettings loaded = co_await gateway_.GetSettings();
    if (disposed_) {
      is_loading_ = false;
      co_return;
    }
    settings_ = loaded;
    // Even when the edits are kept, they are now compared with the new settings, so they become
    // clean if the broker already has the same values.
    if (!was_dirty) Accept(loaded);
  } catch (const std::exception& e) {
    failure = OperationMessage(FailureCode(e), Operation::kLoad);
  }
  if (failure) message_ = failure;
  is_loading_ = false;
  Notify();
}

// g++ 12 at -O3 loses track of whether the optional result stored in this coroutine's frame is
// engaged, and warns that moving it reads an uninitialised payload (-Wmaybe-uninitialized).
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
ui::Future<std::optional<SiteRoutingSaveResult>> SiteRoutingController::Save() {
  const std::shared_ptr<SiteRoutingController> self = shared_from_this();
  if (!CanSave()) co_return std::nullopt;
  is_saving_ = true;
  message_.reset();
  Notify();
  std::string failure_code;
  try {
    ui::Future<SiteRoutingSaveResult> saving =
        gateway_.SaveSettings(bypass_russian_domains_, enabled_, SelectedDomains());
    SiteRoutingSaveResult result = co_await std::move(saving);
    if (disposed_) {
      is_saving_ = false;
      co_return std::nullopt;
    }
    // Thrown inside the try so that the handler below reports it like any other failure, before
    // settings_ is touched.
    if (!result.settings.is_supported) throw SiteRoutingException("unsupported");
    settings_ = result.settings;
    // The pending values become what the broker stored, which may differ from what was sent.
    Accept(result.settings);
    is_saving_ = false;
    Notify();
    co_return result;
  } catch (const std::exception& e) {
    failure_code = FailureCode(e);
  }
  // The pending values stay, still dirty against the unchanged settings, so the user can retry.
  message_ = OperationMessage(failure_code, Operation::kSave);
  is_saving_ = false;
  Notify();
  co_return std::nullopt;
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

ui::Future<bool> SiteRoutingController::AddDomain(std::string text) {
  const std::shared_ptr<SiteRoutingController> self = shared_from_this();
  if (!editable() || !enabled_) co_return false;
  if (IsBlank(text)) {
    input_error_ = "Введите домен или ссылку на сайт.";
    Notify();
    co_return false;
  }
  // Checked before the broker is asked, so with a full list even a domain already in it gets this
  // message.
  if (selected_.size() >= kMaxSiteRoutingDomains) {
    input_error_ = "Можно добавить не более 256 доменов.";
    Notify();
    co_return false;
  }
  is_adding_ = true;
  input_error_.reset();
  Notify();
  std::string failure;
  try {
    const SiteRoutingDomain domain = co_await gateway_.NormalizeDomain(std::move(text));
    is_adding_ = false;
    if (disposed_) co_return false;
    // Compared only after normalising, since different inputs can stand for one domain. The list
    // can't have changed during the wait, because is_adding_ blocked every edit.
    if (selected(domain.ascii)) {
      input_error_ = "Этот домен уже есть в списке.";
      Notify();
      co_return false;
    }
    selected_.push_back(domain.ascii);
    display_names_[domain.ascii] = domain.display;
    message_.reset();
    Notify();
    co_return true;
  } catch (const std::exception& e) {
    failure = InputMessage(e);
  }
  input_error_ = failure;
  is_adding_ = false;
  Notify();
  co_return false;
}

void SiteRoutingController::RemoveDomain(const std::string& ascii) {
  if (!editable() || !enabled_) return;
  std::erase(selected_, ascii);
  display_names_.erase(ascii);
  message_.reset();
  Notify();
}

void SiteRoutingController::ClearDomains() {
  if (!editable() || !enabled_) return;
  selected_.clear();
  display_names_.clear();
  message_.reset();
  Notify();
}

void SiteRoutingController::SetEnabled(bool value) {
  // Unlike the other edits this one doesn't require enabled_, or exceptions could never be
  // switched back on.
  if (!editable()) return;
  enabled_ = value;
  message_.reset();
  Notify();
}

void SiteRoutingController::SetBypassRussianDomains(bool value) {
  if (!editable() || !enabled_) return;
  bypass_russian_domains_ = value;
  message_.reset();
  Notify();
}

void SiteRoutingController::ClearInputError() {
  if (disposed_ || !input_error_) return;
  input_error_.reset();
  Notify();
}

void SiteRoutingController::Dispose() {
  // A running operation isn't cancelled. It sees this flag when it resumes, and lowers its own
  // busy flag then.
  disposed_ = true;
  ReleaseListeners();
}

}  // namespace lumitrove::app
