// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerFixture.h"

#include "core/crypto/SecureSession.h"
#include "server/PhoneTexts.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace tessil {
namespace {

    using namespace std::chrono_literals;

    // Takes any bytes as the key, so the fault table can reveal one of the wrong length or one
    // that was not committed to. The result of line() is dereferenced unchecked, so the handshake
    // has to be one that can be encoded.
    Bytes revealOf(const Bytes& pub)
    {
        return *Handshake(hs::Reveal { .pub = pub, .hasKey = false }).line();
    }

    // Reads under the same service name as the server does. No value means that the store holds no
    // key for this id, which the tests use to check that a key was removed.
    std::optional<Bytes> storedKeyOf(MemoryKeyStore& store, const std::string& id)
    {
        return store.get(TessilServer::keyService, id);
    }

    // Copies the key into the type the store hands back, so that it can be compared directly with
    // the result of storedKeyOf.
    Bytes bytesOf(const SymmetricKey& key)
    {
        return { key.bytes().begin(), key.bytes().end() };
    }

    // ---- Handshake faults: each ends in the close, with or without a serverHello before it.

    struct HandshakeFault {
        // Becomes the last part of the test's name, so it must be unique in the table and hold
        // only letters, digits and underscores, as GoogleTest demands.
        const char* name;
        // Runs on a phone that is connected but has not sent its hello; an entry that needs one
        // sends it itself. A failed ASSERT in here ends this function alone, and the test goes on
        // to its own checks.
        std::function<void(TestPhone&)> act;
        // True where the fault shows only after an acceptable hello. A key of 31 bytes is one such
        // case: the hello carries just the commitment, so the server answers it and sees the
        // length only at the reveal.
        bool getsServerHello;
        // The one line the computer sends, when it must be exactly this.
        std::optional<std::string> onlyLine;
    };

    // Commits to one key, waits for the answer, then sends whatever the caller wants judged as the
    // second step. Without the wait, a close could not be told from a refusal of the hello itself.
    void helloThen(TestPhone& phone, const Bytes& committed, ByteView next)
    {
        phone.sendHello(committed);
        ASSERT_TRUE(phone.awaitServerHello());
        phone.sendRaw(next);
    }

    // Spelled out as it goes over the wire instead of being built with Handshake, so a change in
    // the encoding fails the test too.
    const std::string rejectLine = R"({"reject":{"reason":"Update Tessil on both devices"}})";

    // Each entry breaks one thing. In KeyOf31Bytes and KeyOf33Bytes the revealed key is the
    // committed one, which leaves only the length to object to; in RevealOfAnotherKey the length
    // is right and the commitment is not met. The two version entries alone are answered with a
    // reason. LineOver4096Bytes sends 4097 bytes without a newline, so the close has to come from
    // the length reached and not from a finished line.
    const HandshakeFault handshakeFaults[] = {
        { "SecondHello",
            [](TestPhone& phone) {
                phone.sendHello();
                ASSERT_TRUE(phone.awaitServerHello());
                phone.sendHello();
            },
            true, std::nullopt },
        { "RevealBeforeHello", [](TestPhone& phone) { phone.sendRaw(revealOf(phone.pub)); }, false, std::nullopt },
        { "RevealOfAnotherKey", [](TestPhone& phone) { helloThen(phone, Bytes(32, 9), revealOf(phone.pub)); }, true,
            std::nullopt },
        { "KeyOf31Bytes", [](TestPhone& phone) { helloThen(phone, Bytes(31, 9), revealOf(Bytes(31, 9))); }, true,
            std::nullopt },
        { "KeyOf33Bytes", [](TestPhone& phone) { helloThen(phone, Bytes(33, 9), revealOf(Bytes(33, 9))); }, true,
            std::nullopt },
        { "LowOrderKey", [](TestPhone& phone) { helloThen(phone, Bytes(32, 0), revealOf(Bytes(32, 0))); }, true,
            std::nullopt },
        { "NotJson", [](TestPhone& phone) { phone.sendLine("hello"); }, false, std::nullopt },
        { "AMessageInLineMode", [](TestPhone& phone) { phone.sendLine(R"({"ready":{}})"); }, false, std::nullopt },
        { "PhoneSendsServerHello",
            [](TestPhone& phone) {
                // The line is well formed and carries the phone's real key, so what is wrong is
                // the direction: this message belongs to the computer.
                phone.sendRaw(*Handshake(hs::ServerHello { .pub = phone.pub, .macID = "m", .macName = "n" }).line());
            },
            false, std::nullopt },
        { "PhoneSendsReject",
            [](TestPhone& phone) {
                phone.sendHello();
                ASSERT_TRUE(phone.awaitServerHello());
                // Sent after a proper hello and its answer, so the close is due to the reject
                // itself and not to a missing first step.
                phone.sendRaw(*Handshake(hs::Reject { .reason = "no" }).line());
            },
            true, std::nullopt },
        { "Version2", [](TestPhone& phone) { phone.sendHello(2); }, false, rejectLine },
        { "Version4", [](TestPhone& phone) { phone.sendHello(4); }, false, rejectLine },
        { "LineOver4096Bytes", [](TestPhone& phone) { phone.sendRaw(Bytes(4097, '{')); }, false, std::nullopt },
    };

