// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avahi/QtAvahiPoll.h"
#include "server/ServiceAdvertiser.h"

#include <QObject>
#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>

#include <optional>

namespace tessil {

// Publishes the service through the Avahi daemon, over the system D-Bus, from the Qt event loop of the thread
// that makes it. A daemon that is missing, or that goes away, is waited for and the service published again
// when it comes (back); a system bus that cannot be reached is tried again every few seconds. On a name
// collision Avahi's alternative name ("Name #2") is taken, and reported once it is established.
class AvahiAdvertiser final : public ServiceAdvertiser {
public:
    AvahiAdvertiser();
    ~AvahiAdvertiser() override;

    void advertise(const std::string& name, const std::string& type, std::uint16_t port,
        std::function<void(const Status&)> onStatus) override;
    void withdraw() override;

private:
    static void clientCallback(AvahiClient* client, AvahiClientState state, void* self);
    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
    void clientChanged(AvahiClient* client, AvahiClientState state);
    void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state);

    void connectClient();
    void dropClient();
    void publish(AvahiClient* client);
    void retryLater();
    void later(std::function<void()> work);
    void report(bool advertised, std::string reasonOrName);

    QtAvahiPoll m_poll;
    AvahiClient* m_client = nullptr;
    AvahiEntryGroup* m_group = nullptr;
    std::string m_name; // the name asked for, or the alternative in use after a collision
    std::string m_type;
    std::uint16_t m_port = 0;
    std::function<void(const Status&)> m_onStatus;
    std::optional<Status> m_reported;
    // Deferred work runs only while the advertisement it was made for is still the current one.
    std::uint64_t m_generation = 0;
    QTimer m_retry;
    // Receives the deferred work; made last, so that it goes first and takes what is still queued with it.
    QObject m_context;
};

} // namespace tessil
