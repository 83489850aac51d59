#pragma once

// The INI form of an AmneziaWG configuration as the parser reads it: one [Interface] section,
// the [Peer] sections in file order and the profile name from a "# Name: ..." comment.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumitrove::app {

class IniSection {
 public:
  // Every value of the key in file order; keys are matched without regard to case.
  const std::vector<std::string>& values(std::string_view key) const;
  std::optional<std::string> first(std::string_view key) const;
  void Add(std::string key, std::string value);

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;  // lower-cased keys
};

struct IniDocument {
  std::optional<IniSection> interface;
  std::vector<IniSection> peers;
  std::optional<std::string> name;

  // Throws FormatError "Раздел [Interface] указан дважды" for a second [Interface] section.
  static IniDocument Parse(std::string_view text);
};

}  // namespace lumitrove::app
