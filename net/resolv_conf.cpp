/*
 * Extracts usable DNS servers from resolver files. The file reader and the text reader feed their
 * lines to the same AddServer, so both apply the same rules, and DiscoverDns picks between two
 * candidate files.
 */
#include "net/resolv_conf.h"

#include <algorithm>

#include "ip/ip_address.h"
#include "net/file_text.h"
#include "net/synthetic.h"

namespace lumitrove::net {
namespace {

// Adds the server of one line to servers when the line names a usable one.
void AddServer(std::string_view line, std::vector<std::string>& servers) {
  std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() != 2 || fields[0] != "nameserver") return;
  auto parsed = ip::IpAddress::Parse(fields[1]);
  if (!parsed) return;
  ip::IpAddress address = parsed->Unmap();
  if (address.IsLoopback() || address.IsUnspecified() || address.IsMulticast() || IsFake(address)) {
    return;
  }
  std::string text = address.ToString();
  if (std::find(servers.begin(), servers.end(), text) == servers.end()) {
    servers.push_back(std::move(text));
  }
}

}  // namespace

std::vector<std::string> ParseResolvConf(const std::string& path) {
  std::vector<std::string> servers;
  ReadLines(path, [&](std::string_view line) { AddServer(line, servers); });
  return servers;
}

std::vector<std::string> ParseResolvConfText(std::string_view text) {
  std::vector<std::string> servers;
  ForEachLine(text, [&](std::string_view line) { AddServer(line, servers); });
  return servers;
}

std::vector<std::string> DiscoverDns(const std::string& root) {
  for (const char* file : {"/run/systemd/resolve/resolv.conf", "/etc/resolv.conf"}) {
    std::vector<std::string> servers = ParseResolvConf(root + file);
    // The lists are never merged; a file with only unusable servers counts as having none.
    if (!servers.empty()) return servers;
  }
  return {};
}

}  // namespace lumitrove::net
