/*
 * Holds the one library shared by the whole process and finds profiles in it by id.
 */
#include "app/core/client_runtime_registry.h"

namespace lumitrove::app {
namespace {

ClientLibrary& Current() {
  // Created on first use, so a read before the first setLibrary yields the empty library.
  static ClientLibrary library = ClientLibrary::empty();
  return library;
}

}  // namespace

const ClientLibrary& ClientRuntimeRegistry::library() { return Current(); }

void ClientRuntimeRegistry::setLibrary(ClientLibrary library) { Current() = std::move(library); }

std::optional<AwgClientProfile> ClientRuntimeRegistry::profileById(std::string_view id) {
  for (const AwgClientProfile& profile : Current().profiles) {
    if (profile.id == id) return profile;
  }
  return std::nullopt;
}

}  // namespace lumitrove::app