    // GoogleTest builds a new fixture for each entry, so no entry meets a server that has already
    // counted the aborted handshake of another.
    class HandshakeFaults : public ServerFixture, public testing::WithParamInterface<HandshakeFault> { };

    TEST_P(HandshakeFaults, CloseTheConnection)
    {
        const auto& tested = GetParam();
        auto phone = connect();
        tested.act(*phone);
        ASSERT_TRUE(phone->awaitClosed());
        EXPECT_EQ(phone->serverHello.has_value(), tested.getsServerHello);
        // A serverHello is itself one of the lines, and so is a reject. SecondHello therefore
        // expects 1, Version2 expects 1 and NotJson expects 0.
        EXPECT_EQ(phone->lines.size(),
            tested.getsServerHello ? 1u
                : tested.onlyLine  ? 1u
                                   : 0u)
            << "nothing else, sealed or not, follows";
        if (tested.onlyLine) {
            EXPECT_EQ(phone->lines, std::vector { *tested.onlyLine });
        }
        // A handshake that fails must leave no trace: the user is not asked, and no datagram id
        // stays registered for a phone that is gone.
        EXPECT_TRUE(panel.requests.empty());
        EXPECT_TRUE(datagrams.registered.empty());
    }

    // Names the cases after the entries instead of numbering them, as in
    // Handshake/HandshakeFaults.CloseTheConnection/SecondHello.
    INSTANTIATE_TEST_SUITE_P(Handshake, HandshakeFaults, testing::ValuesIn(handshakeFaults),
        [](const testing::TestParamInfo<HandshakeFault>& tested) { return std::string(tested.param.name); });

    // ---- Pairing.

    using ServerPairing = ServerFixture;

    TEST_F(ServerPairing, ApprovedPhoneIsStoredWelcomedAndAdmitted)
    {
        int phonesChanged = 0;
        QObject::connect(server.get(), &TessilServer::phonesChanged, [&] { ++phonesChanged; });
        auto phone = connect("phone-1", "Ann’s phone");
        phone->sendHello();
        ASSERT_TRUE(phone->awaitServerHello());
        EXPECT_EQ(phone->serverHello->macID, server->hostID());
        EXPECT_EQ(phone->serverHello->macName, "Studio");
        EXPECT_FALSE(phone->serverHello->known);
        phone->sendReveal(false);
        ASSERT_TRUE(phone->await<msg::PairingPending>());
        ASSERT_EQ(panel.requests.size(), 1u);
        // The phone works out the code from its own side of the handshake. Equal codes mean that
        // the user compares the same number on both screens.
        EXPECT_EQ(panel.requests[0].code, phone->keys->code);
        EXPECT_EQ(panel.requests[0].device, "Ann’s phone");

        // While the user is asked, the phone's messages are ignored.
        phone->send(msg::Move { .dx = 1, .dy = 1 });
        phone->send(msg::ClipboardRequest {});
        phone->settle();
        EXPECT_EQ(trust.admitted, 0) << "a phone not admitted yet asks the desktop for nothing";

        panel.pair();
        ASSERT_TRUE(phone->await<msg::Apps>());
        EXPECT_EQ(trust.admitted, 1);
        // The round trip makes sure that what the server sent before its answer has arrived, so
        // the list below is complete. A single clipboard in it shows that the request sent during
        // the question was dropped and not kept for later.
        ASSERT_TRUE(phone->roundTrip());
        EXPECT_EQ(phone->caseNames(),
            (std::vector<std::string> { "pairingPending", "welcome", "status", "hostInfo", "apps", "clipboard" }));
        // The move sent while the user was being asked is not replayed after admission either.
        EXPECT_TRUE(input.handled.empty());

        const auto welcome = phone->received<msg::Welcome>().at(0);
        EXPECT_EQ(welcome.macName, "Studio");
        EXPECT_EQ(welcome.udpPort, datagramPort);
        EXPECT_NE(welcome.udpSID, 0u);
        // The id told to the phone must be the one registered, with the key for the direction from
        // phone to host. With either one wrong, the phone's datagrams could not be matched or
        // opened.
        ASSERT_TRUE(datagrams.registered.contains(welcome.udpSID));
        EXPECT_EQ(datagrams.registered.at(welcome.udpSID), phone->keys->udpPhoneToHost);
        EXPECT_TRUE(phone->received<msg::Status>().at(0).accessibility);
        EXPECT_EQ(phone->received<msg::HostInfo>().at(0), *host);
        EXPECT_EQ(phone->received<msg::Apps>().at(0).value, apps.apps);
        EXPECT_EQ(input.keyMaps.size(), 1u);

        // The secret and the name are kept apart: the key store holds the long-term key under the
        // phone's id, while the settings hold nothing but id and name.
        EXPECT_EQ(storedKeyOf(keyStore, "phone-1"), bytesOf(phone->keys->longTerm));
        EXPECT_EQ(defaults.values.at("pairedPhones"), nlohmann::json({ { "phone-1", "Ann’s phone" } }));
        EXPECT_EQ(server->phones(), (std::vector<PairedPhone> { { "phone-1", "Ann’s phone" } }));
        EXPECT_TRUE(server->hasPairedPhones());
        EXPECT_EQ(phonesChanged, 1);
        EXPECT_EQ(server->connectedDevices(), std::vector<std::string> { "Ann’s phone" });
    }

