/*
 * Handles UTF-8 text one code point at a time, with Next as the common step for trimming,
 * searching, counting and cutting. Malformed input is tolerated: a bad byte counts as a code point
 * of its own and is never white space. Changing case needs wholly valid text and otherwise returns
 * the input as it was.
 */
#include "app/core/parsing/unicode_text.h"

#include <glib.h>

#include <memory>

#include "app/core/gateways/glib_memory.h"

namespace lumitrove::app {
namespace {

struct CodePoint {
  gunichar value;  // (gunichar)-1 for a byte that starts no valid sequence
  std::size_t size;
};

// The position must lie before the end of the text, which each caller's loop condition ensures.
CodePoint Next(std::string_view text, std::size_t at) {
  const char* p = text.data() + at;
  gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(text.size() - at));
  // GLib reports an invalid sequence as -1 and an incomplete one as -2. Stepping one byte for
  // either keeps the loops moving.
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return {c, 1};
  return {c, static_cast<std::size_t>(g_utf8_next_char(p) - p)};
}

// GLib leaves out the vertical tab, NEL and the byte-order mark, which a pasted text may carry
// around its content just like spaces.
bool IsTrimmedAway(gunichar c) {
  return g_unichar_isspace(c) || c == 0x0B || c == 0x85 || c == 0xFEFF;
}

std::string Converted(std::string_view text, char* (*convert)(const gchar*, gssize)) {
  // A key with a broken byte therefore keeps its case, and lookups of it become case-sensitive.
  if (!IsValidUtf8(text)) return std::string(text);
  std::unique_ptr<char, GFreeDeleter> out(convert(text.data(), static_cast<gssize>(text.size())));
  return out.get();
}

}  // namespace

std::string Trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    CodePoint c = Next(text, begin);
    if (!IsTrimmedAway(c.value)) break;
    begin += c.size;
  }
  // The end moves only past content, so inner spaces survive: for " a b " begin is 1, end stops at
  // 4 and "a b" remains. Text that is all white space leaves end at begin.
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    CodePoint c = Next(text, at);
    at += c.size;
    if (!IsTrimmedAway(c.value)) end = at;
  }
  return std::string(text.substr(begin, end - begin));
}

bool IsBlank(std::string_view text) { return Trim(text).empty(); }

bool ContainsWhitespace(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    CodePoint c = Next(text, at);
    if (IsTrimmedAway(c.value)) return true;
    at += c.size;
  }
  return false;
}

std::size_t CodePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += Next(text, at).size) ++count;
  return count;
}

std::string CutCodePoints(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  // Whole steps never split a valid sequence. A count at or above CodePointCount returns the whole
  // text.
  for (std::size_t taken = 0; at < text.size() && taken < count; ++taken) {
    at += Next(text, at).size;
  }
  return std::string(text.substr(0, at));
}

std::string ToLower(std::string_view text) { return Converted(text, g_utf8_strdown); }
std::string ToUpper(std::string_view text) { return Converted(text, g_utf8_strup); }

bool IsValidUtf8(std::string_view text) {
  // GLib also rejects a NUL byte here, so text containing one keeps its case.
  return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

}  // namespace lumitrove::app
