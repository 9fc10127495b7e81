// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Settings.h"
#include "app/control/ControlHandler.h"
#include "platform/choice/PlatformChoice.h"
#include "platform/keyring/KeyStoreChoice.h"
#include "server/PairingPanel.h"
#include "server/TessilServer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessil {

// What the command line says, which wins over the settings.
struct HostOptions {
    // The name shown to phones and advertised.
    std::optional<std::string> name;
    // 0: the system chooses.
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> udpPort;
    // The state came from its previous copy, which may list fewer phones than have keys: none is removed.
    bool stateFromPreviousCopy = false;
};

// One running host: the settings, the key store, the backends of the chosen platform, the input thread with its
// datagram receiver, the advertiser and the server over them, made in the order they depend on one another and
// taken down in reverse. Every front end — the terminal one and the tray one — drives phones through it; the front
// end brings the pairing panel and the application object, which must exist first. Main thread only.
class Host {
public:
    using Log = std::function<void(const std::string& line)>;

    // whyNoDisplay: why the application object has no display (the clipboard needs one); empty when it has.
    // state (the host's own record) outlives the host; keys is the key store it records. log takes the host's
    // diagnostics, one line each. Starts nothing: see start.
    Host(HostOptions options, PlatformChoice platform, const std::string& whyNoDisplay, Defaults& state,
        ChosenKeyStore keys, Settings settings, PairingPanel& panel, Log log);
    // The server goes first: it withdraws the advertisement and drops its connections while everything it uses
    // is still there; the input thread last, releasing whatever is held.
    ~Host();

    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads the paired phones and starts listening and advertising.
    void start();

    TessilServer& server() { return *m_server; }
    Defaults& state() { return m_state; }
    const Settings& settings() const { return m_settings; }
    // Applies what can change while running (the name, scrolling, the Command key, the players); a changed
    // port is logged as taking effect at the next start.
    void applySettings(Settings settings);
    // The TCP and UDP ports asked for (0: the system chooses).
    std::uint16_t requestedPort() const;
    std::uint16_t requestedUdpPort() const;
    const PlatformChoice& platform() const { return m_platform; }
    // Where the phones' keys are kept, for the status.
    std::string keyStoreDescription() const;
    // What does not work in this session, each a sentence saying why, each once.
    std::vector<std::string> unavailable() const;
    // Why input cannot reach the desktop and how to fix it; empty when it can.
    std::string whyUntrusted() const;
    // Which way input takes to the desktop and why the ways before it were passed over; empty where there is one.
    std::string inputRoute() const;

    // The control socket's requests about phones.
    std::vector<ControlHandler::Phone> phones() const;
    // False when no paired phone has that id; an error when the list could not be saved without it.
    Result<bool, std::string> forget(const std::string& id);
    Result<void, std::string> forgetAll();

private:
    struct Parts;

    void recordKeyStore();

    HostOptions m_options;
    PlatformChoice m_platform;
    Defaults& m_state;
    KeyStoreKind m_keyStoreKind;
    Settings m_settings;
    Log m_log;
    std::unique_ptr<Parts> m_parts;
    std::unique_ptr<TessilServer> m_server;
};

} // namespace tessil
