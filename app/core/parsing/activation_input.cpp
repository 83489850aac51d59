/*
 * Finds an activation code in user input. ParseAwg2ActivationInput trims the text and returns it
 * at once if it is a bare code; otherwise GLib parses it as a URI, the scheme, host and path are
 * checked, and the code is read from the query. Both routes end in the same full match against one
 * pattern, so a returned value has the exact form of a code. Every refusal is an empty optional
 * that does not tell which check failed.
 */
#include "app/core/parsing/activation_input.h"

#include <glib.h>

#include <memory>

#include <re2/re2.h>

#include "app/core/gateways/glib_memory.h"
#include "app/core/parsing/unicode_text.h"
#include "app/core/service_settings.h"

namespace lumitrove::app {
namespace {

const RE2& ActivationCodePattern() {
  static const RE2 kPattern(RE2::QuoteMeta(std::string(kActivationCodePrefix)) +
                            "[A-Za-z0-9_-]{43}");
  return kPattern;
}

struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// Lengths are compared first, so a host that merely begins with `b`, such as the bot's host
// followed by ".evil.example", does not match. A null `a` matches nothing.
bool SameAscii(const char* a, std::string_view b) {
  return a != nullptr && std::string_view(a).size() == b.size() &&
         g_ascii_strncasecmp(a, b.data(), b.size()) == 0;
}

bool IsActivationLink(GUri* uri) {
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  if (SameAscii(scheme, "lumitrove")) return SameAscii(host, "connect");
  const std::string_view path = g_uri_get_path(uri);
  return SameAscii(scheme, "https") && SameAscii(host, kBotHost) &&
         (path == "/connect" || path == "/connect/");
}

// The decoded value of the last `code` parameter of the link's query.
std::optional<std::string> CodeParameter(GUri* uri) {
  const char* query = g_uri_get_query(uri);
  if (query == nullptr) return std::nullopt;
  // Names are matched with their case, a later duplicate replaces an earlier one, and a query that
  // cannot be decoded gives null.
  std::unique_ptr<GHashTable, HashTableDeleter> params(
      g_uri_parse_params(query, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr));
  if (!params) return std::nullopt;
  const char* code = static_cast<const char*>(g_hash_table_lookup(params.get(), "code"));
  if (code == nullptr) return std::nullopt;
  return std::string(code);
}

}  // namespace

bool IsAwg2ActivationCode(std::string_view text) {
  return RE2::FullMatch(text, ActivationCodePattern());
}

std::optional<std::string> ParseAwg2ActivationInput(std::optional<std::string_view> input) {
  const std::string text = Trim(input.value_or(""));
  if (text.empty()) return std::nullopt;
  if (IsAwg2ActivationCode(text)) return text;
  // c_str() ends at the first NUL, so without this check only the part before it would be parsed.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  // The query is kept percent-encoded so that CodeParameter splits it at "&" before decoding;
  // otherwise a "%26" inside a value would split that value.
  std::unique_ptr<GUri, UriDeleter> uri(
      g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr));
  if (!uri || !IsActivationLink(uri.get())) return std::nullopt;
  std::optional<std::string> code = CodeParameter(uri.get());
  if (!code) return std::nullopt;
  std::string trimmed = Trim(*code);
  if (!IsAwg2ActivationCode(trimmed)) return std::nullopt;
  return trimmed;
}

}  // namespace lumitrove::app
