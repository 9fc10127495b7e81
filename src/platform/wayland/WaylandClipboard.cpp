// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/WaylandClipboard.h"

#include "platform/wayland/WaylandConnection.h"

#include <wayland-client.h>
#include <wayland/wlr-data-control-unstable-v1-client.h>

#include <array>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace tessil {

namespace {

    // The types read, best first; the same are offered for the text set here, with the older X names.
    constexpr std::array<const char*, 3> readTypes { "text/plain;charset=utf-8", "UTF8_STRING", "text/plain" };
    constexpr std::array<const char*, 5> offeredTypes { "text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT",
        "STRING" };
    constexpr auto readTimeout = std::chrono::seconds(2);
    // Far more than the phone takes: the rest of a larger selection is not read.
    constexpr std::size_t maxReadBytes = 16 * 1024 * 1024;

} // namespace

WaylandClipboard::WaylandClipboard() = default;

WaylandClipboard::~WaylandClipboard()
{
    disconnect();
}

bool WaylandClipboard::connected()
{
    std::unique_ptr<WaylandConnection> connection;
    const auto state = WaylandConnection::reconnect(
        m_connection, connection, m_whyNot, "the clipboard cannot be used: ", [this] { disconnect(); });
    if (state != WaylandConnection::Reconnection::opened)
        return state == WaylandConnection::Reconnection::live;
    const auto& globals = connection->globals();
    if (!globals.dataControlManager || !globals.seat) {
        m_whyNot = "the clipboard cannot be used: the Wayland compositor does not offer "
                   "zwlr_data_control_manager_v1";
        return false;
    }
    m_whyNot.clear();
    m_connection = std::move(connection);
    static const zwlr_data_control_device_v1_listener deviceListener {
        .data_offer = onDataOffer,
        .selection = onSelection,
        .finished = onFinished,
        .primary_selection = onPrimarySelection,
    };
    m_device = zwlr_data_control_manager_v1_get_data_device(globals.dataControlManager, globals.seat);
    zwlr_data_control_device_v1_add_listener(m_device, &deviceListener, this);
    // The current selection comes at once.
    m_connection->roundtrip();
    return true;
}

void WaylandClipboard::disconnect()
{
    for (auto& [offer, _] : m_offers)
        zwlr_data_control_offer_v1_destroy(offer);
    m_offers.clear();
    m_selection = nullptr;
    if (m_source)
        zwlr_data_control_source_v1_destroy(m_source);
    m_source = nullptr;
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
    m_device = nullptr;
    m_connection.reset();
}

void WaylandClipboard::forget(zwlr_data_control_offer_v1* offer)
{
    if (!offer)
        return;
    m_offers.erase(offer);
    zwlr_data_control_offer_v1_destroy(offer);
}

void WaylandClipboard::onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    auto* self = static_cast<WaylandClipboard*>(data);
    static const zwlr_data_control_offer_v1_listener listener { .offer = onOfferType };
    self->m_offers[offer] = {};
    zwlr_data_control_offer_v1_add_listener(offer, &listener, self);
}

void WaylandClipboard::onOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* type)
{
    auto* self = static_cast<WaylandClipboard*>(data);
    if (auto found = self->m_offers.find(offer); found != self->m_offers.end())
        found->second.types.insert(type);
}

void WaylandClipboard::onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    auto* self = static_cast<WaylandClipboard*>(data);
    if (self->m_selection != offer)
        self->forget(self->m_selection);
    self->m_selection = offer;
}

void WaylandClipboard::onPrimarySelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    // The primary selection (text selected, pasted with the middle button) is not the clipboard.
    static_cast<WaylandClipboard*>(data)->forget(offer);
}

void WaylandClipboard::onFinished(void* data, zwlr_data_control_device_v1*)
{
    // The seat went away: a new device on the next use.
    auto* self = static_cast<WaylandClipboard*>(data);
    self->m_whyNot = "the clipboard cannot be used: the seat is gone";
    for (auto& [offer, _] : self->m_offers)
        zwlr_data_control_offer_v1_destroy(offer);
    self->m_offers.clear();
    self->m_selection = nullptr;
    zwlr_data_control_device_v1_destroy(self->m_device);
    self->m_device = nullptr;
}

// Written from a thread of its own, so that a reader that takes its time holds nothing up.
void WaylandClipboard::onSend(void* data, zwlr_data_control_source_v1*, const char*, std::int32_t fd)
{
    auto* self = static_cast<WaylandClipboard*>(data);
    std::thread([fd, text = self->m_served] {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::size_t done = 0;
        while (done < text.size()) {
            const auto written = ::write(fd, text.data() + done, text.size() - done);
            if (written <= 0)
                break;
            done += static_cast<std::size_t>(written);
        }
        ::close(fd);
    }).detach();
}

void WaylandClipboard::onCancelled(void* data, zwlr_data_control_source_v1* source)
{
    auto* self = static_cast<WaylandClipboard*>(data);
    if (self->m_source == source)
        self->m_source = nullptr;
    zwlr_data_control_source_v1_destroy(source);
}

void WaylandClipboard::setText(const std::string& text)
{
    if (!connected() || !m_device)
        return;
    static const zwlr_data_control_source_v1_listener sourceListener {
        .send = onSend,
        .cancelled = onCancelled,
    };
    auto* source = zwlr_data_control_manager_v1_create_data_source(m_connection->globals().dataControlManager);
    for (const char* type : offeredTypes)
        zwlr_data_control_source_v1_offer(source, type);
    zwlr_data_control_source_v1_add_listener(source, &sourceListener, this);
    // The previous source is cancelled by the compositor once this one replaces it.
    m_source = source;
    m_served = text;
    zwlr_data_control_device_v1_set_selection(m_device, source);
    m_connection->roundtrip();
}

std::string WaylandClipboard::text()
{
    if (!connected() || !m_device)
        return {};
    m_connection->dispatchPending();
    // Its own text is not asked of itself: this thread would wait for itself to send it.
    if (m_source)
        return m_served;
    if (!m_selection)
        return {};
    const auto& types = m_offers[m_selection].types;
    const char* chosen = nullptr;
    for (const char* type : readTypes) {
        if (types.count(type)) {
            chosen = type;
            break;
        }
    }
    if (!chosen)
        return {};
    std::array<int, 2> pipe {};
    if (::pipe2(pipe.data(), O_CLOEXEC) != 0)
        return {};
    zwlr_data_control_offer_v1_receive(m_selection, chosen, pipe[1]);
    m_connection->flush();
    ::close(pipe[1]);

    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + readTimeout;
    std::array<char, 65536> buffer {};
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd descriptor { pipe[0], POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0)
            break;
        const auto got = ::read(pipe[0], buffer.data(), buffer.size());
        if (got <= 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(got));
        if (text.size() >= maxReadBytes)
            break;
    }
    ::close(pipe[0]);
    return text;
}

bool WaylandClipboard::holdsOwnText()
{
    if (!m_source || !m_connection || m_connection->broken())
        return false;
    // Another client's selection cancels this source: whatever the compositor has said so far is heard first.
    return m_connection->roundtrip() && m_source;
}

std::string WaylandClipboard::whyUnavailable() const
{
    if (m_connection)
        return m_whyNot;
    auto connection = WaylandConnection::open();
    if (!connection)
        return "the clipboard cannot be used: " + connection.error();
    if (!(*connection)->globals().dataControlManager)
        return "the clipboard cannot be used: the Wayland compositor does not offer zwlr_data_control_manager_v1";
    return {};
}

} // namespace tessil
