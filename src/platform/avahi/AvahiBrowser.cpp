// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avahi/AvahiBrowser.h"

#include "platform/avahi/QtAvahiPoll.h"

#include <QEventLoop>
#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include <net/if.h>

namespace tessil {

namespace {

    using namespace std::chrono_literals;

    // When an IPv6 address comes first, how long an IPv4 one of the same service is still waited for.
    constexpr auto ipv4Grace = 300ms;

    const std::string byNameImpossible = ": hosts cannot be found by name; use --host and --port";
    const std::string daemonMissing = "Avahi is not running (avahi-daemon)" + byNameImpossible;
    const std::string busMissing
        = "The system D-Bus, through which Avahi is reached, is not running" + byNameImpossible;
    const std::string daemonGone = "Avahi stopped (avahi-daemon) while looking for hosts" + byNameImpossible;

    std::string avahiFailure(int error)
    {
        if (error == AVAHI_ERR_DISCONNECTED)
            return daemonGone;
        return std::string("Avahi failed: ") + avahi_strerror(error) + byNameImpossible;
    }

    std::string seconds(std::chrono::milliseconds wait)
    {
        auto tenths = (wait.count() + 50) / 100;
        std::string text = std::to_string(tenths / 10);
        if (tenths % 10 != 0)
            text += "." + std::to_string(tenths % 10);
        return text + " s";
    }

    bool isLinkLocal(const AvahiAddress& address)
    {
        return address.proto == AVAHI_PROTO_INET6 && address.data.ipv6.address[0] == 0xfe
            && (address.data.ipv6.address[1] & 0xc0) == 0x80;
    }

    // Numeric, and for an IPv6 link-local address with the interface it is reached through.
    std::string addressText(const AvahiAddress& address, AvahiIfIndex interface)
    {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, &address);
        std::string result = text;
        char name[IF_NAMESIZE] = {};
        if (isLinkLocal(address) && interface >= 0 && ::if_indextoname(unsigned(interface), name))
            result += std::string("%") + name;
        return result;
    }

    struct Resolved {
        FoundService service;
        bool ipv4 = false;
    };

    // One look on the network through the daemon: browses for the type and resolves what it finds (only the
    // wanted name, if one is given), inside a local event loop that ends when the time is up or, for a wanted
    // name, once it is resolved. Every Avahi object belongs to it and goes with it.
    class Lookup {
    public:
        Lookup(std::string_view type, std::optional<std::string> wanted)
            : m_type(type)
            , m_wanted(std::move(wanted))
        {
            m_deadline.setSingleShot(true);
            // A coarse timer may end the wait up to 5 % early.
            m_deadline.setTimerType(Qt::PreciseTimer);
            m_grace.setSingleShot(true);
            m_grace.setInterval(ipv4Grace);
            QObject::connect(&m_deadline, &QTimer::timeout, &m_context, [this] { finish(); });
            QObject::connect(&m_grace, &QTimer::timeout, &m_context, [this] { finish(); });
        }

        ~Lookup() { release(); }

        Lookup(const Lookup&) = delete;
        Lookup& operator=(const Lookup&) = delete;

        // Runs for at most `wait`; an error means the daemon could not be asked (or stopped answering).
        std::optional<BrowseError> run(std::chrono::milliseconds wait)
        {
            start(wait);
            // Also after a failure to start: the loop is where the Avahi objects go (see finish()).
            m_loop.exec();
            return m_failure;
        }

        const std::map<std::string, std::vector<Resolved>>& resolved() const { return m_resolved; }

        // The first IPv4 address resolved for the wanted name, else the first IPv6 one.
        std::optional<FoundService> best() const
        {
            auto found = m_resolved.find(m_wanted.value_or(std::string()));
            if (found == m_resolved.end() || found->second.empty())
                return std::nullopt;
            auto ipv4 = std::find_if(
                found->second.begin(), found->second.end(), [](const Resolved& entry) { return entry.ipv4; });
            return ipv4 != found->second.end() ? ipv4->service : found->second.front().service;
        }

