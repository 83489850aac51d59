/*
 * Gives each refusal its Russian wording as a constexpr array, which the install steps wrap in an
 * error next to a separate code; inline lets several source files include the header and share one
 * definition.
 */
#pragma once

// The texts of the update check and of the root installer: the manifest's refusals and every
// step of the checked install.

namespace lumitrove::updates::messages {

// The update manifest.
inline constexpr char kVersionUnconfirmed[] = "Версия обновления не подтверждена";
inline constexpr char kManifestFileInvalid[] = "Недопустимый файл обновления";
inline constexpr char kNoNetworkForUpdate[] = "Нет физической сети для проверки обновления";
inline constexpr char kManifestBadAnswer[] = "Неверный ответ сервера обновлений";
inline constexpr char kManifestUnavailable[] = "Не удалось проверить обновление на сервере";

// The root installer.
inline constexpr char kPackageSaveFailed[] = "Не удалось сохранить пакет установки";
inline constexpr char kPackageCopyUnconfirmed[] = "Копирование пакета установки не подтверждено";
// Used for more than one step: the staged copy that cannot be reopened, the name query that cannot
// run, and a dependency tool that fails its check or gives no usable answer.
inline constexpr char kPackageUncheckable[] = "Не удалось проверить пакет установки";
inline constexpr char kProtectedCopyFailed[] = "Проверка защищённой копии обновления не пройдена";
inline constexpr char kNoAdministratorRights[] = "Установщик не получил права администратора";
inline constexpr char kUpdateFileInvalid[] = "Неверный файл обновления";
inline constexpr char kUpdateFileUnopenable[] = "Не удалось открыть файл обновления";
// Covers a failed fstat, anything but a regular file, and a size other than the manifest's.
inline constexpr char kUpdateFileWrongKind[] = "Неверный размер или тип файла обновления";
inline constexpr char kUpdateFileForeign[] = "Файл обновления принадлежит другому пользователю";
inline constexpr char kInstallerStorageFailed[] =
    "Не удалось подготовить защищённое хранилище установки";
inline constexpr char kInstallPrepareFailed[] = "Не удалось подготовить установку";
inline constexpr char kCancelledBeforeStart[] = "Установка отменена до запуска";
inline constexpr char kSystemInstallerUnverified[] = "Системный установщик не прошёл проверку";
inline constexpr char kNotAppPackage[] = "Файл обновления не является пакетом приложения";
inline constexpr char kSystemInstallerUnfinished[] = "Системный установщик не завершил обновление";
// InstallRootUpdate compares the error's text with this one to decide whether the staged copy
// stays on disk for a dpkg still reading it, so no other dpkg refusal may share the wording.
inline constexpr char kSystemInstallerStillRunning[] =
    "Системный установщик ещё работает. Проверьте версию позже";
// The fallback of RunRootUpdate, for an error that has no reply record of its own.
inline constexpr char kInstallFailed[] = "Не удалось установить обновление";
// Around the list of the packages the new version needs and the system lacks.
inline constexpr char kDependenciesMissingBefore[] =
    "Для обновления нужны системные пакеты, которых нет на этом устройстве: ";
// Follows the last clause directly, so it opens with the full stop that ends the list.
inline constexpr char kDependenciesMissingAfter[] =
    ". Установите их и повторите установку; текущая версия продолжает работать";

}  // namespace lumitrove::updates::messages
