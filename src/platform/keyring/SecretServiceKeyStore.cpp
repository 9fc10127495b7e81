// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keyring/SecretServiceKeyStore.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace tessil {

namespace {

    // Every item carries the group attribute, empty for "no group": the Secret Service matches items whose
    // attributes include the query's, so a query without the attribute would also find the items of every group.
    const SecretSchema* schema()
    {
        static const SecretSchema* const instance
            = secret_schema_new("app.tessil.KeyStore", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                "account", SECRET_SCHEMA_ATTRIBUTE_STRING, "group", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
        return instance;
    }

    constexpr const char* itemLabel = "Tessil phone key";
    constexpr int probeTimeoutMs = 1000;

    template <class T, auto free> struct GDeleter {
        void operator()(T* object) const { free(object); }
    };
    using ErrorPtr = std::unique_ptr<GError, GDeleter<GError, g_error_free>>;
    using ValuePtr = std::unique_ptr<SecretValue, GDeleter<SecretValue, secret_value_unref>>;
    using TablePtr = std::unique_ptr<GHashTable, GDeleter<GHashTable, g_hash_table_unref>>;
    using VariantPtr = std::unique_ptr<GVariant, GDeleter<GVariant, g_variant_unref>>;
    using ContextPtr = std::unique_ptr<GMainContext, GDeleter<GMainContext, g_main_context_unref>>;
    using SourcePtr = std::unique_ptr<GSource, GDeleter<GSource, g_source_unref>>;
    using CancellablePtr = std::unique_ptr<GCancellable, GDeleter<GCancellable, g_object_unref>>;
    using ConnectionPtr = std::unique_ptr<GDBusConnection, GDeleter<GDBusConnection, g_object_unref>>;

    void freeRetrievables(GList* items)
    {
        g_list_free_full(items, g_object_unref);
    }
    using RetrievablesPtr = std::unique_ptr<GList, GDeleter<GList, freeRetrievables>>;

    bool carriable(std::string_view text)
    {
        return g_utf8_validate(text.data(), gssize(text.size()), nullptr);
    }

    struct Attributes {
        std::string service, account, group;
    };

    // Attribute values travel as D-Bus strings, UTF-8 without NUL: anything else would be refused on the way or
    // cut short at a NUL and then name another item.
    std::optional<Attributes> attributesOf(
        std::string_view service, std::string_view account, std::optional<std::string_view> group)
    {
        const std::string_view groupText = group.value_or(std::string_view());
        if (!carriable(service) || !carriable(account) || !carriable(groupText))
            return std::nullopt;
        return Attributes { std::string(service), std::string(account), std::string(groupText) };
    }

    // GIO would fall back to launching a bus of its own (dbus-launch --autolaunch) when neither of these exists.
    std::string sessionBusAddress()
    {
        if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
            return address;
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
            std::string path = std::string(runtime) + "/bus";
            struct stat status { };
            if (::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
                gchar* escaped = g_dbus_address_escape_value(path.c_str());
                std::string address = std::string("unix:path=") + escaped;
                g_free(escaped);
                return address;
            }
        }
        return {};
    }

    // Connecting has no timeout of its own, and a bus that accepts but never answers would hang it: connect on
    // a private main context and give up when the timer fires first.
    ConnectionPtr connectWithin(const std::string& address, int timeoutMs)
    {
        ContextPtr context(g_main_context_new());
        g_main_context_push_thread_default(context.get());
        CancellablePtr cancellable(g_cancellable_new());

        struct Attempt {
            GDBusConnection* connection = nullptr;
            bool finished = false;
        } attempt;
        g_dbus_connection_new_for_address(
            address.c_str(),
            GDBusConnectionFlags(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable.get(),
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* done = static_cast<Attempt*>(data);
                done->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
                done->finished = true;
            },
            &attempt);

        SourcePtr timer(g_timeout_source_new(guint(timeoutMs)));
        g_source_set_callback(
            timer.get(),
            [](gpointer data) -> gboolean {
                g_cancellable_cancel(static_cast<GCancellable*>(data));
                return G_SOURCE_REMOVE;
            },
            cancellable.get(), nullptr);
        g_source_attach(timer.get(), context.get());

        while (!attempt.finished)
            g_main_context_iteration(context.get(), TRUE);
        g_source_destroy(timer.get());
        g_main_context_pop_thread_default(context.get());
        return ConnectionPtr(attempt.connection);
    }

} // namespace