    TEST_F(ServerPairing, CancelOrTimeOutDeniesAndCloses)
    {
        // The panel calls onCancel for both: the user's Cancel, and 120 seconds without an answer.
        auto phone = connect();
        handshake(*phone, false);
        ASSERT_TRUE(phone->await<msg::PairingPending>());
        ASSERT_TRUE(waitUntil([&] { return panel.asking(); }));
        panel.cancel();
        ASSERT_TRUE(phone->awaitClosed());
        // Calling back() on an empty vector is undefined, so this has to stop the test before the
        // next line.
        ASSERT_FALSE(phone->messages.empty());
        EXPECT_EQ(phone->messages.back(), Message(msg::Denied { .reason = std::string(phoneText::pairingCancelled) }));
        EXPECT_TRUE(keyStore.empty());
        // A missing entry and an empty one both count as no paired phone. Asking contains() first
        // keeps at() from throwing when the entry is missing.
        EXPECT_FALSE(defaults.values.contains("pairedPhones") && !defaults.values.at("pairedPhones").empty());
        EXPECT_FALSE(server->hasPairedPhones());
        EXPECT_TRUE(server->connectedDevices().empty());
    }

    TEST_F(ServerPairing, OnePhoneIsAskedAboutAtATime)
    {
        auto first = connect("phone-a", "A");
        handshake(*first, false);
        ASSERT_TRUE(first->await<msg::PairingPending>());

        auto second = connect("phone-b", "B");
        handshake(*second, false);
        ASSERT_TRUE(second->awaitClosed());
        // The refusal is the whole conversation: the second phone does not even get a
        // pairingPending, and its request does not reach the panel.
        EXPECT_EQ(second->messages,
            std::vector<Message> { msg::Denied { .reason = std::string(phoneText::anotherPhonePairing) } });
        EXPECT_EQ(panel.requests.size(), 1u);

        panel.pair();
        ASSERT_TRUE(first->await<msg::Apps>());
        // A third phone shows that the answer to the first question frees the place for the next.
        // The panel has then been asked twice, about A and about C.
        auto third = pair("phone-c", "C");
        EXPECT_FALSE(third->closed);
        EXPECT_EQ(panel.requests.size(), 2u);
    }

    TEST_F(ServerPairing, PhoneLeavingWhileAskedWithdrawsTheQuestion)
    {
        auto phone = connect();
        handshake(*phone, false);
        ASSERT_TRUE(phone->await<msg::PairingPending>());
        phone->disconnect();
        // Once the question is hidden, the callbacks kept from it are called by hand. They stand
        // for a click that crosses with the phone's departure, and neither may store a key or pair
        // the phone.
        ASSERT_TRUE(waitUntil([&] { return panel.hides == 1; }));
        // An answer that comes anyway is not acted upon.
        panel.lastOnPair();
        panel.lastOnCancel();
        EXPECT_TRUE(keyStore.empty());
        EXPECT_FALSE(server->hasPairedPhones());
    }

    // A known phone is welcomed without a question, but it counts as connected only after a
    // message of its own has been opened, which proves that it holds the stored key. The desktop's
    // state, such as status and apps, is held back until then.
    TEST_F(ServerPairing, KnownPhoneIsAdmittedByItsFirstMessage)
    {
        auto paired = pair("phone-1", "Ann");
        paired->disconnect();
        ASSERT_TRUE(waitUntil([&] { return server->connectedDevices().empty(); }));
        const auto unregisteredBefore = datagrams.unregistered.size();
        EXPECT_EQ(unregisteredBefore, 1u);

        // The order matters: host.reset() is not undone, so the round with host info has to come
        // first.
        for (bool withHostInfo : { true, false }) {
            SCOPED_TRACE(withHostInfo ? "with host info" : "without host info");
            if (!withHostInfo)
                host.reset();
            auto phone = std::make_unique<TestPhone>(TestPhone::again(*paired));
            ASSERT_TRUE(phone->connect(server->port()));
            phone->sendHello();
            ASSERT_TRUE(phone->awaitServerHello());
            EXPECT_TRUE(phone->serverHello->known);
            phone->sendReveal(true);
            ASSERT_TRUE(phone->await<msg::Welcome>());
            phone->settle();
            EXPECT_EQ(phone->caseNames(), std::vector<std::string> { "welcome" });
            EXPECT_TRUE(server->connectedDevices().empty()) << "welcomed is not yet admitted";

            // This round trip carries the phone's first sealed message and is therefore what
            // admits it. The messages held back come ahead of the answer to it.
            ASSERT_TRUE(phone->roundTrip());
            std::vector<std::string> expected { "welcome", "status", "hostInfo", "apps", "clipboard" };
            if (!withHostInfo)
                std::erase(expected, "hostInfo");
            EXPECT_EQ(phone->caseNames(), expected);
            EXPECT_EQ(server->connectedDevices(), std::vector<std::string> { "Ann" });
            phone->disconnect();
            ASSERT_TRUE(waitUntil([&] { return server->connectedDevices().empty(); }));
        }
        EXPECT_EQ(panel.requests.size(), 1u) << "only the first pairing asks";
    }