    private:
        void start(std::chrono::milliseconds wait)
        {
            int error = 0;
            // With AVAHI_CLIENT_NO_FAIL the client tells a missing bus (it cannot be made) from a missing daemon
            // (it is made, and would wait for the daemon); neither is waited for.
            m_client = avahi_client_new(m_poll.api(), AVAHI_CLIENT_NO_FAIL, clientCallback, this, &error);
            if (!m_client)
                return fail(error == AVAHI_ERR_NO_DAEMON ? busMissing : avahiFailure(error));
            if (m_failure)
                return;
            if (avahi_client_get_state(m_client) == AVAHI_CLIENT_CONNECTING)
                return fail(daemonMissing);

            m_browser = avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, m_type.c_str(),
                nullptr, AvahiLookupFlags(0), browserCallback, this);
            if (!m_browser) {
                return fail(
                    "Cannot look for services of type " + m_type + ": " + avahi_strerror(avahi_client_errno(m_client)));
            }
            m_deadline.start(std::max(wait, 0ms));
        }

        // Ends the look from the event loop, never from inside an Avahi callback. The Avahi objects are freed
        // first, and the loop ends only after that: the Qt objects behind their watches and timeouts are
        // deleted later by the loop they were freed in, which must be this one and not the caller's (which
        // may never run).
        void finish()
        {
            if (m_finishing)
                return;
            m_finishing = true;
            m_deadline.stop();
            m_grace.stop();
            QMetaObject::invokeMethod(
                &m_context,
                [this] {
                    release();
                    QMetaObject::invokeMethod(
                        &m_context, [this] { m_loop.quit(); }, Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
        }

        void release()
        {
            for (const auto& [resolver, key] : m_resolvers)
                avahi_service_resolver_free(resolver);
            m_resolvers.clear();
            if (m_browser)
                avahi_service_browser_free(m_browser);
            m_browser = nullptr;
            if (m_client)
                avahi_client_free(m_client);
            m_client = nullptr;
        }

        // A service as the browser reports it: once per interface and protocol it is seen on.
        using Key = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string>;

        static void clientCallback(AvahiClient* client, AvahiClientState state, void* self)
        {
            auto* lookup = static_cast<Lookup*>(self);
            if (state == AVAHI_CLIENT_FAILURE)
                lookup->fail(avahiFailure(avahi_client_errno(client)));
            // The daemon left the bus once the look had begun (before, run() says it is missing).
            else if (state == AVAHI_CLIENT_CONNECTING && lookup->m_browser)
                lookup->fail(daemonGone);
        }

        static void browserCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
            AvahiBrowserEvent event, const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
            void* self)
        {
            static_cast<Lookup*>(self)->browsed(browser, interface, protocol, event, name, type, domain);
        }

        static void resolverCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
            AvahiResolverEvent event, const char* name, const char*, const char*, const char*,
            const AvahiAddress* address, std::uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* self)
        {
            auto* lookup = static_cast<Lookup*>(self);
            if (event == AVAHI_RESOLVER_FOUND && name && address)
                lookup->resolvedOne(
                    resolver, name, addressText(*address, interface), port, address->proto == AVAHI_PROTO_INET);
            // A failure (mostly no address of that family within the daemon's timeout) leaves the other
            // family's resolver, and the rest of the wait, to find the service.
            lookup->dropResolver(resolver);
        }

        void browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
            AvahiBrowserEvent event, const char* name, const char* type, const char* domain)
        {
            switch (event) {
            case AVAHI_BROWSER_NEW: {
                if (!name || !type || !domain || (m_wanted && *m_wanted != name))
                    break;
                Key key { interface, protocol, name, domain };
                if (std::find_if(
                        m_resolvers.begin(), m_resolvers.end(), [&](const auto& entry) { return entry.second == key; })
                    != m_resolvers.end())
                    break;
                // One resolver per address family: the daemon's own answer for "either" is whichever comes
                // first, and IPv4 is to be preferred.
                for (AvahiProtocol family : { AVAHI_PROTO_INET, AVAHI_PROTO_INET6 }) {
                    AvahiServiceResolver* resolver = avahi_service_resolver_new(m_client, interface, protocol, name,
                        type, domain, family, AVAHI_LOOKUP_NO_TXT, resolverCallback, this);
                    if (resolver)
                        m_resolvers.emplace(resolver, key);
                }
                break;
            }
            case AVAHI_BROWSER_REMOVE:
                // Gone from this interface: what was resolved through it no longer holds.
                if (name && domain)
                    forget(Key { interface, protocol, name, domain });
                break;
            case AVAHI_BROWSER_FAILURE:
                fail(std::string("Looking for hosts failed: ")
                    + avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))));
                break;
            case AVAHI_BROWSER_ALL_FOR_NOW:
            case AVAHI_BROWSER_CACHE_EXHAUSTED:
                // Only hints that the answers so far are in; hosts that answer late still count within the wait.
                break;
            }
        }

        void resolvedOne(
            AvahiServiceResolver* resolver, const std::string& name, std::string address, std::uint16_t port, bool ipv4)
        {
            auto key = m_resolvers.find(resolver);
            if (key == m_resolvers.end())
                return;
            std::vector<Resolved>& entries = m_resolved[name];
            Resolved entry { FoundService { name, std::move(address), port }, ipv4 };
            if (std::none_of(entries.begin(), entries.end(),
                    [&](const Resolved& other) { return other.service == entry.service; }))
                entries.push_back(entry);
            m_resolvedBy[key->second].push_back(std::move(entry.service));
            if (!m_wanted)
                return;
            if (ipv4)
                finish();
            else if (!m_grace.isActive())
                m_grace.start();
        }

        void dropResolver(AvahiServiceResolver* resolver)
        {
            if (m_resolvers.erase(resolver))
                avahi_service_resolver_free(resolver);
        }

        void forget(const Key& key)
        {
            for (auto entry = m_resolvers.begin(); entry != m_resolvers.end();) {
                if (entry->second == key) {
                    avahi_service_resolver_free(entry->first);
                    entry = m_resolvers.erase(entry);
                } else {
                    ++entry;
                }
            }
            auto gone = m_resolvedBy.find(key);
            if (gone == m_resolvedBy.end())
                return;
            const std::string& name = std::get<2>(key);
            std::vector<Resolved>& entries = m_resolved[name];
            for (const FoundService& service : gone->second) {
                // Still held if another interface or protocol resolved to the same address.
                bool elsewhere = std::any_of(m_resolvedBy.begin(), m_resolvedBy.end(), [&](const auto& other) {
                    return other.first != key
                        && std::find(other.second.begin(), other.second.end(), service) != other.second.end();
                });
                if (!elsewhere)
                    std::erase_if(entries, [&](const Resolved& entry) { return entry.service == service; });
            }
            m_resolvedBy.erase(gone);
            if (entries.empty())
                m_resolved.erase(name);
            if (m_wanted && !best())
                m_grace.stop();
        }

        void fail(std::string text)
        {
            if (!m_failure)
                m_failure = BrowseError { BrowseError::Kind::unavailable, std::move(text) };
            finish();
        }

        // Made first, so that it goes last: every Avahi object below uses it until it is freed.
        QtAvahiPoll m_poll;
        std::string m_type;
        std::optional<std::string> m_wanted;
        AvahiClient* m_client = nullptr;
        AvahiServiceBrowser* m_browser = nullptr;
        std::map<AvahiServiceResolver*, Key> m_resolvers;
        std::map<Key, std::vector<FoundService>> m_resolvedBy;
        std::map<std::string, std::vector<Resolved>> m_resolved; // by name, in the order they came
        std::optional<BrowseError> m_failure;
        bool m_finishing = false;
        QEventLoop m_loop;
        QTimer m_deadline;
        QTimer m_grace;
        // Receives the deferred work; made last, so that it goes first.
        QObject m_context;
    };

} // namespace

