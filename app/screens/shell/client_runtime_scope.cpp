/*
 * Gives widgets the nearest registry above them, or one shared empty registry when the scope or
 * its pointer is missing, so callers get no null.
 */
#include "app/screens/shell/client_runtime_scope.h"

namespace lumitrove::app {
namespace {

// What a screen outside any scope sees (a state drawn on its own): nothing changes it.
const std::shared_ptr<const ClientRuntimeRegistry>& EmptyRegistry() {
  // Allocated once and never freed, so references to it handed out by Of() hold until the process
  // ends.
  static const auto* empty =
      new std::shared_ptr<const ClientRuntimeRegistry>(std::make_shared<ClientRuntimeRegistry>());
  return *empty;
}

}  // namespace

// Registries are compared by pointer; changes inside the same one show only through the revision.
bool ClientRuntimeScope::UpdateShouldNotify(const ClientRuntimeScope& old) const {
  return old.registry != registry || old.library_revision != library_revision;
}

const ClientRuntimeRegistry& ClientRuntimeScope::Of(ui::BuildContext& context) {
  const ClientRuntimeScope* scope = context.DependOn<ClientRuntimeScope>();
  return scope && scope->registry ? *scope->registry : *EmptyRegistry();
}

std::shared_ptr<const ClientRuntimeRegistry> ClientRuntimeScope::Find(ui::BuildContext& context) {
  const ClientRuntimeScope* scope = context.Find<ClientRuntimeScope>();
  return scope && scope->registry ? scope->registry : EmptyRegistry();
}

}  // namespace lumitrove::app
