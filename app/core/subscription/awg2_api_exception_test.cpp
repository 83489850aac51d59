/*
 * Pins the texts and the retry verdicts of the exception with two tables of codes and statuses.
 * Each row builds a fresh exception and compares one result, so a new rule needs a row here. The
 * rows also fix the precedence between status and code, which the texts alone would not show.
 */
#include "app/core/subscription/awg2_api_exception.h"

#include <string>

#include <gtest/gtest.h>

namespace lumitrove::app {
namespace {

// The texts are written out in full here, so a change of wording must be made in both places. The
// first row sets a known code against status 429 to prove that the status rule comes first; the
// same code with 409 further down gets its own text.
TEST(Awg2ApiException, PublicMessageTakesTheFirstMatchingRule) {
  struct Case {
    // The code as it is given to the constructor; it need not be one that the rules know.
    const char* code;
    int status;
    std::string message;
  };
  // Expected by three rows: a helper code that came with an HTTP status, "request_failed" with
  // 500, and a free text in place of a code.
  const std::string fallback = "Не удалось обновить подписку. Попробуйте ещё раз.";
  for (const Case& c : {
           Case{"activation_used", 429,
                "Слишком много запросов. Подождите минуту и попробуйте ещё раз."},
           Case{"activation_not_found", 404, "Ссылка активации не найдена."},
           Case{"activation_expired", 410,
                "Срок действия ссылки истёк. Получите новую ссылку в личном кабинете."},
           Case{"activation_used", 409, "Эта ссылка уже использована на другом устройстве."},
           Case{"activation_superseded", 409,
                "Ссылка заменена новой. Откройте подписку из личного кабинета ещё раз."},
           Case{"device_limit_reached", 403, "Достигнут лимит устройств для этой подписки."},
           Case{"subscription_inactive", 403, "Подписка сейчас не активна."},
           Case{"unauthorized", 401,
                "Доступ устройства отозван. Получите новую ссылку в личном кабинете."},
           Case{"manifest_unavailable", 503,
                "Сервис временно не отвечает. Повторим подключение автоматически."},
           Case{"activation_unavailable", 503,
                "Сервис временно не отвечает. Повторим подключение автоматически."},
           Case{"subscription_not_found", 404,
                "Подписка не найдена. Откройте личный кабинет и проверьте оплату."},
           Case{"invalid_activation_code", 400,
                "Ссылка активации недействительна. Откройте подписку из личного кабинета ещё "
                "раз."},
           Case{"invalid_activation_link", 400,
                "Ссылка активации недействительна. Откройте подписку из личного кабинета ещё "
                "раз."},
           Case{"profiles_not_ready", 409,
                "Подписка активирована, но серверы ещё не подготовили профиль. Попробуйте "
                "обновить позже."},
           Case{"helper_access_denied", 0,
                "Нет доступа к службе Lumitrove. Полностью закройте приложение и откройте его "
                "снова. Если ошибка повторится, выйдите из сеанса Linux и войдите заново."},
           Case{"helper_unavailable", 0,
                "Служба Lumitrove недоступна. Перезапустите приложение. Если ошибка повторится, "
                "восстановите установку Lumitrove."},
           Case{"access_denied", 0,
                "Служба Lumitrove не смогла проверить приложение. Полностью закройте Lumitrove и "
                "запустите её снова обычным пользователем, без sudo."},
           Case{"not_authorized", 0,
                "Разрешение на работу службы Lumitrove не получено. Повторите действие и "
                "подтвердите системный запрос."},
           // The helper's codes count only without an HTTP status.
           Case{"access_denied", 403, fallback},
           Case{"network_unavailable", 0,
                "Не удалось связаться с сервером. Проверьте интернет и попробуйте ещё раз."},
           Case{"network_timeout", 0, "Сервер не ответил вовремя. Попробуйте ещё раз."},
           Case{"invalid_server_response", 502,
                "Сервер вернул некорректный ответ. Попробуйте позже."},
           Case{"device_identity_unavailable", 0,
                "Не удалось определить устройство. Перезапустите приложение и попробуйте ещё "
                "раз."},
           Case{"storage_unavailable", 0,
                "Не удалось сохранить подписку на устройстве. Перезапустите Lumitrove и "
                "попробуйте ещё раз."},
           Case{"request_cancelled", 0, "Операция отменена."},
           Case{"bad_device_name", 422,
                "Не удалось передать данные устройства. Обновите приложение и откройте подписку "
                "из личного кабинета ещё раз."},
           Case{"request_failed", 500, fallback},
           Case{"Something the service said", 400, fallback},
       }) {
    // EXPECT lets the remaining rows run after a mismatch, and the streamed code and status tell
    // which row failed.
    EXPECT_EQ(Awg2ApiException(c.code, c.status).PublicMessage(), c.message)
        << c.code << " " << c.status;
  }
}

// Covers both halves of the transient rule. Without a status, the two network codes pass and
// "request_failed" does not; with a status, the code has no say, as "network_timeout" with 408
// shows.
TEST(Awg2ApiException, TransientFailuresAndTextForm) {
  struct Case {
    const char* code;
    int status;
    bool transient;
  };
  // 501 and 429 mark the edges of the accepted statuses: a neighbour of 500 and 502 that is not
  // retried, and a limit that the user is asked to wait out.
  for (const Case& c :
       {Case{"network_unavailable", 0, true}, Case{"network_timeout", 0, true},
        Case{"network_timeout", 408, false}, Case{"request_failed", 0, false},
        Case{"invalid_server_response", 502, true}, Case{"x", 500, true}, Case{"x", 503, true},
        Case{"x", 504, true}, Case{"x", 501, false}, Case{"x", 429, false}}) {
    EXPECT_EQ(Awg2ApiException(c.code, c.status).IsTransient(), c.transient)
        << c.code << " " << c.status;
  }
  // Compares characters, not pointers. what() points into the temporary exception, which lives
  // until the comparison is done.
  EXPECT_STREQ(Awg2ApiException("activation_not_found", 404).what(),
               "Awg2ApiException(activation_not_found, 404)");
}

}  // namespace
}  // namespace lumitrove::app
