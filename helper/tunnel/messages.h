#pragma once

// The texts the helper shows the user: the tunnel's stage details and the refusals of the
// helper's server. The tunnel manager and the helper's server both take them from here.

namespace lumitrove::tunnel::messages {

// The tunnel's stage details (a tunnel that is down says rpc::kDisconnectedDetail).
inline constexpr char kPreparing[] = "Подготовка подключения";
inline constexpr char kConnectingToServer[] = "Подключение к серверу";
inline constexpr char kConnected[] = "Туннель подключён";
inline constexpr char kRecovering[] = "Восстанавливаем соединение";

// Why a connect or a recovery failed.
inline constexpr char kNoNetwork[] = "Нет доступной сети";
inline constexpr char kAnotherTunnelRunning[] = "Другое подключение Lumitrove уже запущено";
inline constexpr char kInterfaceCreateFailed[] =
    "Не удалось создать сетевой интерфейс. Проверьте установку Lumitrove";
inline constexpr char kInterfaceSetupFailed[] = "Не удалось настроить сетевой интерфейс";
inline constexpr char kFailClosedFailed[] = "Не удалось включить защиту маршрутизации";
inline constexpr char kRoutesFailed[] = "Не удалось настроить маршруты подключения";
inline constexpr char kDnsFailed[] = "Не удалось настроить DNS подключения";
inline constexpr char kStateSaveFailed[] = "Не удалось сохранить состояние подключения";
inline constexpr char kServerNoAnswer[] = "Сервер не ответил. Попробуйте другую локацию";
inline constexpr char kRecoveryFailed[] =
    "Не удалось восстановить соединение. Попробуйте подключиться снова";

// Refused requests.
inline constexpr char kInvalidConnectArgs[] = "Некорректные параметры подключения";
inline constexpr char kInvalidRuntimeConfig[] = "Не удалось прочитать конфигурацию подключения";
inline constexpr char kInvalidDisconnectArgs[] = "Некорректные параметры отключения";
inline constexpr char kUnsupported[] = "Действие недоступно";
inline constexpr char kActionFailed[] = "Не удалось выполнить действие с подключением";
inline constexpr char kVpnBusy[] = "Защищённое соединение уже используется другим пользователем";

// Admission of a connecting process.
inline constexpr char kPeerUnverifiable[] = "Не удалось проверить подключающийся процесс";
inline constexpr char kNotForAdministrator[] = "Служба недоступна для администратора";
inline constexpr char kNotInstalledApp[] =
    "Подключающийся процесс не является установленным приложением";
inline constexpr char kNotAuthorized[] = "Настройка защищённого соединения не разрешена";
inline constexpr char kSecureStorageFailed[] =
    "Не удалось подготовить защищённое хранилище подключения";

// Requests run by a root worker outside the tunnel.
inline constexpr char kServiceBusy[] = "Дождитесь завершения служебного запроса";
inline constexpr char kServiceRequestFailed[] = "Служебный запрос не выполнен";
inline constexpr char kInvalidProbe[] = "Неверный запрос проверки";
inline constexpr char kWorkerUnverified[] = "Служебный модуль не прошёл проверку";
inline constexpr char kInvalidServiceRequest[] = "Недопустимый запрос";
inline constexpr char kServiceTimeout[] = "Время ожидания служебного запроса истекло";
inline constexpr char kWorkerBadAnswer[] = "Неверный ответ служебного модуля";

}  // namespace lumitrove::tunnel::messages
