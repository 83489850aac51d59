/*
 * Keeps the user-visible Russian texts in one place, apart from the error codes that go with them.
 * Code such as the presence channel passes a constant to Error::User beside a code of its own. The
 * constants are inline, so several sources can include them and share one definition. Some tests
 * spell the texts out again, so a changed wording has to be changed there too.
 */
#pragma once

// The texts the per-user broker shows the application: every channel's refusals and failures,
// the update channel's included.

namespace lumitrove::broker::messages {

// Requests and their arguments.
inline constexpr char kInvalidArgs[] = "Недопустимые параметры";
inline constexpr char kInvalidText[] = "Недопустимый текст запроса";
inline constexpr char kInvalidConnectionArgs[] = "Недопустимые параметры подключения";
inline constexpr char kInvalidAppRequest[] = "Недопустимый запрос приложения";
inline constexpr char kBusy[] = "Дождитесь завершения операции";
// Names no cause, so it suits a failure for which no closer text exists.
inline constexpr char kOperationFailed[] = "Не удалось выполнить действие. Повторите попытку.";
inline constexpr char kUnsupported[] = "Действие недоступно в этой версии приложения";
inline constexpr char kAppExclusionsUnsupported[] =
    "Исключения приложений недоступны в версии Linux";

// The helper connection.
inline constexpr char kHelperAccessDenied[] = "Нет доступа к службе Lumitrove";
inline constexpr char kHelperUnavailable[] = "Служба подключения недоступна";
// Differs from its neighbours in what is known: this one says that no answer came, the one before
// that the service is unavailable, the next that it has stopped.
inline constexpr char kHelperNoAnswer[] = "Служба подключения не ответила";
inline constexpr char kHelperStopped[] = "Служба подключения остановлена";
inline constexpr char kConnectTimeout[] = "Время ожидания подключения истекло";
inline constexpr char kConnectionClosed[] = "Подключение закрыто";

// Stored data.
inline constexpr char kStorageFailed[] = "Не удалось безопасно сохранить данные";
inline constexpr char kPingCacheTooLarge[] = "Слишком большой кэш";
inline constexpr char kConfigUnreadable[] = "Не удалось прочитать конфигурацию";
// Promises the user that the stored data was not overwritten, so it fits only a path that has left
// the saved profiles untouched.
inline constexpr char kProfilesUnreadable[] =
    "Не удалось расшифровать сохранённые профили. Данные не перезаписаны.";
inline constexpr char kProfilesTooLarge[] = "Слишком большой список профилей";
inline constexpr char kProfilesBadFormat[] = "Неверный формат профилей";
inline constexpr char kProfilesSaveFailed[] = "Не удалось безопасно сохранить профили";
inline constexpr char kDeviceIdUnreadable[] = "Не удалось прочитать идентификатор установки";

// Site routing.
inline constexpr char kSitesUnreadable[] = "Не удалось прочитать сохранённые настройки";
inline constexpr char kSitesInvalid[] = "Неверные настройки сайтов";
inline constexpr char kSitesTooMany[] = "Слишком большой список сайтов";
inline constexpr char kDomainInvalid[] = "Неверный домен";
inline constexpr char kDomainsCheck[] = "Проверьте домены в списке";
// The network module turned the settings down; a failure to save them has its own text below.
inline constexpr char kSitesRefused[] = "Настройки не приняты сетевым модулем";
inline constexpr char kSitesSaveFailed[] = "Не удалось сохранить настройки сайтов";
inline constexpr char kDomainInput[] = "Введите домен или ссылку на сайт";

// Presence.
inline constexpr char kPresenceStateFailed[] = "Не удалось подготовить состояние подписки";
// Faults of the profile map as a whole: not an object, or more than 4096 entries.
inline constexpr char kPresenceServersInvalid[] = "Неверный список серверов";
// A fault in a single entry: a local or service id that is empty or longer than 256 bytes, or a
// service id that is not a string.
inline constexpr char kPresenceServerInvalid[] = "Неверный сервер подписки";

// The update channel.
inline constexpr char kUpdateFileInvalid[] = "Неверный файл обновления";
inline constexpr char kUpdatePathInvalid[] = "Неверный путь обновления";
inline constexpr char kUpdateFileMissing[] = "Файл обновления не найден";
inline constexpr char kUpdateFileUncheckable[] = "Не удалось проверить файл обновления";
inline constexpr char kUpdateFileWrongVersion[] = "Файл не соответствует версии обновления";
inline constexpr char kUpdateFileUnopenable[] = "Не удалось открыть файл обновления";
inline constexpr char kUpdateFileWrongSize[] = "Размер файла обновления не совпал";
inline constexpr char kUpdateIntegrityFailed[] = "Проверка целостности обновления не пройдена";
inline constexpr char kUpdatePreferencesTooLarge[] = "Слишком большие настройки обновления";
inline constexpr char kUpdateUnsupported[] = "Действие обновления недоступно";
inline constexpr char kInstallUnavailable[] = "Установка недоступна на этом устройстве";
inline constexpr char kInstallStartFailed[] = "Не удалось запустить установку";
// Leaves the outcome open, unlike the cancelled and failed texts below, and so asks for a look at
// the version before another attempt.
inline constexpr char kInstallWaitAbandoned[] =
    "Ожидание установки прервано. Проверьте версию перед повторной установкой";
inline constexpr char kInstallCancelled[] = "Установка отменена";
inline constexpr char kInstallFailed[] = "Не удалось установить обновление";

}  // namespace lumitrove::broker::messages
