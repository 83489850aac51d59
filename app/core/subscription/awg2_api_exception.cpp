/*
 * Turns a failure code and an HTTP status into the Russian text the user sees and into the answer
 * whether another attempt makes sense. The constructor works out the public text and the technical
 * text once, and the methods read the stored values afterwards. The public text comes from an
 * ordered list of tests in which the first match wins, so moving a rule can change what the user
 * is told. A code that no rule knows ends in a general text, so a raw code does not reach the
 * user.
 */
#include "app/core/subscription/awg2_api_exception.h"

#include <string_view>

namespace lumitrove::app {

namespace {

// Declared ahead because the constructor's initializer list calls it; the definition below sits in
// the same unnamed namespace, reopened.
std::string PublicMessageFor(std::string_view e, int status);

}  // namespace

// `error` is passed on without a move because it is read several times: for the base class, for
// the public text and again for text_.
Awg2ApiException::Awg2ApiException(std::string error, int status_code)
    : AppError(error, PublicMessageFor(error, status_code)),
      status_code_(status_code),
      text_("Awg2ApiException(" + error + ", " + std::to_string(status_code) + ")") {}

bool Awg2ApiException::IsTransient() const {
  // Status 0 means there was no HTTP answer, so the code decides. With an answer the status alone
  // counts: "network_timeout" with 408 is not transient, while an unknown code with 503 is.
  if (status_code_ == 0) return error() == "network_unavailable" || error() == "network_timeout";
  return status_code_ == 500 || status_code_ == 502 || status_code_ == 503 || status_code_ == 504;
}

std::string Awg2ApiException::PublicMessage() const { return message(); }

namespace {

std::string PublicMessageFor(std::string_view e, int status) {
  const bool no_status = status == 0;
  // Stands before the code rules so that 429 wins over them: "activation_used" with 429 asks for
  // patience and does not claim that the link is spent.
  if (status == 429) return "Слишком много запросов. Подождите минуту и попробуйте ещё раз.";
  if (e == "activation_not_found") return "Ссылка активации не найдена.";
  if (e == "activation_expired") {
    return "Срок действия ссылки истёк. Получите новую ссылку в личном кабинете.";
  }
  if (e == "activation_used") return "Эта ссылка уже использована на другом устройстве.";
  if (e == "activation_superseded") {
    return "Ссылка заменена новой. Откройте подписку из личного кабинета ещё раз.";
  }
  if (e == "device_limit_reached") return "Достигнут лимит устройств для этой подписки.";
  if (e == "subscription_inactive") return "Подписка сейчас не активна.";
  if (e == "unauthorized") {
    return "Доступ устройства отозван. Получите новую ссылку в личном кабинете.";
  }
  if (e == "manifest_unavailable" || e == "activation_unavailable") {
    return "Сервис временно не отвечает. Повторим подключение автоматически.";
  }
  if (e == "subscription_not_found") {
    return "Подписка не найдена. Откройте личный кабинет и проверьте оплату.";
  }
  if (e == "invalid_activation_code" || e == "invalid_activation_link") {
    return "Ссылка активации недействительна. Откройте подписку из личного кабинета ещё раз.";
  }
  if (e == "profiles_not_ready") {
    return "Подписка активирована, но серверы ещё не подготовили профиль. Попробуйте обновить "
           "позже.";
  }
  // This code and the three after it count only without an HTTP status. "access_denied" with 403
  // came from the service, so it skips these rules and ends in the general text.
  if (no_status && e == "helper_access_denied") {
    return "Нет доступа к службе Lumitrove. Полностью закройте приложение и откройте его снова. "
           "Если ошибка повторится, выйдите из сеанса Linux и войдите заново.";
  }
  if (no_status && e == "helper_unavailable") {
    return "Служба Lumitrove недоступна. Перезапустите приложение. Если ошибка повторится, "
           "восстановите установку Lumitrove.";
  }
  if (no_status && e == "access_denied") {
    return "Служба Lumitrove не смогла проверить приложение. Полностью закройте Lumitrove и "
           "запустите её снова обычным пользователем, без sudo.";
  }
  if (no_status && e == "not_authorized") {
    return "Разрешение на работу службы Lumitrove не получено. Повторите действие и подтвердите "
           "системный запрос.";
  }
  if (e == "network_unavailable") {
    return "Не удалось связаться с сервером. Проверьте интернет и попробуйте ещё раз.";
  }
  if (e == "network_timeout") return "Сервер не ответил вовремя. Попробуйте ещё раз.";
  if (e == "invalid_server_response") return "Сервер вернул некорректный ответ. Попробуйте позже.";
  if (e == "device_identity_unavailable") {
    return "Не удалось определить устройство. Перезапустите приложение и попробуйте ещё раз.";
  }
  if (e == "storage_unavailable") {
    return "Не удалось сохранить подписку на устройстве. Перезапустите Lumitrove и попробуйте "
           "ещё раз.";
  }
  if (e == "request_cancelled") return "Операция отменена.";
  // Reached only when no rule above matched, so a known code keeps its own text even with 422.
  if (status == 422) {
    return "Не удалось передать данные устройства. Обновите приложение и откройте подписку из "
           "личного кабинета ещё раз.";
  }
  return "Не удалось обновить подписку. Попробуйте ещё раз.";
}

}  // namespace

}  // namespace lumitrove::app