bool SecretServiceKeyStore::available()
{
    std::string address = sessionBusAddress();
    if (address.empty())
        return false;
    ConnectionPtr connection = connectWithin(address, probeTimeoutMs);
    if (!connection)
        return false;
    // Reading a property of the service proves that it is one; NO_AUTO_START keeps the bus from launching
    // a keyring daemon that would then ask to be unlocked.
    VariantPtr reply(g_dbus_connection_call_sync(connection.get(), "org.freedesktop.secrets",
        "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, probeTimeoutMs, nullptr, nullptr));
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    return reply != nullptr;
}

bool SecretServiceKeyStore::set(
    ByteView value, std::string_view service, std::string_view account, std::optional<std::string_view> group)
{
    auto attributes = attributesOf(service, account, group);
    if (!attributes)
        return false;
    ValuePtr secret(secret_value_new(
        reinterpret_cast<const gchar*>(value.data()), gssize(value.size()), "application/octet-stream"));
    GError* error = nullptr;
    // Storing replaces the item whose attributes are all the same, in one step.
    const bool stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, itemLabel, secret.get(),
        nullptr, &error, "service", attributes->service.c_str(), "account", attributes->account.c_str(), "group",
        attributes->group.c_str(), nullptr);
    ErrorPtr owned(error);
    return stored && !error;
}

std::optional<Bytes> SecretServiceKeyStore::get(
    std::string_view service, std::string_view account, std::optional<std::string_view> group)
{
    auto attributes = attributesOf(service, account, group);
    if (!attributes)
        return std::nullopt;
    GError* error = nullptr;
    ValuePtr secret(
        secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", attributes->service.c_str(), "account",
            attributes->account.c_str(), "group", attributes->group.c_str(), nullptr));
    ErrorPtr owned(error);
    if (!secret || error)
        return std::nullopt;
    gsize length = 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(secret.get(), &length));
    return Bytes(data, data + length);
}

void SecretServiceKeyStore::remove(
    std::string_view service, std::string_view account, std::optional<std::string_view> group)
{
    auto attributes = attributesOf(service, account, group);
    if (!attributes)
        return;
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", attributes->service.c_str(), "account",
        attributes->account.c_str(), "group", attributes->group.c_str(), nullptr);
    ErrorPtr owned(error);
}

void SecretServiceKeyStore::migrate(std::string_view service, std::string_view toGroup)
{
    if (!carriable(service) || !carriable(toGroup))
        return;
    const std::string serviceText(service);
    GError* error = nullptr;
    RetrievablesPtr items(secret_password_search_sync(schema(),
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error,
        "service", serviceText.c_str(), nullptr));
    ErrorPtr owned(error);
    if (error)
        return;
    for (GList* node = items.get(); node; node = node->next) {
        auto* item = SECRET_RETRIEVABLE(node->data);
        TablePtr attributes(secret_retrievable_get_attributes(item));
        const auto* account = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "account"));
        const auto* group = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "group"));
        if (!account || std::string_view(group ? group : "") == toGroup)
            continue;
        ValuePtr secret(secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr));
        if (!secret || get(service, account, toGroup))
            continue;
        gsize length = 0;
        const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(secret.get(), &length));
        set(ByteView(data, length), service, account, toGroup);
    }
}

std::optional<std::vector<std::string>> SecretServiceKeyStore::keepOnly(
    std::string_view service, const std::vector<std::string>& keep)
{
    if (!carriable(service))
        return std::nullopt;
    const std::string serviceText(service);
    GError* error = nullptr;
    RetrievablesPtr items(secret_password_search_sync(
        schema(), SECRET_SEARCH_ALL, nullptr, &error, "service", serviceText.c_str(), "group", "", nullptr));
    ErrorPtr owned(error);
    if (error)
        return {};
    std::vector<std::string> present, unlisted;
    for (GList* node = items.get(); node; node = node->next) {
        TablePtr attributes(secret_retrievable_get_attributes(SECRET_RETRIEVABLE(node->data)));
        const auto* account = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "account"));
        if (!account)
            continue;
        if (std::find(keep.begin(), keep.end(), account) == keep.end())
            unlisted.emplace_back(account);
        else if (std::find(present.begin(), present.end(), account) == present.end())
            present.emplace_back(account);
    }
    for (const std::string& account : unlisted)
        remove(service, account);
    return present;
}

std::string SecretServiceKeyStore::description() const
{
    return "Secret Service";
}

} // namespace tessil
