/*
 * Sorts a typed or pasted text by its outward form and derives a profile name from a file name.
 * The two text checks are independent, and a connect page on the bot's host passes both. Both trim
 * the text first, and neither tries to read a code, so a match does not mean that the link works.
 * No state is kept between calls.
 */
#include "app/screens/import/import_text.h"

#include <glib.h>

#include <memory>

#include "app/core/gateways/glib_memory.h"
#include "app/core/parsing/unicode_text.h"
#include "app/core/service_settings.h"

namespace lumitrove::app {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of a shorter text, which then simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool LooksLikeActivation(std::string_view text) {
  const std::string lower = ToLower(Trim(text));
  const std::string bot_connect_page = ToLower(std::string(kBotHost)) + "/connect";
  return StartsWith(lower, ToLower(std::string(kActivationCodePrefix))) ||
         lower.find(bot_connect_page) != std::string::npos ||
         StartsWith(lower, "lumitrove://connect");
}

bool LooksLikeUrl(std::string_view text) {
  const std::string trimmed = Trim(text);
  // g_uri_parse reads up to the first zero byte, so a text with one inside would be judged by its
  // front part alone.
  if (trimmed.empty() || trimmed.find('\0') != std::string::npos) return false;
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(trimmed.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  const bool web = scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                                         g_ascii_strcasecmp(scheme, "https") == 0);
  return web && host != nullptr && host[0] != '\0';
}

std::string PreferredConfigName(std::string_view file_name) {
  constexpr std::string_view kExtension = ".conf";
  // The size check keeps the pointer below from starting before the name: "conf" has 4 bytes
  // against the extension's 5.
  if (file_name.size() >= kExtension.size() &&
      g_ascii_strncasecmp(file_name.data() + file_name.size() - kExtension.size(),
                          kExtension.data(), kExtension.size()) == 0) {
    file_name.remove_suffix(kExtension.size());
  }
  return std::string(file_name);
}

}  // namespace lumitrove::app
