/*
 * Turns an account record into its initials and its JSON form. For the initials, the display name
 * is split into grapheme clusters, the clusters are joined into words, and the first clusters of
 * the chosen words are upper-cased. Pango decides where a cluster ends.
 */
#include "app/core/records/app_session.h"

#include <glib.h>
#include <pango/pango.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/parsing/unicode_text.h"

namespace lumitrove::app {
namespace {

// The text's user-perceived characters (grapheme clusters), in order.
std::vector<std::string> Graphemes(const std::string& text) {
  std::vector<std::string> clusters;
  if (text.empty()) return clusters;
  const glong characters = g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
  // Pango describes positions, not characters: n characters have n + 1 positions, counting the end
  // of the text.
  std::vector<PangoLogAttr> attrs(static_cast<size_t>(characters) + 1);
  pango_get_log_attrs(text.c_str(), static_cast<int>(text.size()), -1, nullptr, attrs.data(),
                      static_cast<int>(attrs.size()));
  const char* start = text.c_str();
  const char* p = start;
  for (glong i = 0; i < characters; ++i) {
    p = g_utf8_next_char(p);
    if (attrs[static_cast<size_t>(i) + 1].is_cursor_position) {
      clusters.emplace_back(start, p);
      start = p;
    }
  }
  // Keeps a tail whose end was not marked as a cursor position.
  if (start != p) clusters.emplace_back(start, p);
  return clusters;
}

std::string FirstGraphemes(const std::string& text, size_t count) {
  std::string first;
  const std::vector<std::string> clusters = Graphemes(text);
  for (size_t i = 0; i < clusters.size() && i < count; ++i) first += clusters[i];
  return first;
}

// Runs of white space separate the words; blank parts are dropped.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const std::string& cluster : Graphemes(text)) {
    if (IsBlank(cluster)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word.
      word.clear();
    } else {
      word += cluster;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

std::string AppSession::initials() const {
  const std::vector<std::string> words = Words(display_name);
  std::string letters;
  // Middle words are ignored.
  if (words.size() >= 2) {
    letters = FirstGraphemes(words.front(), 1) + FirstGraphemes(words.back(), 1);
  } else if (words.size() == 1) {
    letters = FirstGraphemes(words.front(), 2);
  } else {
    // With an empty e-mail too, the initials are empty.
    letters = FirstGraphemes(email, 2);
  }
  return ToUpper(letters);
}

Json AppSession::ToJson() const {
  Json json = Json::object();
  json["email"] = email;
  json["displayName"] = display_name;
  json["deviceId"] = device_id;
  json["deviceLabel"] = device_label;
  json["apiToken"] = api_token;
  json["subscriptionExpiresAt"] = FormatIsoUtc(subscription_expires_at);
  json["activeDeviceCount"] = active_device_count;
  json["trafficLabel"] = traffic_label;
  return json;
}

}  // namespace lumitrove::app
