// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Host.h"

#include "host/HostIdentity.h"
#include "input/FastReceiver.h"
#include "input/ThreadedInputQueue.h"
#include "platform/choice/Backends.h"
#include "platform/hostname/HostName.h"
#include "platform/keyring/SecretValues.h"
#include "platform/net/Descriptors.h"
#include "platform/net/KeepAlive.h"
#include "platform/net/SocketMarking.h"
#include "server/HostState.h"

#include <algorithm>

namespace tessil {
namespace {

    // Which notches a scroll makes and which key Command stands for are the injector's to know.
    void setInputPreferences(ThreadedInputQueue& input, const Settings& settings)
    {
        input.post([notch = settings.scrollPixelsPerNotch, command = settings.commandModifier](
                       InputInjector& injector) { injector.setPreferences(notch, command); });
    }

} // namespace

struct Host::Parts {
    Parts(const PlatformChoice& platform, const Settings& settings, std::uint16_t udpPort,
        const std::string& whyNoDisplay, std::unique_ptr<KeyStore> keys)
        : keyStore(std::move(keys))
        , backends(platform.backends({ .whyNoDisplay = whyNoDisplay,
              .defaults = &secrets,
              .desktopConsentEveryStart = settings.desktopConsentEveryStart }))
        , input(backends->input())
        , datagrams(input, QHostAddress::Any, markInteractiveVoice,
              // Only the default port gives way to another program; a port the user chose is kept or fails.
              { .number = udpPort, .fallback = udpPort == defaultPort })
        , keyMaps(backends->keyMaps())
        , nowPlaying(makeNowPlayingProbe(platform, settings.preferredPlayers))
        , screen(backends->screen())
        , apps(backends->windowList())
        , clipboard(backends->clipboard())
        , trust(backends->trust())
    {
        setInputPreferences(input, settings);
    }

    std::unique_ptr<KeyStore> keyStore;
    // The desktop portal's consent token is a credential: it is kept with the phones' keys.
    SecretValues secrets { *keyStore };
    std::unique_ptr<ServiceAdvertiser> advertiser = makeServiceAdvertiser();
    // What the services below share (the portal's session) lives as long as they do.
    std::unique_ptr<BackendSet> backends;
    // The receiver posts to the input thread, so it is declared after it and goes first.
    ThreadedInputQueue input;
    FastReceiver datagrams;
    std::unique_ptr<KeyMapSource> keyMaps;
    std::unique_ptr<NowPlayingProbe> nowPlaying;
    std::unique_ptr<ScreenStreamer> screen;
    std::unique_ptr<RunningApps> apps;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<TrustProvider> trust;
};

Host::Host(HostOptions options, PlatformChoice platform, const std::string& whyNoDisplay, Defaults& state,
    ChosenKeyStore keys, Settings settings, PairingPanel& panel, Log log)
    : m_options(std::move(options))
    , m_platform(std::move(platform))
    , m_state(state)
    , m_keyStoreKind(keys.kind)
    , m_settings(std::move(settings))
    , m_log(log)
    , m_parts(std::make_unique<Parts>(
          m_platform, m_settings, m_options.udpPort.value_or(m_settings.udpPort), whyNoDisplay, std::move(keys.store)))
{
    ServerSettings serverSettings;
    // The computer's own name is asked of hostnamed, a D-Bus round trip: only when no name was given.
    serverSettings.hostName = m_options.name ? *m_options.name : m_settings.name ? *m_settings.name : localHostName();
    serverSettings.port = requestedPort();
    serverSettings.portFallback = !m_options.port && serverSettings.port == defaultPort;
    serverSettings.pruneUnlistedKeys = !m_options.stateFromPreviousCopy;
    serverSettings.prepareConnection = [](qintptr descriptor) { setKeepAlive(descriptor); };
    serverSettings.freeDescriptors = freeDescriptors;
    m_server = std::make_unique<TessilServer>(
        ServerParts {
            .defaults = m_state,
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
    QObject::connect(m_server.get(), &TessilServer::phonesChanged, m_server.get(), [this] { recordKeyStore(); });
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
    recordKeyStore();
}

void Host::recordKeyStore()
{
    // From the first pairing on, the phones' keys stay in this store: another one found at a later start (a
    // keyring that was not running yet) is never silently taken instead.
    if (!m_server->hasPairedPhones() || m_state.value(hostState::keyStore))
        return;
    if (!m_state.setValue(hostState::keyStore, std::string(recordedName(m_keyStoreKind))))
        m_log("the key store in use cannot be recorded in the state");
}

std::uint16_t Host::requestedPort() const
{
    return m_options.port.value_or(m_settings.port);
}

std::uint16_t Host::requestedUdpPort() const
{
    return m_options.udpPort.value_or(m_settings.udpPort);
}

void Host::applySettings(Settings settings)
{
    if (settings == m_settings)
        return;
    if (!m_options.name && settings.name != m_settings.name)
        m_server->setHostName(settings.name ? *settings.name : localHostName());
    if (settings.scrollPixelsPerNotch != m_settings.scrollPixelsPerNotch
        || settings.commandModifier != m_settings.commandModifier) {
        setInputPreferences(m_parts->input, settings);
    }
    if (settings.preferredPlayers != m_settings.preferredPlayers)
        m_parts->nowPlaying->setPreferredPlayers(settings.preferredPlayers);
    if ((!m_options.port && settings.port != m_settings.port)
        || (!m_options.udpPort && settings.udpPort != m_settings.udpPort))
        m_log("the changed port settings take effect at the next start of tessil");
    m_settings = std::move(settings);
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
    for (std::string why :
        { m_parts->input.whyUnavailable(), m_parts->input.whyActionsUnavailable(), m_parts->datagrams.whyUnavailable(),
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

std::string Host::inputRoute() const
{
    return m_parts->trust->inputRoute();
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
