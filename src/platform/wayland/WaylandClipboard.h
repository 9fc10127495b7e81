// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/Clipboard.h"

#include <map>
#include <memory>
#include <set>
#include <string>

struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace tessil {

class WaylandConnection;

// The clipboard of a wlroots compositor (or KDE's) through data control, which lets a client without a window
// read and set the selection. Used on the main thread, whose event loop serves the text set here to whoever
// pastes it until another client takes the clipboard.
//
// Reads the selection's "text/plain;charset=utf-8", else "UTF8_STRING", else "text/plain", waiting at most two
// seconds for the client that holds it.
class WaylandClipboard final : public Clipboard {
public:
    WaylandClipboard();
    ~WaylandClipboard() override;

    WaylandClipboard(const WaylandClipboard&) = delete;
    WaylandClipboard& operator=(const WaylandClipboard&) = delete;

    void setText(const std::string& text) override;
    std::string text() override;
    std::string whyUnavailable() const override;

    // Whether the clipboard still holds the text set here last: no other client has taken it since.
    bool holdsOwnText();

private:
    struct Offer {
        std::set<std::string> types;
    };

    bool connected();
    void disconnect();
    void forget(zwlr_data_control_offer_v1* offer);

    static void onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void onFinished(void* data, zwlr_data_control_device_v1*);
    static void onPrimarySelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void onOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* type);
    static void onSend(void* data, zwlr_data_control_source_v1* source, const char* type, std::int32_t fd);
    static void onCancelled(void* data, zwlr_data_control_source_v1* source);

    std::unique_ptr<WaylandConnection> m_connection;
    mutable std::string m_whyNot;
    zwlr_data_control_device_v1* m_device = nullptr;
    std::map<zwlr_data_control_offer_v1*, Offer> m_offers;
    zwlr_data_control_offer_v1* m_selection = nullptr;
    zwlr_data_control_source_v1* m_source = nullptr;
    std::string m_served;
};

} // namespace tessil
