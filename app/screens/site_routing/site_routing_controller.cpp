#include "app/screens/site_routing/site_routing_controller.h"

#include <algorithm>
#include <exception>

#include "app/core/app_errors.h"
#include "app/core/unicode_text.h"

namespace lumitrove::app {
namespace {

enum class Operation { kLoad, kSave };

// The code the screen's texts are chosen by: a site-routing failure's own, else none.
std::string FailureCode(const std::exception& e) {
  if (const auto* failure = dynamic_cast<const SiteRoutingException*>(&e)) return failure->code();
  return "";
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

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

std::string inputMessage(const std::exception& e) {
  const std::string code = FailureCode(e);
  if (code == "unsupported") return "Исключения сайтов недоступны в этой сборке.";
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

bool SiteRoutingController::editable() const {
  return !disposed_ && settings_ && settings_->isSupported && !isLoading_ && !isSaving_ &&
         !isAdding_;
}

bool SiteRoutingController::selected(const std::string& ascii) const {
  return std::find(selected_.begin(), selected_.end(), ascii) != selected_.end();
}

bool SiteRoutingController::isDirty() const {
  if (!settings_) return false;
  if (enabled_ != settings_->enabled || bypassRussianDomains_ != settings_->bypassRussianDomains) {
    return true;
  }
  return selectedDomains() != settings_->excludedDomains;
}

std::vector<SiteRoutingDomain> SiteRoutingController::domains() const {
  std::vector<SiteRoutingDomain> list;
  for (const std::string& ascii : selectedDomains()) {
    auto display = displayNames_.find(ascii);
    list.push_back({ascii, display != displayNames_.end() ? display->second : ascii});
  }
  return list;
}

void SiteRoutingController::Accept(const SiteRoutingSettings& settings) {
  enabled_ = settings.enabled;
  bypassRussianDomains_ = settings.bypassRussianDomains;
  selected_.assign(settings.excludedDomains.begin(), settings.excludedDomains.end());
  std::erase_if(displayNames_, [this](const auto& entry) { return !selected(entry.first); });
}

void SiteRoutingController::Notify() {
  if (!disposed_) NotifyListeners();
}

ui::Future<void> SiteRoutingController::load() {
  const std::shared_ptr<SiteRoutingController> self = shared_from_this();
  if (disposed_ || isLoading_ || isSaving_ || isAdding_) co_return;
  // Edits the user made survive a reload; clean values follow what the broker has now.
  const bool was_dirty = isDirty();
  isLoading_ = true;
  message_.reset();
  Notify();
  std::optional<std::string> failure;
  try {
    SiteRoutingSettings loaded = co_await gateway_.getSettings();
    if (disposed_) {
      isLoading_ = false;
      co_return;
    }
    settings_ = loaded;
    if (!was_dirty) Accept(loaded);
  } catch (const std::exception& e) {
    failure = OperationMessage(FailureCode(e), Operation::kLoad);
  }
  if (failure) message_ = failure;
  isLoading_ = false;
  Notify();
}

// g++ 12 at -O3 loses track of whether the optional result stored in this coroutine's frame is
// engaged, and warns that moving it reads an uninitialised payload (-Wmaybe-uninitialized).
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
ui::Future<std::optional<SiteRoutingSaveResult>> SiteRoutingController::save() {
  const std::shared_ptr<SiteRoutingController> self = shared_from_this();
  if (!canSave()) co_return std::nullopt;
  isSaving_ = true;
  message_.reset();
  Notify();
  std::string failure_code;
  try {
    ui::Future<SiteRoutingSaveResult> saving =
        gateway_.saveSettings(bypassRussianDomains_, enabled_, selectedDomains());
    SiteRoutingSaveResult result = co_await std::move(saving);
    if (disposed_) {
      isSaving_ = false;
      co_return std::nullopt;
    }
    if (!result.settings.isSupported) throw SiteRoutingException("unsupported");
    settings_ = result.settings;
    Accept(result.settings);
    isSaving_ = false;
    Notify();
    co_return result;
  } catch (const std::exception& e) {
    failure_code = FailureCode(e);
  }
  // The pending values stay, still dirty against the unchanged settings, so the user can retry.
  message_ = OperationMessage(failure_code, Operation::kSave);
  isSaving_ = false;
  Notify();
  co_return std::nullopt;
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

ui::Future<bool> SiteRoutingController::addDomain(std::string text) {
  const std::shared_ptr<SiteRoutingController> self = shared_from_this();
  if (!editable() || !enabled_) co_return false;
  if (IsBlank(text)) {
    inputError_ = "Введите домен или ссылку на сайт.";
    Notify();
    co_return false;
  }
  if (selected_.size() >= kMaxSiteRoutingDomains) {
    inputError_ = "Можно добавить не более 256 доменов.";
    Notify();
    co_return false;
  }
  isAdding_ = true;
  inputError_.reset();
  Notify();
  std::string failure;
  try {
    const SiteRoutingDomain domain = co_await gateway_.normalizeDomain(std::move(text));
    isAdding_ = false;
    if (disposed_) co_return false;
    if (selected(domain.ascii)) {
      inputError_ = "Этот домен уже есть в списке.";
      Notify();
      co_return false;
    }
    selected_.push_back(domain.ascii);
    displayNames_[domain.ascii] = domain.display;
    message_.reset();
    Notify();
    co_return true;
  } catch (const std::exception& e) {
    failure = inputMessage(e);
  }
  inputError_ = failure;
  isAdding_ = false;
  Notify();
  co_return false;
}

void SiteRoutingController::removeDomain(const std::string& ascii) {
  if (!editable() || !enabled_) return;
  std::erase(selected_, ascii);
  displayNames_.erase(ascii);
  message_.reset();
  Notify();
}

void SiteRoutingController::clearDomains() {
  if (!editable() || !enabled_) return;
  selected_.clear();
  displayNames_.clear();
  message_.reset();
  Notify();
}

void SiteRoutingController::setEnabled(bool value) {
  if (!editable()) return;
  enabled_ = value;
  message_.reset();
  Notify();
}

void SiteRoutingController::setBypassRussianDomains(bool value) {
  if (!editable() || !enabled_) return;
  bypassRussianDomains_ = value;
  message_.reset();
  Notify();
}

void SiteRoutingController::clearInputError() {
  if (disposed_ || !inputError_) return;
  inputError_.reset();
  Notify();
}

void SiteRoutingController::dispose() {
  disposed_ = true;
  ReleaseListeners();
}

}  // namespace lumitrove::app
