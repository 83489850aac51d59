/*
 * Lets the user choose a configuration file and answers with its text and name, or with an error
 * code. Opening the dialog stores it in the ConfigPicker with the reply it owes; the response
 * handler or the shutdown path then takes both out again. Whichever comes first empties the reply
 * slot before calling it, so a reply is not given twice. The file itself is checked and read
 * synchronously, within the response handler.
 */
#include "desktop/config_picker.h"

#include <memory>
#include <string>

namespace lumitrove::desktop {
namespace {

template <typename T>
struct GObjectUnref {
  // unique_ptr does not call its deleter for null, so a failed GIO call needs no check here.
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

BridgeReply ReadFailed() {
  return BridgeReply::Failure("file_read_failed", "Не удалось прочитать выбранный файл.");
}

BridgeReply TooLarge() {
  return BridgeReply::Failure("file_too_large", "Размер конфигурации не должен превышать 512 КиБ.");
}

void PickerResponseCb(GtkNativeDialog* dialog, gint response, gpointer user_data) {
  auto& picker = *static_cast<ConfigPicker*>(user_data);
  // The reply leaves the picker first and is called last, when the dialog has been released and
  // the picker is empty again.
  ReplyCallback reply = std::move(picker.reply);
  picker.reply = nullptr;
  // Closing the dialog without a choice is no error: any response but accept answers success with
  // null.
  BridgeReply outcome = BridgeReply::Success(nullptr);
  if (response == GTK_RESPONSE_ACCEPT) {
    GObjectPtr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    if (file) outcome = ReadConfigSelection(file.get());
  }
  gtk_native_dialog_hide(dialog);
  if (picker.dialog != nullptr) g_object_unref(std::exchange(picker.dialog, nullptr));
  if (reply) reply(std::move(outcome));
}

}  // namespace

BridgeReply ReadConfigSelection(GFile* file) {
  if (!g_file_is_native(file)) {
    return BridgeReply::Failure("local_file_required",
                                "Сначала сохраните конфигурацию на этот компьютер.");
  }
  GObjectPtr<GFileInfo> info(
      g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE,
                        G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  // Directories, pipes and devices are turned away before anything is opened; reading a pipe could
  // block.
  if (!info || g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR) return ReadFailed();
  if (g_file_info_get_size(info.get()) > static_cast<goffset>(kMaxConfigFileBytes)) {
    return TooLarge();
  }
  GObjectPtr<GFileInputStream> in(g_file_read(file, nullptr, nullptr));
  if (!in) return ReadFailed();
  // A file of exactly 524,288 bytes fills all but the last byte and passes; if that byte is filled
  // too, the file is too large.
  std::string content(kMaxConfigFileBytes + 1, '\0');
  gsize got = 0;
  if (!g_input_stream_read_all(G_INPUT_STREAM(in.get()), content.data(), content.size(), &got,
                               nullptr, nullptr)) {
    return ReadFailed();
  }
  if (got > kMaxConfigFileBytes) return TooLarge();
  content.resize(got);
  // The byte order mark is dropped after the size check, so its three bytes count towards the
  // limit.
  if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);
  // This form of the check also rejects NUL bytes, which a channel's text may not hold.
  if (!g_utf8_validate_len(content.data(), content.size(), nullptr)) {
    return BridgeReply::Failure("file_encoding_invalid",
                                "Сохраните конфигурацию в кодировке UTF-8.");
  }
  std::unique_ptr<char, decltype(&g_free)> name(g_file_get_basename(file), &g_free);
  // A name the file system keeps in another encoding cannot be a channel's text.
  if (!g_utf8_validate(name.get(), -1, nullptr)) {
    return BridgeReply::Failure(kResponseInvalidCode, kResponseInvalidMessage);
  }
  return BridgeReply::Success(
      ui::ValueMap{{"content", std::move(content)}, {"name", std::string(name.get())}});
}

void PickConfigFile(ConfigPicker& picker, GtkWindow* parent, ReplyCallback reply) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Добавить конфигурацию подключения", parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Конфигурации подключения (*.conf)");
  gtk_file_filter_add_pattern(filter, "*.conf");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  picker.dialog = dialog;
  picker.reply = std::move(reply);
  // The handler gets the picker's address, so the picker must stay in place until the dialog
  // responds or CloseConfigPicker disconnects it.
  g_signal_connect(dialog, "response", G_CALLBACK(PickerResponseCb), &picker);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
}

// With no picker open, both steps are skipped.
void CloseConfigPicker(ConfigPicker& picker) {
  if (ReplyCallback reply = std::exchange(picker.reply, nullptr)) {
    reply(BridgeReply::Failure("native_host_closed", kClosingMessage));
  }
  if (picker.dialog != nullptr) {
    GtkFileChooserNative* dialog = std::exchange(picker.dialog, nullptr);
    // Disconnected before the dialog is destroyed, so that no late response reaches a picker
    // already answered. The match is by the same address that was given when connecting.
    g_signal_handlers_disconnect_by_data(dialog, &picker);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
  }
}

}  // namespace lumitrove::desktop