Result<std::vector<FoundService>, BrowseError> browseServices(std::string_view type, std::chrono::milliseconds wait)
{
    std::vector<FoundService> found;
    std::optional<BrowseError> error;
    {
        Lookup lookup(type, std::nullopt);
        error = lookup.run(wait);
        for (const auto& [name, entries] : lookup.resolved()) {
            bool anyIpv4
                = std::any_of(entries.begin(), entries.end(), [](const Resolved& entry) { return entry.ipv4; });
            for (const Resolved& entry : entries) {
                if (entry.ipv4 || !anyIpv4)
                    found.push_back(entry.service);
            }
        }
    }
    if (error)
        return fail(std::move(*error));
    std::sort(found.begin(), found.end(), [](const FoundService& a, const FoundService& b) {
        return std::tie(a.name, a.address, a.port) < std::tie(b.name, b.address, b.port);
    });
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

Result<FoundService, BrowseError> resolveService(
    std::string_view type, std::string_view name, std::chrono::milliseconds wait)
{
    std::optional<FoundService> found;
    std::optional<BrowseError> error;
    {
        Lookup lookup(type, std::string(name));
        error = lookup.run(wait);
        found = lookup.best();
    }
    if (found)
        return *found;
    if (error)
        return fail(std::move(*error));
    return fail(BrowseError { BrowseError::Kind::notFound,
        "No host named \"" + std::string(name) + "\" answered on the local network within " + seconds(wait) });
}

} // namespace tessil
