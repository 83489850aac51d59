/*
 * Computes SHA-256 digests with GLib and answers a channel call with the digest of a file on disk.
 */
#include "app/core/testing/update_files.h"

#include <glib.h>

namespace lumitrove::app::testing {

std::string Sha256Hex(std::string_view bytes) {
  gchar* hex = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string digest(hex);
  g_free(hex);
  return digest;
}

std::optional<std::string> FileContents(const std::string& path) {
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &size, nullptr)) return std::nullopt;
  // The explicit size keeps zero bytes that a C-string constructor would stop at.
  std::string text(contents, size);
  g_free(contents);
  return text;
}

void AnswerSha256File(const ui::Value& args, ui::MethodResponder responder) {
  const std::optional<std::string> contents = FileContents(*args.Find("path")->AsString());
  // An empty file still counts as contents and gets a digest; only a failed read is an error.
  if (contents) {
    responder.Success(Sha256Hex(*contents));
  } else {
    responder.Error("update_file_missing", "Файл обновления не найден");
  }
}

}  // namespace lumitrove::app::testing