    TEST_F(ServerPairing, FramesSentRightBehindTheRevealKeepTheStreamInStep)
    {
        auto paired = pair();
        auto phone = std::make_unique<TestPhone>(TestPhone::again(*paired));
        ASSERT_TRUE(phone->connect(server->port()));
        phone->sendHello();
        ASSERT_TRUE(phone->awaitServerHello());
        // The reveal line and frames in one write; the frames come before welcome and so do nothing, but they
        // count in the stream.
        Bytes bytes = phone->revealLine(true);
        // Marks where the frames begin. The reveal line ends in a newline of its own, which would
        // otherwise satisfy the count below by itself.
        const auto revealSize = bytes.size();
        // Sealed bytes look random, so about one in 256 is a newline. With 3000 characters of text
        // that makes about 12, and the chance of having none is tiny. They matter because a server
        // still splitting its input into lines after the reveal would cut the frames apart at
        // them.
        for (const Message& early : { Message(msg::ClipboardSet { .text = std::string(3000, 'c'), .paste = false }),
                 Message(msg::Move { .dx = 3, .dy = 4 }) }) {
            // Sealing moves the phone's stream on by one frame, so the frames must be sent in the
            // order in which they were sealed.
            Bytes frame = phone->seal(early);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        ASSERT_GE(std::count(bytes.begin() + static_cast<std::ptrdiff_t>(revealSize), bytes.end(), '\n'), 1)
            << "the test needs newline bytes in the frames";
        phone->sendRaw(bytes);
        ASSERT_TRUE(phone->await<msg::Welcome>());

        // This is the third sealed frame. It opens only if the server has counted the two early
        // ones; had it thrown them away uncounted, the two ends would be out of step and the
        // connection would close here.
        phone->send(msg::Ready {});
        ASSERT_TRUE(phone->await<msg::Apps>());
        ASSERT_TRUE(phone->roundTrip());
        EXPECT_FALSE(phone->closed);
        EXPECT_EQ(
            phone->caseNames(), (std::vector<std::string> { "welcome", "status", "hostInfo", "apps", "clipboard" }));
        EXPECT_EQ(clipboard.sets, 0);
        EXPECT_TRUE(input.handled.empty());
    }

    // The id is known and the phone claims to have its key, so the server cannot tell yet that the
    // key differs. It seals a welcome with the key it has stored, which this phone cannot open,
    // and learns of the mismatch when the phone's first frame fails to open in turn.
    TEST_F(ServerPairing, KnownPhoneWithAnotherKeyIsClosedAtItsFirstFrame)
    {
        auto paired = pair();
        paired->disconnect();
        auto phone = std::make_unique<TestPhone>(TestPhone::again(*paired));
        phone->longTerm = SymmetricKey::fromBytes(Bytes(32, 0x5A));
        ASSERT_TRUE(phone->connect(server->port()));
        handshake(*phone, true);
        ASSERT_TRUE(waitUntil([&] { return phone->garbled; })) << "the welcome does not open";
        phone->send(msg::Ready {});
        ASSERT_TRUE(phone->awaitClosed());
        EXPECT_TRUE(server->connectedDevices().empty());
        EXPECT_TRUE(datagrams.registered.empty()) << "its datagram id goes with it";
    }

    // Being known depends on the id alone, so the serverHello still says so. It is the reveal
    // without a key that leads to a new question, and approval then overwrites the key and the
    // name under the same id instead of adding a second entry.
    TEST_F(ServerPairing, KnownPhoneWithoutItsKeyIsAskedAgainAndItsKeyReplaced)
    {
        auto paired = pair("phone-1", "Old name");
        paired->disconnect();
        auto phone = std::make_unique<TestPhone>("phone-1", "New name");
        ASSERT_TRUE(phone->connect(server->port()));
        phone->sendHello();
        ASSERT_TRUE(phone->awaitServerHello());
        EXPECT_TRUE(phone->serverHello->known);
        phone->sendReveal(false);
        ASSERT_TRUE(phone->await<msg::PairingPending>());
        panel.pair();
        ASSERT_TRUE(phone->await<msg::Apps>());
        EXPECT_EQ(storedKeyOf(keyStore, "phone-1"), bytesOf(phone->keys->longTerm));
        EXPECT_NE(phone->keys->longTerm, *paired->longTerm);
        EXPECT_EQ(server->phones(), (std::vector<PairedPhone> { { "phone-1", "New name" } }));
    }

    // One entry that cannot be read costs that phone alone, with a word, and never another phone's key.
    TEST_F(ServerPairing, AStoredPhoneWhoseNameIsNoTextIsPassedOverAndKeepsItsKey)
    {
        // The first start's look at the key store is done before the keys are there.
        ASSERT_TRUE(waitUntil([&] { return keyStore.answered >= 1; }));
        // The second name is a number where text belongs. The list is written before the restart
        // because the server reads it when it starts.
        defaults.values["pairedPhones"] = { { "phone-1", "Ann" }, { "phone-2", 3 } };
        keyStore.set(Bytes(32, 1), TessilServer::keyService, "phone-1");
        keyStore.set(Bytes(32, 2), TessilServer::keyService, "phone-2");
        startServer();
        EXPECT_EQ(server->phones(), (std::vector<PairedPhone> { { "phone-1", "Ann" } }));
        auto phone = connect("phone-1");
        phone->sendHello();
        ASSERT_TRUE(phone->awaitServerHello());
        EXPECT_TRUE(phone->serverHello->known);
        EXPECT_TRUE(storedKeyOf(keyStore, "phone-2")) << "the key of the entry that cannot be read was removed";
    }

    // Plain byte order would give Bob, alice, zeta, Émile, since capitals come before small
    // letters and the first byte of É comes after them all. French collation ignores case at first
    // and files É under E, which gives alice, Bob, Émile, zeta.
    TEST_F(ServerPairing, PhonesAreSortedByNameInTheUsersLocale)
    {
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        defaults.values["pairedPhones"] = { { "c", "zeta" }, { "a", "Émile" }, { "b", "Bob" }, { "d", "alice" } };
        startServer();
        // The default locale belongs to the whole process, so it is put back for the tests that
        // follow. That happens before the names are read, so the order has to come from the locale
        // in force when the server started.
        QLocale::setDefault(before);
        std::vector<std::string> names;
        for (const auto& phone : server->phones())
            names.push_back(phone.name);
        EXPECT_EQ(names, (std::vector<std::string> { "alice", "Bob", "Émile", "zeta" }));
    }

    // Covers a phone in each state: an admitted one is told why and closed, one still in its
    // handshake is closed as well, and a phone with another id carries on undisturbed.
    TEST_F(ServerPairing, ForgettingCutsOffTheConnectedPhone)
    {
        auto a = pair("phone-a", "A");
        auto b = pair("phone-b", "B");
        // The same phone again, still in the handshake: it cannot be sent a sealed refusal.
        auto early = connect("phone-a", "A");
        early->sendHello();
        ASSERT_TRUE(early->awaitServerHello());

        server->forget("phone-a");
        ASSERT_TRUE(a->awaitClosed());
        EXPECT_EQ(a->messages.back(), Message(msg::Denied { .reason = std::string(phoneText::phoneRemoved) }));
        ASSERT_TRUE(early->awaitClosed());
        ASSERT_TRUE(b->roundTrip());
        // The key leaves the store some time after forget() has returned, so its removal is waited
        // for. The settings and the list of phones are checked without waiting.
        ASSERT_TRUE(waitUntil([&] { return !storedKeyOf(keyStore, "phone-a"); }));
        EXPECT_EQ(defaults.values.at("pairedPhones"), nlohmann::json({ { "phone-b", "B" } }));
        EXPECT_EQ(server->phones(), (std::vector<PairedPhone> { { "phone-b", "B" } }));
        ASSERT_TRUE(waitUntil([&] { return server->connectedDevices() == std::vector<std::string> { "B" }; }));

        auto c = pair("phone-c", "C");
        server->forgetAll();
        for (auto* phone : { b.get(), c.get() }) {
            ASSERT_TRUE(phone->awaitClosed());
            // The refusal comes once and last: nothing may follow it on the connection.
            EXPECT_EQ(phone->received<msg::Denied>().size(), 1u);
            EXPECT_TRUE(std::holds_alternative<msg::Denied>(phone->messages.back()));
        }
        ASSERT_TRUE(waitUntil([&] { return keyStore.empty(); }));
        // Forgetting every phone leaves an empty object behind, not a missing entry.
        EXPECT_EQ(defaults.values.at("pairedPhones"), nlohmann::json::object());
        EXPECT_FALSE(server->hasPairedPhones());
        EXPECT_TRUE(server->phones().empty());
        ASSERT_TRUE(waitUntil([&] { return server->connectedDevices().empty(); }));
    }

    // A phone id that prints like a paired phone's would have `forget` with the id shown remove the paired phone,
    // and leave the other one impossible to name: such an id is closed at hello without a word.
    TEST_F(ServerPairing, AnIdThatDoesNotPrintAsItIsIsClosedAtHello)
    {
        auto paired = pair("phone-1", "Test Phone");
        struct Refused {
            const char* name;
            std::string id;
            // Written into the line as it is, not as JSON text would carry it.
            bool raw = false;
        };
        const Refused refused[] = {
            { "zero-width space", "phone-1\u200B" },
            { "right-to-left override", "\u202Ephone-1" },
            { "word joiner", "phone-\u20601" },
            { "soft hyphen", "phone-1\u00AD" },
            { "tag letter", "phone-1\U000E0041" },
            { "trailing space", "phone-1 " },
            { "no-break space", "phone-1\u00A0" },
            { "ideographic space", "\u3000phone-1" },
            { "line separator", "phone-1\u2028" },
            { "Hangul filler", "phone-1\u3164" },
            { "variation selector", "phone-1\uFE0F" },
            { "combining grapheme joiner", "phone-\u034F1" },
            { "blank braille pattern", "phone-1\u2800" },
            { "escape sequence", "phone\x1b[2J-1" },
            { "newline", "phone-1\n" },
            { "delete", "phone-1\x7f" },
            { "next line (C1 control)", "phone-1\xC2\x85" },
            { "private use", "phone-1\uE000" },
            { "noncharacter", "phone-1\uFFFF" },
            { "stray byte", "phone-1\xFF", true },
            { "surrogate", "phone-1\xED\xA0\x80", true },
        };
        for (const auto& [name, id, raw] : refused) {
            SCOPED_TRACE(name);
            auto impostor = connect("@", "Test Phone");
            // Built by hand with the right version and a commitment of 32 bytes, so that the id is
            // what sets this hello apart from an ordinary one.
            const Bytes encoded = *Handshake(hs::Hello { .version = tessilProtocolVersion,
                                                 .deviceID = raw ? "@" : id,
                                                 .deviceName = "Test Phone",
                                                 .commit = Bytes(32, 1) })
                                       .line();
            std::string line(encoded.begin(), encoded.end());
            if (raw)
                line.replace(line.find("\"@\""), 3, "\"" + id + "\"");
            impostor->sendRaw(ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
            ASSERT_TRUE(impostor->awaitClosed());
            EXPECT_TRUE(impostor->lines.empty());
        }
        EXPECT_EQ(panel.requests.size(), 1u);

        // Phones send an upper-case UUID; other ids that print as they are go on as before.
        const std::string accepted[] = { "E1C9F3A0-5B2D-4C8E-9F61-0A7B3C2D1E4F", "e1c9f3a0-5b2d-4c8e-9f61-0a7b3c2d1e4f",
            "téléphone-1", "電話-1", "Ann’s-phone", "📱-1", "e\u0301-1" };
        // The last id is an e followed by a combining accent. The accent shows in print, so the id
        // passes, unlike the combining grapheme joiner above, which leaves no mark.
        for (const auto& id : accepted) {
            SCOPED_TRACE(id);
            auto phone = connect(id, "Other");
            phone->sendHello();
            ASSERT_TRUE(phone->awaitServerHello());
            EXPECT_FALSE(phone->serverHello->known);
            phone->disconnect();
            // Each is a pairing attempt thrown away, which the limits count for a minute.
            now += 1min;
        }
        EXPECT_EQ(server->phones(), (std::vector<PairedPhone> { { "phone-1", "Test Phone" } }));
        paired->disconnect();
        ASSERT_TRUE(waitUntil([&] { return server->connectedDevices().empty(); }));
        // After all the refused and unfinished hellos the real phone still gets in with its own
        // key.
        auto back = reconnect(*paired);
        EXPECT_EQ(server->connectedDevices(), std::vector<std::string> { "Test Phone" });
    }

    // ---- A key store that fails, is slow or never answers.

    TEST_F(ServerPairing, AKeyThatCannotBeStoredLeavesThePhoneUnpairedAndSaysWhy)
    {
        std::vector<std::string> problems;
        QObject::connect(
            server.get(), &TessilServer::problem, [&](const std::string& line) { problems.push_back(line); });
        keyStore.refuseWrites = true;
        auto phone = connect("phone-1", "Ann");
        handshake(*phone, false);
        ASSERT_TRUE(phone->await<msg::PairingPending>());
        ASSERT_TRUE(waitUntil([&] { return panel.asking(); }));
        panel.pair();
        ASSERT_TRUE(phone->awaitClosed());
        EXPECT_EQ(phone->caseNames(), (std::vector<std::string> { "pairingPending", "denied" }));
        // The phone is told no more than after a Cancel. The actual cause goes to the problem
        // signal, for the user of the computer.
        EXPECT_EQ(phone->messages.back(), Message(msg::Denied { .reason = std::string(phoneText::pairingCancelled) }));
        EXPECT_FALSE(defaults.values.contains("pairedPhones") && !defaults.values.at("pairedPhones").empty());
        EXPECT_FALSE(server->hasPairedPhones());
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_TRUE(problems[0].starts_with("“Ann” was not paired: its key cannot be stored in memory")) << problems[0];

        // Once the store takes writes again, the same phone pairs.
        keyStore.refuseWrites = false;
        // The server was not restarted in between, so this also shows that the failed attempt left
        // no question open that would turn the phone away.
        auto again = pair("phone-1", "Ann");
        EXPECT_TRUE(server->hasPairedPhones());
    }

    TEST_F(ServerPairing, ASlowKeyStoreHoldsUpOnlyThePhoneWhoseKeyIsLookedUp)
    {
        auto slow = pair("phone-a", "A");
        auto other = pair("phone-b", "B");
        // Set only after both pairings, which would otherwise be slowed down too.
        keyStore.delayMilliseconds = 2000;
        auto back = std::make_unique<TestPhone>(TestPhone::again(*slow));
        ASSERT_TRUE(back->connect(server->port()));
        back->sendHello();
        // The look-up of the returning phone's key is under way: the other phone is answered meanwhile.
        const auto asked = std::chrono::steady_clock::now();
        // If the look-up blocked the server, this answer would take about two seconds. The limit
        // of one second lies well between that and an ordinary round trip.
        ASSERT_TRUE(other->roundTrip());
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
        // The serverHello has to say whether the phone is known, so it waits for the look-up. Its
        // absence shows that the look-up was still running while the other phone was being
        // answered.
        EXPECT_FALSE(back->serverHello);
        ASSERT_TRUE(back->awaitServerHello());
        EXPECT_TRUE(back->serverHello->known);
    }

    TEST_F(ServerPairing, AKeyStoreThatNeverAnswersRefusesThePairingAndTheReconnectionInTime)
    {
        keyStoreLimit = 300ms;
        startServer();
        std::vector<std::string> problems;
        // Connected after startServer(), because the restart puts a new server object in place and
        // a connection to the old one would hear nothing.
        QObject::connect(
            server.get(), &TessilServer::problem, [&](const std::string& line) { problems.push_back(line); });
        auto paired = pair("phone-a", "A");
        paired->disconnect();

        // The store gets stuck only after phone A is paired, so two different calls hang: storing
        // B's new key, and looking up A's key when it comes back.
        keyStore.stuck = true;
        auto phone = connect("phone-b", "B");
        handshake(*phone, false);
        ASSERT_TRUE(phone->await<msg::PairingPending>());
        ASSERT_TRUE(waitUntil([&] { return panel.asking(); }));
        panel.pair();
        ASSERT_TRUE(phone->awaitClosed());
        EXPECT_EQ(phone->messages.back(), Message(msg::Denied { .reason = std::string(phoneText::pairingCancelled) }));

        auto back = std::make_unique<TestPhone>(TestPhone::again(*paired));
        ASSERT_TRUE(back->connect(server->port()));
        back->sendHello();
        ASSERT_TRUE(back->awaitClosed());
        // The look-up comes before the serverHello, so no sealed channel exists yet. The reason
        // therefore goes out as a plain reject line, whereas B, already past the handshake, got a
        // sealed Denied.
        EXPECT_FALSE(back->serverHello);
        EXPECT_EQ(
            back->lines, std::vector<std::string> { R"({"reject":{"reason":"Pairing was cancelled on the Mac"}})" });

        ASSERT_EQ(problems.size(), 2u);
        EXPECT_EQ(problems[0], "“B” was not paired: the key store did not answer within 300 ms");
        EXPECT_EQ(problems[1], "“A” could not reconnect: the key store did not answer within 300 ms");
        EXPECT_EQ(server->phones(), (std::vector<PairedPhone> { { "phone-a", "A" } }));

        // The answers that come late are dropped: nothing more happens.
        keyStore.stuck = false;
        ASSERT_TRUE(waitUntil([&] { return keyStore.answered.load() >= 3; }));
        // The late results still have to be delivered to the server before the checks mean
        // anything. B must not turn up as paired now, since its phone has already been refused.
        drainEvents();
        EXPECT_EQ(server->phones(), (std::vector<PairedPhone> { { "phone-a", "A" } }));
        EXPECT_EQ(problems.size(), 2u);
    }

    TEST_F(ServerPairing, PairedPhonesAndTheIdentifierSurviveARestart)
    {
        const std::string hostID = server->hostID();
        EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                        .match(QString::fromStdString(hostID))
                        .hasMatch())
            << hostID;
        auto paired = pair("phone-1", "Ann");
        paired->disconnect();

        startServer();
        EXPECT_EQ(server->hostID(), hostID);
        EXPECT_EQ(server->phones(), (std::vector<PairedPhone> { { "phone-1", "Ann" } }));
        auto phone = reconnect(*paired);
        EXPECT_TRUE(phone->serverHello->known);
        // Phones get the identifier in each serverHello, so the restarted server must present the
        // same one to be taken for the same computer.
        EXPECT_EQ(phone->serverHello->macID, hostID);
        phone->disconnect();

        // Without its stored identifier the computer is a new one to every phone.
        defaults.removeValue("hostID");
        startServer();
        EXPECT_NE(server->hostID(), hostID);
    }

    // ---- The limit on handshakes that end without a verified phone.

    using HandshakeLimit = ServerFixture;

    TEST_F(HandshakeLimit, AbortedHandshakesFromOneSourceAreRefusedForAMinute)
    {
        // One aborted handshake: hello, then gone before the reveal. The result says whether the
        // server still answered the hello, which it stops doing at the limit.
        auto attempt = [&](const QHostAddress& from) {
            auto phone = connect("grinder", "G", from);
            phone->sendHello();
            bool answered = phone->awaitServerHello();
            phone->disconnect();
            return answered;
        };
        for (int count = 0; count < 5; ++count)
            ASSERT_TRUE(attempt(QHostAddress::LocalHost)) << count;
        EXPECT_FALSE(attempt(QHostAddress::LocalHost));
        EXPECT_TRUE(attempt(QHostAddress("127.0.0.2"))) << "another source has attempts of its own";
        // The tests move this clock by hand, so the five attempts all bear the same time. Exactly
        // 60 seconds later they have ceased to count, which fixes the edge of the window.
        now += 60s;
        EXPECT_TRUE(attempt(QHostAddress::LocalHost));
    }

    // Eight reconnections are more than the five unfinished handshakes allowed within a minute,
    // and the clock stands still throughout. The five aborted ones that follow are all answered,
    // so the completed handshakes used up none of the allowance.
    TEST_F(HandshakeLimit, PhonesThatCompleteTheirHandshakesAreNeverCounted)
    {
        auto paired = pair();
        paired->disconnect();
        for (int count = 0; count < 8; ++count) {
            auto phone = reconnect(*paired);
            ASSERT_FALSE(phone->closed) << count;
            phone->disconnect();
        }
        for (int count = 0; count < 5; ++count) {
            auto phone = connect("grinder", "G");
            phone->sendHello();
            ASSERT_TRUE(phone->awaitServerHello()) << count;
        }
    }

    // ---- Lifecycle and status.

    using ServerLifecycle = ServerFixture;

    TEST_F(ServerLifecycle, StartsOnceListensAndAdvertises)
    {
        // The fixture has started the server already. A second start must change nothing, which
        // the single start of the datagrams shows.
        server->start();
        EXPECT_EQ(datagrams.starts, 1);
        EXPECT_NE(server->port(), 0);
        EXPECT_FALSE(server->lastError());
        ASSERT_TRUE(advertiser.advertised);
        EXPECT_EQ(advertiser.advertised->name, "Studio");
        EXPECT_EQ(advertiser.advertised->type, "_tessil._tcp");
        EXPECT_EQ(advertiser.advertised->port, server->port());

        int changed = 0;
        QObject::connect(server.get(), &TessilServer::advertisementChanged, [&] { ++changed; });
        // Plays the advertiser settling on another name than the one asked for. The server must
        // pass on the name actually in use.
        advertiser.report({ .advertised = true, .name = "Studio (2)", .reason = "" });
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(server->advertisement().name, "Studio (2)");

        server.reset();
        EXPECT_EQ(advertiser.withdrawals, 1);
    }

    TEST_F(ServerLifecycle, ListenerThatCannotStartShowsWhyAndTheRestRuns)
    {
        auto settingsOnTakenPort = settings();
        settingsOnTakenPort.port = server->port();
        TessilServer second(parts(), settingsOnTakenPort);
        second.start();
        EXPECT_FALSE(second.listening());
        EXPECT_EQ(second.port(), 0);
        ASSERT_TRUE(second.lastError());
        EXPECT_FALSE(second.lastError()->empty());
        // The second server shares its parts with the fixture's, so the count covers both: one
        // start each. The datagrams were started although the listener had failed.
        EXPECT_EQ(datagrams.starts, 2);
    }

    TEST_F(ServerLifecycle, AdmittedPhonesAreToldWhenTrustOrTheApplicationsChange)
    {
        auto admitted = pair("phone-a", "A");
        auto welcomed = pair("phone-b", "B");
        welcomed->disconnect();
        // The new phone is made from the old one before the assignment destroys the old one, so
        // reading *welcomed here is fine. It sends nothing after the handshake and so stays
        // welcomed without being admitted.
        welcomed = std::make_unique<TestPhone>(TestPhone::again(*welcomed));
        ASSERT_TRUE(welcomed->connect(server->port()));
        handshake(*welcomed, true);
        ASSERT_TRUE(welcomed->await<msg::Welcome>());

        trust.value = false;
        // The number counts from admission: the first status came then, the second reports the
        // loss of trust, and the third is to report its return.
        ASSERT_TRUE(admitted->await<msg::Status>(2));
        EXPECT_FALSE(admitted->received<msg::Status>().back().accessibility);
        EXPECT_FALSE(server->trusted());
        // Ticks without a change send nothing.
        const int reads = trust.reads;
        // A needless repeat during these three reads would itself be the third status and still
        // say false, so the check on the last status below would fail.
        ASSERT_TRUE(waitUntil([&] { return trust.reads >= reads + 3; }));
        trust.value = true;
        ASSERT_TRUE(admitted->await<msg::Status>(3));
        EXPECT_TRUE(admitted->received<msg::Status>().back().accessibility);

        // A change that leaves the list as it was tells nothing: a window manager reports one change as several.
        apps.change();
        apps.apps.push_back({ "org.example.Terminal", "Terminal", false });
        for (int i = 0; i < 3; ++i)
            apps.change();
        ASSERT_TRUE(admitted->roundTrip());
        const auto told = admitted->received<msg::Apps>();
        // One list came at admission and one after the terminal was added. The four reports of a
        // change thus led to a single message.
        ASSERT_EQ(told.size(), 2u);
        EXPECT_EQ(told[1].value, apps.apps);

        welcomed->settle();
        EXPECT_EQ(welcomed->caseNames(), std::vector<std::string> { "welcome" });
    }

    // The two phones have been told different lists. A server that compared the new list only with
    // the one it last announced to everybody would find no change when the terminal goes, and the
    // second phone would keep showing it. The comparison has to hold for what each phone was last
    // told.
    TEST_F(ServerLifecycle, APhoneAdmittedWithAnotherListHearsOfTheChangeBack)
    {
        auto first = pair("phone-a", "A");
        const auto before = apps.apps;
        // The list changes, and a phone is admitted before the change is reported.
        apps.apps.push_back({ "org.example.Terminal", "Terminal", false });
        auto second = pair("phone-b", "B");
        ASSERT_TRUE(second->await<msg::Apps>());
        apps.apps = before;
        apps.change();
        ASSERT_TRUE(second->await<msg::Apps>(2));
        EXPECT_EQ(second->received<msg::Apps>().back().value, before);
        ASSERT_TRUE(first->roundTrip());
        // Only the content of the last list is checked for the first phone, not how often it was
        // sent.
        EXPECT_EQ(first->received<msg::Apps>().back().value, before);
    }

} // namespace
} // namespace tessil
