/*
 * Splits the text into lines, trims each one and treats it as a comment, a section header or a
 * key=value pair; lines that are none of these are skipped. A header chooses where the pairs after
 * it go, so pairs before the first header or under an unknown one are dropped. Keys are
 * lower-cased on storing and on lookup, so any spelling reaches the same list.
 */
#include "app/core/parsing/ini_document.h"

#include <re2/re2.h>

#include "app/core/parsing/unicode_text.h"
#include "app/core/records/app_errors.h"

namespace lumitrove::app {
namespace {

// The views point into the caller's text, which must outlive them. LF, CR and CRLF each end one
// line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

const RE2& NameComment() {
  static const RE2 kPattern(R"((?i)^[#;]\s*(?:name|название)\s*[:=]\s*(.+)$)");
  return kPattern;
}

}  // namespace

const std::vector<std::string>& IniSection::values(std::string_view key) const {
  // A missing key yields this shared empty list, so the returned reference is valid in both cases.
  static const std::vector<std::string> kNone;
  auto it = values_.find(ToLower(key));
  return it == values_.end() ? kNone : it->second;
}

std::optional<std::string> IniSection::first(std::string_view key) const {
  const std::vector<std::string>& all = values(key);
  if (all.empty()) return std::nullopt;
  return all.front();
}

void IniSection::Add(std::string key, std::string value) {
  values_[ToLower(key)].push_back(std::move(value));
}

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument document;
  enum class Target { kNone, kInterface, kPeer, kIgnored } target = Target::kNone;
  for (std::string_view raw : SplitLines(text)) {
    const std::string line = Trim(raw);
    if (line.empty()) continue;
    if (line[0] == '#' || line[0] == ';') {
      std::string name;
      // The first matching comment wins, wherever in the text it stands.
      if (!document.name && RE2::FullMatch(line, NameComment(), &name)) {
        document.name = Trim(name);
      }
      continue;
    }
    if (line.front() == '[' && line.back() == ']') {
      const std::string section = ToLower(Trim(std::string_view(line).substr(1, line.size() - 2)));
      if (section == "interface") {
        if (document.interface) throw FormatError("Раздел [Interface] указан дважды");
        document.interface.emplace();
        target = Target::kInterface;
      } else if (section == "peer") {
        document.peers.emplace_back();
        target = Target::kPeer;
      } else {
        target = Target::kIgnored;
      }
      continue;
    }
    const std::size_t equals = line.find('=');
    // "Empty =" passes and stores an empty value, while "=no key" is dropped. The first equals
    // sign splits, so a value may contain more.
    if (equals == std::string::npos || equals == 0) continue;
    // Looked up anew for each pair, since adding a peer can move the earlier ones in memory.
    IniSection* section = target == Target::kInterface ? &*document.interface
                          : target == Target::kPeer    ? &document.peers.back()
                                                       : nullptr;
    if (section == nullptr) continue;
    section->Add(Trim(std::string_view(line).substr(0, equals)),
                 Trim(std::string_view(line).substr(equals + 1)));
  }
  return document;
}

}  // namespace lumitrove::app
