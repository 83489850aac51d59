#pragma once

// The texts the root physical worker puts in its answers: service requests, the latency probe
// and the update manifest fetch.

namespace lumitrove::worker::messages {

// Requests.
inline constexpr char kInvalidArgs[] = "Недопустимые параметры";
inline constexpr char kInvalidUpdateRequest[] = "Недопустимый запрос обновления";
inline constexpr char kInvalidSubscriptionRequest[] = "Недопустимый запрос подписки";
inline constexpr char kUnsupported[] = "Служебное действие недоступно";
inline constexpr char kRequestFailed[] = "Служебный запрос не выполнен";

// The service's answers.
inline constexpr char kResponseTooLarge[] = "Ответ сервера слишком большой";
inline constexpr char kServerTimeout[] = "Сервер не ответил вовремя";
inline constexpr char kNoServerConnection[] = "Нет соединения с сервером";
inline constexpr char kNoPhysicalNetwork[] = "Нет физической сети";

// The latency probe.
inline constexpr char kInvalidProbe[] = "Неверный запрос проверки";
inline constexpr char kTooManyServers[] = "Слишком много серверов для проверки";
inline constexpr char kNetworkChanged[] = "Сеть изменилась. Повторите проверку.";

}  // namespace lumitrove::worker::messages
