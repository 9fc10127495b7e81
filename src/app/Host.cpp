// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Host.h"

#include "host/HostIdentity.h"
#include "input/FastReceiver.h"
#include "input/ThreadedInputQueue.h"
#include "platform/choice/Backends.h"
#include "platform/desktop/HostName.h"
#include "platform/keyring/KeyStoreFactory.h"
#include "platform/net/Descriptors.h"
#include "platform/net/KeepAlive.h"
#include "platform/net/SocketMarking.h"

#include <algorithm>

namespace tessil {

struct Host::Parts {
    Parts(const PlatformChoice& platform, const Settings& settings, const std::string& whyNoDisplay, Defaults& defaults)
        : input(makeInputBackends(platform,
            { .scrollPixelsPerNotch = settings.scrollPixelsPerNotch,
                .command = settings.commandModifier,
                .defaults = &defaults }))
        , keyMaps(makeKeyMapSource(platform))
        , nowPlaying(makeNowPlayingProbe(platform, settings.preferredPlayers))
        , screen(makeScreenStreamer(platform))
        , apps(makeRunningApps(platform))
        , clipboard(makeClipboard(platform, whyNoDisplay))
        , trust(makeTrustProvider(platform))
    { }

    std::unique_ptr<KeyStore> keyStore = makeKeyStore();
    std::unique_ptr<ServiceAdvertiser> advertiser = makeServiceAdvertiser();
    // The receiver posts to the input thread, so it is declared after it and goes first.
    ThreadedInputQueue input;
    FastReceiver datagrams { input, QHostAddress::Any, markInteractiveVoice };
    std::unique_ptr<KeyMapSource> keyMaps;
    std::unique_ptr<NowPlayingProbe> nowPlaying;
    std::unique_ptr<ScreenStreamer> screen;
    std::unique_ptr<RunningApps> apps;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<TrustProvider> trust;
};

Host::Host(HostOptions options, PlatformChoice platform, const std::string& whyNoDisplay, Defaults& defaults,
    Settings settings, PairingPanel& panel, Log log)
    : m_platform(std::move(platform))
    , m_defaults(defaults)
    , m_settings(std::move(settings))
    , m_parts(std::make_unique<Parts>(m_platform, m_settings, whyNoDisplay, m_defaults))
{
    ServerSettings serverSettings;
    serverSettings.hostName = options.name.value_or(localHostName());
    serverSettings.port = options.port;
    serverSettings.prepareConnection = [](qintptr descriptor) { setKeepAlive(descriptor); };
    serverSettings.freeDescriptors = freeDescriptors;
    m_server = std::make_unique<TessilServer>(
        ServerParts {
            .defaults = m_defaults,
            .keyStore = *m_parts->keyStore,
            .panel = panel,
            .advertiser = *m_parts->advertiser,
            .datagrams = m_parts->datagrams,
            .input = m_parts->input,
            .keyMaps = *m_parts->keyMaps,
            .nowPlaying = *m_parts->nowPlaying,
            .screen = *m_parts->screen,
            .apps = *m_parts->apps,
            .clipboard = *m_parts->clipboard,
            .trust = *m_parts->trust,
            .hostInfo = [] { return hostInfo(); },
        },
        serverSettings);
    QObject::connect(
        m_server.get(), &TessilServer::problem, m_server.get(), [log](const std::string& line) { log(line); });
}

Host::~Host()
{
    m_server.reset();
    m_parts.reset();
}

void Host::start()
{
    // Best effort: with the soft limit as it was, the spare descriptors are kept all the same.
    (void)raiseDescriptorLimit();
    m_server->start();
}

std::string Host::keyStoreDescription() const
{
    return m_parts->keyStore->description();
}

std::vector<std::string> Host::unavailable() const
{
    std::vector<std::string> reasons;
    if (!m_parts->trust->trusted())
        reasons.push_back(m_parts->trust->whyUntrusted());
    for (std::string why : { m_parts->input.whyUnavailable(), m_parts->datagrams.whyUnavailable(),
             m_parts->keyMaps->whyUnavailable(), m_parts->screen->whyUnavailable(), m_parts->apps->whyUnavailable(),
             m_parts->clipboard->whyUnavailable(), m_parts->nowPlaying->whyUnavailable() }) {
        // Services that depend on one thing say so alike: once is enough.
        if (!why.empty() && std::find(reasons.begin(), reasons.end(), why) == reasons.end())
            reasons.push_back(why);
    }
    return reasons;
}

std::string Host::whyUntrusted() const
{
    return m_parts->trust->trusted() ? std::string() : m_parts->trust->whyUntrusted();
}

std::vector<ControlHandler::Phone> Host::phones() const
{
    std::vector<ControlHandler::Phone> phones;
    for (const auto& phone : m_server->phones())
        phones.push_back({ phone.id, phone.name });
    return phones;
}

Result<bool, std::string> Host::forget(const std::string& id)
{
    const auto& phones = m_server->phones();
    if (std::none_of(phones.begin(), phones.end(), [&](const PairedPhone& phone) { return phone.id == id; }))
        return false;
    if (auto forgotten = m_server->forget(id); !forgotten)
        return fail(forgotten.error());
    return true;
}

Result<void, std::string> Host::forgetAll()
{
    return m_server->forgetAll();
}

} // namespace tessil
