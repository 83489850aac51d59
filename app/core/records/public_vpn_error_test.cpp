/*
 * Runs a table of messages through the filter and compares what the user would see. Apart from the
 * first case and the address without a port, the cases expect the fallback, including absent and
 * blank messages.
 */
#include "app/core/records/public_vpn_error.h"

#include <string>

#include <gtest/gtest.h>

#include "app/core/service_settings.h"

namespace lumitrove::app {
namespace {

TEST(PublicVpnErrorMessage, HidesTechnicalTextsBehindTheFallback) {
  const std::string f = "Не удалось подключиться.";
  struct Case {
    std::optional<std::string> message;
    std::string shown;
  };
  for (const Case& c : {
           Case{"  Сервер отклонил подключение.  ", "Сервер отклонил подключение."},
           Case{"", f},
           Case{std::nullopt, f},
           Case{"   ", f},
           Case{"Connection TimeOut", f},
           Case{"request timed out", f},
           Case{"Failed to connect to peer", f},
           Case{"java.io.IOException", f},
           Case{"Unable to resolve name", f},
           Case{"Ошибка на стороне host", f},
           Case{"Ошибка адреса 10.0.0.1:51820 при подключении", f},
           Case{"Ошибка " + std::string(kServiceHost), f},
           Case{"Адрес 10.0.0.1 недоступен", "Адрес 10.0.0.1 недоступен"},
           Case{"Версия 1.2.3.4:5", f},
       }) {
    // The view points into c.message, which outlives the call.
    std::optional<std::string_view> message;
    if (c.message) message = *c.message;
    EXPECT_EQ(PublicVpnErrorMessage(message, f), c.shown) << c.message.value_or("(none)");
  }
}

}  // namespace
}  // namespace lumitrove::app
