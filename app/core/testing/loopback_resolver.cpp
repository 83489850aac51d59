/*
 * Swaps the process-wide default GResolver for one that answers a single host name with the IPv4
 * loopback address and fails other names. The blocking and asynchronous lookups all end in
 * Addresses, so they agree on what resolves; the asynchronous ones hand the result to a GTask that
 * LookupByNameFinish unpacks. The scoped object installs the resolver on construction and puts the
 * previous one back on destruction, so nested scopes must end in reverse order.
 */
#include "app/core/testing/loopback_resolver.h"

#include <gio/gio.h>

namespace {

struct LoopbackResolver {
  GResolver parent_instance;
  // Owned copy, freed in finalize; null until the scope's constructor fills it in.
  char* host;
};

struct LoopbackResolverClass {
  GResolverClass parent_class;
};

// Generates the get_type function and the parent_class pointer, and binds the class_init, init and
// finalize code below by its name prefix.
G_DEFINE_TYPE(LoopbackResolver, loopback_resolver, G_TYPE_RESOLVER)

GList* Addresses(GResolver* resolver, const char* hostname, GResolverNameLookupFlags flags,
                 GError** error) {
  auto* self = reinterpret_cast<LoopbackResolver*>(resolver);
  // Names compare without regard to ASCII case. An IPv6-only request fails even for the right
  // host, because the one address on offer is IPv4.
  if (g_ascii_strcasecmp(hostname, self->host) != 0 ||
      (flags & G_RESOLVER_NAME_LOOKUP_FLAGS_IPV6_ONLY) != 0) {
    g_set_error(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "no such host: %s", hostname);
    return nullptr;
  }
  // The caller owns both the list and its address and frees them with g_resolver_free_addresses.
  return g_list_append(nullptr, g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
}

GList* LookupByName(GResolver* resolver, const char* hostname, GCancellable*, GError** error) {
  return Addresses(resolver, hostname, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, error);
}

GList* LookupByNameWithFlags(GResolver* resolver, const char* hostname,
                             GResolverNameLookupFlags flags, GCancellable*, GError** error) {
  return Addresses(resolver, hostname, flags, error);
}

void LookupByNameWithFlagsAsync(GResolver* resolver, const char* hostname,
                                GResolverNameLookupFlags flags, GCancellable* cancellable,
                                GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(resolver, cancellable, callback, data);
  GError* error = nullptr;
  // The answer is ready at once, yet GTask defers the callback to the main loop, so callers never
  // see it run inside this call.
  if (GList* addresses = Addresses(resolver, hostname, flags, &error)) {
    // The destroy function frees the list if the result is never collected, as when the
    // cancellable fired first.
    g_task_return_pointer(task, addresses,
                          reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
  } else {
    g_task_return_error(task, error);
  }
  // The pending return holds its own reference, so the task outlives this one.
  g_object_unref(task);
}

void LookupByNameAsync(GResolver* resolver, const char* hostname, GCancellable* cancellable,
                       GAsyncReadyCallback callback, gpointer data) {
  LookupByNameWithFlagsAsync(resolver, hostname, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, cancellable,
                             callback, data);
}

// Serves both asynchronous variants, since each one returns its list through the same kind of
// task.
GList* LookupByNameFinish(GResolver*, GAsyncResult* result, GError** error) {
  return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

void loopback_resolver_finalize(GObject* object) {
  g_free(reinterpret_cast<LoopbackResolver*>(object)->host);
  G_OBJECT_CLASS(loopback_resolver_parent_class)->finalize(object);
}

void loopback_resolver_class_init(LoopbackResolverClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = loopback_resolver_finalize;
  GResolverClass* resolver = G_RESOLVER_CLASS(klass);
  resolver->lookup_by_name = LookupByName;
  resolver->lookup_by_name_async = LookupByNameAsync;
  resolver->lookup_by_name_finish = LookupByNameFinish;
  resolver->lookup_by_name_with_flags = LookupByNameWithFlags;
  resolver->lookup_by_name_with_flags_async = LookupByNameWithFlagsAsync;
  resolver->lookup_by_name_with_flags_finish = LookupByNameFinish;
}

void loopback_resolver_init(LoopbackResolver* self) { self->host = nullptr; }

}  // namespace

namespace lumitrove::app::testing {

ScopedLoopbackResolver::ScopedLoopbackResolver(const std::string& host)
    : previous_(g_resolver_get_default()) {
  auto* resolver =
      static_cast<LoopbackResolver*>(g_object_new(loopback_resolver_get_type(), nullptr));
  resolver->host = g_strdup(host.c_str());
  // The default slot takes its own reference, so the local one can be dropped right after.
  g_resolver_set_default(G_RESOLVER(resolver));
  g_object_unref(resolver);
}

ScopedLoopbackResolver::~ScopedLoopbackResolver() {
  g_resolver_set_default(previous_);
  g_object_unref(previous_);
}

}  // namespace lumitrove::app::testing
