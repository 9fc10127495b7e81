// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avahi/AvahiAdvertiser.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <chrono>

namespace tessil {

namespace {

    constexpr auto retryInterval = std::chrono::seconds(5);
    // A DNS label holds at most 63 bytes.
    constexpr std::size_t maxNameBytes = 63;

    const std::string notAdvertised = "Not advertised on the network: ";
    const std::string daemonMissing = notAdvertised + "the Avahi daemon is not running (avahi-daemon)";
    const std::string busMissing
        = notAdvertised + "the system D-Bus, through which the Avahi daemon is reached, is not running";

    std::string errorText(int error)
    {
        return notAdvertised + avahi_strerror(error);
    }

    // Cut at a character boundary of the UTF-8 text.
    std::string fittingName(const std::string& name)
    {
        if (name.size() <= maxNameBytes)
            return name;
        std::size_t end = maxNameBytes;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
            --end;
        return name.substr(0, end);
    }

    std::string alternativeName(const std::string& name)
    {
        char* alternative = avahi_alternative_service_name(name.c_str());
        if (!alternative)
            return name + " #2";
        std::string text = alternative;
        avahi_free(alternative);
        return text;
    }

} // namespace

AvahiAdvertiser::AvahiAdvertiser()
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryInterval);
    QObject::connect(&m_retry, &QTimer::timeout, &m_context, [this] {
        dropClient();
        connectClient();
    });
}

AvahiAdvertiser::~AvahiAdvertiser()
{
    withdraw();
}

void AvahiAdvertiser::advertise(
    const std::string& name, const std::string& type, std::uint16_t port, std::function<void(const Status&)> onStatus)
{
    withdraw();
    m_name = fittingName(name);
    m_type = type;
    m_port = port;
    m_onStatus = std::move(onStatus);
    connectClient();
}

void AvahiAdvertiser::withdraw()
{
    m_retry.stop();
    ++m_generation;
    m_onStatus = nullptr;
    m_reported.reset();
    dropClient();
}

void AvahiAdvertiser::connectClient()
{
    int error = 0;
    // The callback runs during the call already, with the client that is not yet returned.
    AvahiClient* client = avahi_client_new(m_poll.api(), AVAHI_CLIENT_NO_FAIL, clientCallback, this, &error);
    if (!client) {
        // A client that fails to be made takes any group made in its callback with it.
        m_group = nullptr;
        report(false, error == AVAHI_ERR_NO_DAEMON ? busMissing : errorText(error));
        retryLater();
        return;
    }
    m_client = client;
}

void AvahiAdvertiser::dropClient()
{
    // Freeing the group takes the service off the network at once, with goodbye packets.
    if (m_group)
        avahi_entry_group_free(m_group);
    m_group = nullptr;
    if (m_client)
        avahi_client_free(m_client);
    m_client = nullptr;
}

void AvahiAdvertiser::clientCallback(AvahiClient* client, AvahiClientState state, void* self)
{
    static_cast<AvahiAdvertiser*>(self)->clientChanged(client, state);
}

void AvahiAdvertiser::groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self)
{
    static_cast<AvahiAdvertiser*>(self)->groupChanged(group, state);
}

void AvahiAdvertiser::clientChanged(AvahiClient* client, AvahiClientState state)
{
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        publish(client);
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        // The daemon is (re)claiming its host name; the service is published again once it runs.
        if (m_group)
            avahi_entry_group_reset(m_group);
        break;
    case AVAHI_CLIENT_CONNECTING:
        // Waiting for the daemon to appear on the bus.
        if (m_group)
            avahi_entry_group_free(m_group);
        m_group = nullptr;
        report(false, daemonMissing);
        break;
    case AVAHI_CLIENT_FAILURE:
        // Also when the daemon left the bus or the bus itself went: start over with a new client, which
        // waits for the daemon. The client is not freed inside its own callback.
        if (int error = avahi_client_errno(client); error == AVAHI_ERR_DISCONNECTED) {
            report(false, daemonMissing);
            later([this] {
                dropClient();
                connectClient();
            });
        } else {
            report(false, errorText(error));
            retryLater();
        }
        break;
    }
}

void AvahiAdvertiser::groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state)
{
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        report(true, m_name);
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        // Another machine on the network holds the name.
        m_name = alternativeName(m_name);
        avahi_entry_group_reset(group);
        publish(avahi_entry_group_get_client(group));
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        report(false, errorText(avahi_client_errno(avahi_entry_group_get_client(group))));
        retryLater();
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}

void AvahiAdvertiser::publish(AvahiClient* client)
{
    if (!m_group) {
        m_group = avahi_entry_group_new(client, groupCallback, this);
        if (!m_group) {
            report(false, errorText(avahi_client_errno(client)));
            retryLater();
            return;
        }
    }
    if (!avahi_entry_group_is_empty(m_group))
        return;

    // No TXT record: the phone needs nothing but the name, the host and the port.
    int result = AVAHI_OK;
    for (int attempt = 0; attempt < 100; ++attempt) {
        result = avahi_entry_group_add_service(m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
            m_name.c_str(), m_type.c_str(), nullptr, nullptr, m_port, nullptr);
        if (result != AVAHI_ERR_COLLISION)
            break;
        // A service of this machine holds the name already.
        m_name = alternativeName(m_name);
        avahi_entry_group_reset(m_group);
    }
    if (result >= 0)
        result = avahi_entry_group_commit(m_group);
    if (result < 0) {
        report(false, errorText(result));
        avahi_entry_group_reset(m_group);
    }
}

void AvahiAdvertiser::retryLater()
{
    m_retry.start();
}

void AvahiAdvertiser::later(std::function<void()> work)
{
    QMetaObject::invokeMethod(
        &m_context,
        [this, generation = m_generation, work = std::move(work)] {
            if (generation == m_generation)
                work();
        },
        Qt::QueuedConnection);
}

void AvahiAdvertiser::report(bool advertised, std::string reasonOrName)
{
    Status status;
    status.advertised = advertised;
    (advertised ? status.name : status.reason) = std::move(reasonOrName);
    if (m_reported && m_reported->advertised == status.advertised && m_reported->name == status.name
        && m_reported->reason == status.reason)
        return;
    m_reported = status;
    // Never from inside advertise(), always from the event loop. A copy of the callback is called, as it
    // may withdraw the advertisement.
    later([this, status] {
        if (auto onStatus = m_onStatus)
            onStatus(status);
    });
}

} // namespace tessil
