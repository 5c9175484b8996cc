/*
 * Stores, reads, changes and deletes passwords in the desktop's Secret Service with libsecret's
 * blocking calls. Each operation takes a reference to the connection, builds an attribute table
 * from service and account, makes its call and turns the outcome into a SecretStatus. Results keep
 * three cases apart: no service to talk to, a call that failed, and a call that worked but matched
 * nothing. The smart pointers release the GLib objects on each return path, while raw GError
 * pointers are handed to statusOfError(), which frees them.
 */
#include "platform/x11/SecretServiceStore.h"

#include <libsecret/secret.h>

#include <memory>

namespace zemblaro {

namespace {

constexpr const char* kSchemaName = "org.zemblaro.GenericPassword";
constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";
constexpr const char* kLabelPrefix = "Zemblaro: ";
constexpr const char* kContentType = "text/plain";

// Built once and kept for the life of the process, so the pointer stays valid for libsecret. The
// entry with a null name ends the attribute list. With SECRET_SCHEMA_NONE the schema name takes
// part in matching, so changing kSchemaName would hide the items already stored.
const SecretSchema* schema()
{
    static const SecretSchema value = {kSchemaName,
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return &value;
}

// This and the next three are deleters for unique_ptr, which calls them only for a pointer that is
// not null, so they need no check of their own.
struct GObjectUnref
{
    void operator()(gpointer p) const { g_object_unref(p); }
};

struct HashTableUnref
{
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

struct ValueUnref
{
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

struct ErrorFree
{
    void operator()(GError* e) const { g_error_free(e); }
};

using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The libsecret connection to the service, or nothing when no service can be reached (no session
// bus, nobody owning the secrets name). libsecret keeps one shared connection per process.
ServicePtr connect()
{
    GError* error = nullptr;
    // Asking for the session here means that a failure to open one already counts as no
    // connection.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) {
        g_error_free(error);
        if (service)
            g_object_unref(service);
        return nullptr;
    }
    return ServicePtr(service);
}

AttributesPtr attributes(const std::string& service, const std::string& account)
{
    // The table frees its keys and values with g_free, so both must be heap copies; inserting the
    // constants themselves would have it free static memory.
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup(kServiceAttribute), g_strdup(service.c_str()));
    g_hash_table_insert(table, g_strdup(kAccountAttribute), g_strdup(account.c_str()));
    return AttributesPtr(table);
}

ValuePtr secretValue(std::string_view data)
{
    // The length is passed explicitly because a string_view need not end in a null byte, and so
    // that null bytes inside the secret are kept.
    return ValuePtr(secret_value_new(data.data(), static_cast<gssize>(data.size()), kContentType));
}

// A call that reached the service but failed: a D-Bus error that says the service vanished
// counts as unreachable, anything else as failed.
SecretStatus statusOfError(GError* error)
{
    // Takes ownership of the error, so a caller must not free it or read it afterwards.
    std::unique_ptr<GError, ErrorFree> owned(error);
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER)
        || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
        return SecretStatus::unavailable;
    return SecretStatus::failed;
}

}  // namespace

bool secretServiceReachable()
{
    ServicePtr service = connect();
    if (!service)
        return false;
    // libsecret keeps the connection once made; the proxy's name owner says whether the service is
    // still there.
    gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service.get()));
    const bool reachable = owner != nullptr;
    g_free(owner);
    return reachable;
}

// A null value without an error is how libsecret says that nothing matched, so the error has to be
// tested first; otherwise a failed call would pass for a missing item.
SecretLookup SecretServiceStore::find(const std::string& service, const std::string& account)
{
    ServicePtr connection = connect();
    if (!connection)
        return SecretLookup{SecretStatus::unavailable, {}};
    auto attrs = attributes(service, account);
    GError* error = nullptr;
    ValuePtr value(secret_service_lookup_sync(connection.get(), schema(), attrs.get(), nullptr, &error));
    if (error)
        return SecretLookup{statusOfError(error), {}};
    if (!value)
        return SecretLookup{SecretStatus::itemNotFound, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Built from pointer and length, so a secret containing null bytes comes back whole. A value
    // without bytes gives success with an empty string.
    return SecretLookup{SecretStatus::success, std::string(bytes ? bytes : "", bytes ? length : 0)};
}

// Changes existing items only and answers itemNotFound when there is none, so creating one is left
// to add(). If several items match, all are given the new secret in turn; the first failure stops
// the loop, and items before it keep the new value.
SecretStatus SecretServiceStore::update(const std::string& service, const std::string& account, std::string_view data)
{
    ServicePtr connection = connect();
    if (!connection)
        return SecretStatus::unavailable;
    auto attrs = attributes(service, account);
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL the search would return a single match. SECRET_SEARCH_UNLOCK has
    // locked items unlocked as part of the search, before their secrets are written.
    GList* items = secret_service_search_sync(connection.get(),
                                              schema(),
                                              attrs.get(),
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                              nullptr,
                                              &error);
    if (error) {
        // The list owns a reference to each item, so both the list and the references are
        // released, here as well as at the end.
        g_list_free_full(items, g_object_unref);
        return statusOfError(error);
    }
    if (!items)
        return SecretStatus::itemNotFound;
    auto value = secretValue(data);
    SecretStatus status = SecretStatus::success;
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (!secret_item_set_secret_sync(item, value.get(), nullptr, &error)) {
            status = error ? statusOfError(error) : SecretStatus::failed;
            // statusOfError() has freed the error, so the pointer must not be kept.
            error = nullptr;
            break;
        }
    }
    g_list_free_full(items, g_object_unref);
    return status;
}

// Does not look for an existing item first: libsecret replaces the one in the collection that has
// the same attributes, so adding twice leaves the later secret.
SecretStatus SecretServiceStore::add(const std::string& service, const std::string& account, std::string_view data)
{
    ServicePtr connection = connect();
    if (!connection)
        return SecretStatus::unavailable;
    auto attrs = attributes(service, account);
    auto value = secretValue(data);
    // The label is what keyring programs show; lookups go by the attributes. The account "demo"
    // gives "Zemblaro: demo".
    std::string label = kLabelPrefix + account;
    GError* error = nullptr;
    gboolean stored = secret_service_store_sync(connection.get(),
                                                schema(),
                                                attrs.get(),
                                                SECRET_COLLECTION_DEFAULT,
                                                label.c_str(),
                                                value.get(),
                                                nullptr,
                                                &error);
    if (error)
        return statusOfError(error);
    return stored ? SecretStatus::success : SecretStatus::failed;
}

SecretStatus SecretServiceStore::remove(const std::string& service, const std::string& account)
{
    ServicePtr connection = connect();
    if (!connection)
        return SecretStatus::unavailable;
    auto attrs = attributes(service, account);
    GError* error = nullptr;
    gboolean removed = secret_service_clear_sync(connection.get(), schema(), attrs.get(), nullptr, &error);
    if (error)
        return statusOfError(error);
    // FALSE without an error means that nothing was removed, so removing the same item a second
    // time answers itemNotFound.
    return removed ? SecretStatus::success : SecretStatus::itemNotFound;
}

}  // namespace zemblaro
