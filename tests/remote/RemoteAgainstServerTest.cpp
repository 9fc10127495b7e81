// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/FastWire.h"
#include "core/crypto/FrameSealer.h"
#include "core/crypto/Handshake.h"
#include "core/crypto/X25519KeyPair.h"
#include "core/wire/Wire.h"
#include "remote/RemoteIdentity.h"
#include "server/PhoneTexts.h"

#include "RemoteProcess.h"
#include "ServerFixture.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessil {
namespace {

    // tessil-remote against the real server over recording fakes: what the phone's side sends is what the
    // server hands to input, apps, clipboard and the now-playing probe.
    class RemoteAgainstServerTest : public ServerFixture {
    protected:
        // Puts the options that reach the fixture's server before the command. The name given here
        // is the one the pairing panel and the list of paired phones show.
        QStringList target(QStringList arguments) const
        {
            return QStringList { "--host", "127.0.0.1", "--port", QString::number(server->port()), "--name",
                "Remote Test" }
            + arguments;
        }

        // Runs one command to its end. Tests that must act while the program is still running use
        // m_remote.start instead.
        Outcome remote(const QStringList& arguments, const std::string& stdinText = {}) const
        {
            return m_remote.run(target(arguments), stdinText);
        }

        // Pairs with the panel's consent. The program is started rather than run to its end,
        // because it waits for the answer that is given here in between.
        void pair()
        {
            auto process = m_remote.start(target({ "pair" }));
            ASSERT_TRUE(waitUntil([&] { return panel.asking(); }));
            panel.pair();
            auto paired = RemoteProcess::finish(*process);
            ASSERT_EQ(paired.status, 0) << paired.err;
        }

        // Read from the folder where the program keeps its identity, so it may be called only once
        // the program has made one there.
        std::string deviceID() const { return *RemoteIdentity(m_remote.identityFolder()).deviceID(); }
        // Opens the identity folder afresh on each call, so it sees what the separate program
        // process has stored or dropped by now.
        bool holdsKey() const { return RemoteIdentity(m_remote.identityFolder()).key(server->hostID()).has_value(); }

        ScratchFolder m_scratch;
        // Declared after the scratch folder it is built on, so it is constructed later and
        // destroyed earlier.
        RemoteProcess m_remote { m_scratch };
    };

    TEST_F(RemoteAgainstServerTest, PairsShowingTheComputersCodeThenReconnectsSilently)
    {
        auto process = m_remote.start(target({ "pair" }));
        // Read while the program is still waiting: the code has to be visible before anybody
        // answers the panel.
        const std::string code = RemoteProcess::readLine(*process);
        ASSERT_TRUE(waitUntil([&] { return panel.asking(); }));
        ASSERT_EQ(panel.requests.size(), 1u);
        EXPECT_EQ(panel.requests[0].device, "Remote Test");
        // The panel's request holds the code in one piece, and the program prints it with a gap
        // after the third character: abcdef would read "Code abc def".
        EXPECT_EQ(code, "Code " + panel.requests[0].code.substr(0, 3) + " " + panel.requests[0].code.substr(3));
        panel.pair();
        auto paired = RemoteProcess::finish(*process);
        EXPECT_EQ(paired.status, 0) << paired.err;
        // readLine has already taken the code's line, so only the output after it is left.
        EXPECT_EQ(paired.out, "Paired with “Studio”.\n");
        EXPECT_EQ(paired.err, "tessil-remote: compare the code with the one “Studio” shows, and answer there\n");
        EXPECT_TRUE(holdsKey());
        // Both sides must agree on the id: the server has filed the phone under the one the
        // program keeps.
        EXPECT_EQ(PairedPhones(defaults, keyStore).load().at(deviceID()), "Remote Test");

        auto moved = remote({ "move", "3", "-2" });
        EXPECT_EQ(moved.status, 0) << moved.err;
        EXPECT_EQ(moved.out, "");
        EXPECT_EQ(moved.err, "");
        // Still the single request from the pairing: the stored key let the second run in without
        // asking.
        EXPECT_EQ(panel.requests.size(), 1u);
        ASSERT_FALSE(input.handled.empty());
        EXPECT_EQ(input.handled.back(), Message(msg::Move { .dx = 3, .dy = -2 }));
    }

    TEST_F(RemoteAgainstServerTest, ACancelledPairingEndsWithTheComputersWordsAndStoresNothing)
    {
        auto process = m_remote.start(target({ "pair" }));
        ASSERT_TRUE(waitUntil([&] { return panel.asking(); }));
        panel.cancel();
        auto cancelled = RemoteProcess::finish(*process);
        EXPECT_EQ(cancelled.status, 6);
        // The hint to compare the codes comes earlier in the same stream, so only the end is
        // checked.
        EXPECT_TRUE(cancelled.err.ends_with("tessil-remote: denied: Pairing was cancelled on the Mac\n"))
            << cancelled.err;
        EXPECT_FALSE(holdsKey());

        // Without a key the program gives up with status 8 and names the command that would help.
        auto unpaired = remote({ "ready" });
        EXPECT_EQ(unpaired.status, 8);
        EXPECT_EQ(unpaired.err, "tessil-remote: not paired with “Studio” (run tessil-remote pair first)\n");
    }

    TEST_F(RemoteAgainstServerTest, EachCommandIsHandledByTheComputerBeforeTheProgramEnds)
    {
        pair();
        struct Case {
            QStringList arguments;
            std::function<bool()> handled;
        };
        // Makes a check that the newest input is the expected one. The message is captured by
        // value because the check runs long after this call has returned.
        auto lastInput = [this](Message expected) {
            return [this, expected] { return !input.handled.empty() && input.handled.back() == expected; };
        };
        // The cases share one fixture and its records pile up from case to case, so the checks
        // look at the newest entries and not at totals.
        const std::vector<Case> cases {
            { { "scroll", "0", "-12.5" }, lastInput(msg::Scroll { .dx = 0, .dy = -12.5 }) },
            { { "click", "right", "--count", "2" },
                [&] {
                    // A count of 2 arrives as two clicks numbered 1 and 2, and these must be the
                    // two newest inputs in that order.
                    auto n = input.handled.size();
                    return n >= 2 && input.handled[n - 2] == Message(msg::Click { MouseButton::right, 1 })
                        && input.handled[n - 1] == Message(msg::Click { MouseButton::right, 2 });
                } },
            { { "down" }, lastInput(msg::ButtonDown { .value = MouseButton::left }) },
            { { "up", "middle" }, lastInput(msg::ButtonUp { .value = MouseButton::middle }) },
            { { "type", "Grüße" }, lastInput(msg::Text { .value = "Grüße" }) },
            { { "key", "escape" }, lastInput(msg::Key { .value = SpecialKey::escape }) },
            { { "shortcut", "c", "command" },
                lastInput(msg::Shortcut { .key = KeyStroke::character("c"), .mods = { Modifier::command } }) },
            { { "media", "mute" }, lastInput(msg::Media { .value = MediaKey::mute }) },
            { { "action", "lockScreen" }, lastInput(msg::Action { .value = SystemAction::lockScreen }) },
            { { "activate", "org.example.Files" },
                [&] { return !apps.activated.empty() && apps.activated.back() == "org.example.Files"; } },
            { { "clipboard", "set", "copied" }, [&] { return clipboard.held == "copied" && input.shortcuts.empty(); } },
            { { "seek", "83.5" }, [&] { return !nowPlaying.seeks.empty() && nowPlaying.seeks.back() == 83.5; } },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.arguments.join(' ').toStdString());
            auto outcome = remote(c.arguments);
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(outcome.out, "");
            // Checked at once: the program ended only after the computer had handled it.
            EXPECT_TRUE(c.handled());
        }
        // Pasting adds one shortcut on the computer. The shortcut command above is recorded in
        // handled and not in shortcuts, and the plain clipboard set left shortcuts empty, so the
        // count of 1 is this paste alone.
        EXPECT_EQ(remote({ "clipboard", "set", "pasted", "--paste" }).status, 0);
        EXPECT_EQ(clipboard.held, "pasted");
        EXPECT_EQ(input.shortcuts.size(), 1u);

        // More than the computer takes in one frame is not sent at all.
        auto tooLong = remote({ "shell" }, "type " + std::string(600000, 'a') + "\n");
        // 512 KiB are 524288 bytes, so the 600000 letters are over the limit.
        EXPECT_EQ(tooLong.status, 1);
        EXPECT_EQ(tooLong.err,
            "tessil-remote: text is too long for the computer: at most 512 KiB are taken in one message\n");
    }

    TEST_F(RemoteAgainstServerTest, PrintsWhatTheComputerTellsAndAnswers)
    {
        pair();
        auto info = remote({ "info" });
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(info.out,
            "status accessibility=true\n"
            "hostInfo mac=02:00:00:00:00:01 ipv4=192.0.2.7\n"
            "app\torg.example.Editor\tEditor\tactive\n"
            "app\torg.example.Files\tFiles\t-\n");

        // Without host information the JSON carries an explicit null rather than leaving the field
        // out.
        host.reset();
        // A tab would add a column to the plain listing and an escape byte would start a terminal
        // sequence. JSON can carry both escaped, so there the name must come through unchanged.
        apps.apps[1].name = "Files\tand\x1b[31m more";
        auto json = remote({ "info", "--json" });
        EXPECT_EQ(json.status, 0) << json.err;
        // Parsed on both sides, so the order of keys and the spacing do not matter.
        EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::parse(R"({"status":{"accessibility":true},
            "hostInfo":null, "apps":[{"id":"org.example.Editor","name":"Editor","active":true},
            {"id":"org.example.Files","name":"Files\tand\u001b[31m more","active":false}]})"));

        // Plain lines keep one record per line and no escape sequence.
        auto listed = remote({ "apps" });
        EXPECT_EQ(listed.status, 0) << listed.err;
        // The tab within the name becomes a space and the escape byte goes, which leaves "[31m" as
        // harmless text.
        EXPECT_EQ(listed.out, "org.example.Editor\tEditor\tactive\norg.example.Files\tFiles and[31m more\t-\n");
        auto listedJson = remote({ "apps", "--json" });
        EXPECT_EQ(nlohmann::json::parse(listedJson.out).size(), 2u);

        clipboard.held = "line one\nline two";
        auto copied = remote({ "clipboard", "get" });
        EXPECT_EQ(copied.status, 0) << copied.err;
        // The clipboard's text has no newline at its end; the program adds one in its output.
        EXPECT_EQ(copied.out, "line one\nline two\n");

        // Not a whole image, only bytes to compare. The zero in the middle would expose code that
        // treats the icon as a C string.
        const Bytes png { 0x89, 'P', 'N', 'G', 0, 1, 2 };
        apps.icons["org.example.Editor"] = png;
        const QString file = QString::fromStdString((m_scratch.path() / "editor.png").string());
        auto icon = remote({ "icon", "org.example.Editor", "-o", file });
        EXPECT_EQ(icon.status, 0) << icon.err;
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), png);

        // No icon is held for this id, so the run ends by its timeout, and 0.3 s is reported as
        // 300 ms. The short value also keeps the test quick.
        auto none = remote({ "icon", "org.example.Gone", "-o", file, "--timeout", "0.3" });
        EXPECT_EQ(none.status, 7);
        EXPECT_EQ(none.err, "tessil-remote: no icon for “org.example.Gone” from the computer within 300 ms\n");
    }

    TEST_F(RemoteAgainstServerTest, NowPlayingOnceOrWatchedUntilInterrupted)
    {
        pair();
        auto once = remote({ "now-playing" });
        EXPECT_EQ(once.status, 0) << once.err;
        EXPECT_EQ(once.out, "nothing playing\n");
        // A single reading must not leave the probe running after the program has gone.
        EXPECT_FALSE(nowPlaying.running);

        auto watch = m_remote.start(target({ "now-playing", "--watch" }));
        EXPECT_EQ(RemoteProcess::readLine(*watch), "nothing playing");
        // The first line has been printed, so the watch is in place and the updates below reach
        // it.
        ASSERT_TRUE(nowPlaying.running);
        nowPlaying.update(NowPlaying { .key = "k",
            .app = "mpv",
            .title = "Song",
            .artist = "Artist",
            .album = "Album",
            .playing = true,
            .position = 72.4,
            .duration = 241 });
        EXPECT_EQ(RemoteProcess::readLine(*watch), "Song — Artist (Album) 1:12/4:01 playing [mpv]");
        nowPlaying.update(std::nullopt);
        EXPECT_EQ(RemoteProcess::readLine(*watch), "nothing playing");
        ::kill(static_cast<pid_t>(watch->processId()), SIGINT);
        // An interrupt is the ordinary way to end a watch, hence status 0, unlike the 130 of an
        // interrupted shell.
        auto stopped = RemoteProcess::finish(*watch);
        EXPECT_EQ(stopped.status, 0) << stopped.err;
        // The server learns of the closed connection in its own time, so this is waited for rather
        // than checked at once.
        EXPECT_TRUE(waitUntil([&] { return !nowPlaying.running; }));
    }

    TEST_F(RemoteAgainstServerTest, AWatchEndsWhenNobodyReadsItAnyMore)
    {
        pair();
        const std::string pipe = (m_scratch.path() / "watched").string();
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        // Opened before the program starts, so that a reader exists when it opens the pipe for
        // writing. O_NONBLOCK lets this open return without a writer, and O_CLOEXEC keeps the
        // program from inheriting a read end, which would keep the pipe alive after the close
        // below.
        const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        auto watch = m_remote.start(target({ "now-playing", "--watch" }), QString::fromStdString(pipe));
        // The watch must be under way before the reader goes, or the program could fail at its
        // start instead.
        ASSERT_TRUE(waitUntil([&] { return nowPlaying.running; }));
        // The reader goes, as `head -n 1` does after its line.
        ::close(reader);
        // Gives the program a line to write, now that the pipe has no reader.
        nowPlaying.update(NowPlaying {
            .key = "k", .app = "mpv", .title = "Song", .artist = "Artist", .album = "Album", .playing = true });
        auto ended = RemoteProcess::finish(*watch);
        EXPECT_EQ(ended.status, 1);
        EXPECT_EQ(ended.err, "tessil-remote: cannot write to standard output\n");
        EXPECT_TRUE(waitUntil([&] { return !nowPlaying.running; }));
    }

    TEST_F(RemoteAgainstServerTest, AShellRunsEveryLineInOneSession)
    {
        pair();
        // Pairing may already have recorded key maps, so the check below looks only at how many
        // this shell adds.
        const auto admissions = input.keyMaps.size();
        clipboard.held = "before";
        // An empty line gets no answer. An unknown command and a refused option each get an error,
        // after which the shell goes on. The last line has no newline and must still be run.
        auto shell = remote({ "shell" },
            "move 1 2\n"
            "\n"
            "click\n"
            "hover\n"
            "clipboard get\n"
            "clipboard set 'two words'\n"
            "clipboard get\n"
            "type \"a \\\"b\\\"\"\n"
            "move 1 --host h\n"
            "apps\n"
            "down\n"
            "up");
        EXPECT_EQ(shell.status, 0) << shell.err;
        EXPECT_EQ(shell.out,
            "ok\n"
            "ok\n"
            "error: unknown command 'hover'\n"
            "before\nok\n"
            "ok\n"
            "two words\nok\n"
            "ok\n"
            "error: move takes no --host in a shell session\n"
            "org.example.Editor\tEditor\tactive\norg.example.Files\tFiles\t-\nok\n"
            "ok\n"
            "ok\n");
        EXPECT_EQ(input.keyMaps.size(), admissions + 1) << "one admitted session";
        const std::vector<Message> expected { msg::Move { .dx = 1, .dy = 2 }, msg::Click {},
            msg::Text { .value = "a \"b\"" }, msg::ButtonDown {}, msg::ButtonUp {} };
        ASSERT_GE(input.handled.size(), expected.size());
        // Compares the five newest inputs with the script, so the refused move must not have left
        // one among them.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), input.handled.end() - expected.size()));
    }

    // Datagrams and the stream travel apart: a shell closes its session only once a ping sent behind its last
    // motion has been answered, or that motion could arrive after the session is gone.
    TEST_F(RemoteAgainstServerTest, AShellEndsOnlyOnceItsMotionDatagramsAreAnswered)
    {
        pair();
        // Stands in for the computer's datagram end, so that the test sees each packet and decides
        // what is answered.
        QUdpSocket receiver;
        ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
        datagrams.reportPort(receiver.localPort());
        // The server must know this port before the shell connects, or the shell could not be told
        // where to send its datagrams.
        ASSERT_TRUE(waitUntil([&] { return server->udpPort() == receiver.localPort(); }));
        std::vector<FastPacket::Kind> kinds;
        QObject::connect(&receiver, &QUdpSocket::readyRead, [&] {
            while (receiver.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = receiver.receiveDatagram();
                const QByteArray data = datagram.data();
                const ByteView bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
                const auto sid = FastWire::sid(bytes);
                // Skips what belongs to no registered session; the lookup by id below relies on
                // that.
                if (!sid || !datagrams.registered.contains(*sid))
                    continue;
                const auto opened = FastWire::open(bytes, datagrams.registered.at(*sid));
                if (!opened)
                    continue;
                kinds.push_back(opened->second.kind);
                // The echo keeps the packet and the first value that open returned, but is sealed
                // under the session's answering key and goes back to the sender's own address and
                // port. The shell waits for it before it closes the session.
                if (opened->second.kind == FastPacket::Kind::ping) {
                    const Bytes echo
                        = FastWire::seal(opened->second, *sid, opened->first, datagrams.answering.at(*sid));
                    receiver.writeDatagram(reinterpret_cast<const char*>(echo.data()), static_cast<qint64>(echo.size()),
                        datagram.senderAddress(), static_cast<quint16>(datagram.senderPort()));
                }
            }
        });

        auto shell = remote({ "shell" }, "move 4 -4 --udp\nscroll 0 2 --udp\n");
        EXPECT_EQ(shell.status, 0) << shell.err;
        EXPECT_EQ(shell.out, "ok\nok\n");
        // Move and scroll both travel as motion. The order matters as much as the kinds: a ping
        // ahead of either motion would prove nothing about that motion.
        EXPECT_EQ(kinds, (std::vector { FastPacket::Kind::motion, FastPacket::Kind::motion, FastPacket::Kind::ping }));
    }

    TEST_F(RemoteAgainstServerTest, AnInterruptedShellEndsItsSessionWithStatus130)
    {
        pair();
        auto shell = m_remote.start(target({ "shell" }));
        // Leaves a button held. The clipboard's answer comes from the computer, so once it is read
        // the session is known to be up.
        shell->write("down\nclipboard get\n");
        ASSERT_EQ(RemoteProcess::readLine(*shell), "ok");
        // The clipboard is empty, so its line is blank and the "ok" follows on the next.
        ASSERT_EQ(RemoteProcess::readLine(*shell), "");
        ASSERT_EQ(RemoteProcess::readLine(*shell), "ok");
        ASSERT_EQ(server->connectedDevices(), std::vector<std::string> { "Remote Test" });
        // Taken before the interrupt, because only a release that comes after it counts.
        const int releases = input.releases;
        ::kill(static_cast<pid_t>(shell->processId()), SIGINT);
        auto interrupted = RemoteProcess::finish(*shell);
        // 128 plus 2, the number of SIGINT, as shells report a program ended by that signal.
        EXPECT_EQ(interrupted.status, 130);
        // The computer sees the session end and lets the held button go.
        EXPECT_TRUE(waitUntil([&] { return server->connectedDevices().empty() && input.releases > releases; }));
    }

    TEST_F(RemoteAgainstServerTest, AForgottenDeviceIsToldToPairAgainAndKeepsItsKeyUntilItDoes)
    {
        pair();
        // No program is connected now, so the device finds out only when it next tries to connect.
        server->forget(deviceID());
        auto forgotten = remote({ "ready" });
        EXPECT_EQ(forgotten.status, 8);
        EXPECT_EQ(forgotten.err,
            "tessil-remote: “Studio” answers as if it did not know this device; run tessil-remote pair to pair "
            "again\n");
        // An answer that merely claims not to know the device is no proof that the computer sent
        // it, so the key stays until a new pairing.
        EXPECT_TRUE(holdsKey());

        // The new pairing replaces the key.
        const auto before = RemoteIdentity(m_remote.identityFolder()).key(server->hostID());
        pair();
        EXPECT_NE(RemoteIdentity(m_remote.identityFolder()).key(server->hostID()), before);
        EXPECT_EQ(remote({ "ready" }).status, 0);
    }

    TEST_F(RemoteAgainstServerTest, ARemovalWhileConnectedEndsTheSessionWithTheComputersWordsAndDropsTheKey)
    {
        pair();
        auto shell = m_remote.start(target({ "shell" }));
        // A full round trip shows that the session stands before the removal. Without it the
        // removal could come first, and the program would end with status 8 as a forgotten device
        // does.
        shell->write("clipboard get\n");
        ASSERT_EQ(RemoteProcess::readLine(*shell), "");
        ASSERT_EQ(RemoteProcess::readLine(*shell), "ok");
        server->forget(deviceID());
        auto ended = RemoteProcess::finish(*shell);
        EXPECT_EQ(ended.status, 5);
        // The shell reports the denial twice: as an error line among its answers, and on standard
        // error like any other command.
        EXPECT_EQ(ended.out, "error: denied: This phone was removed from the Mac. Pair it again to reconnect.\n");
        EXPECT_EQ(
            ended.err, "tessil-remote: denied: This phone was removed from the Mac. Pair it again to reconnect.\n");
        // This denial came through the session itself, which only the holder of the key can speak
        // in, so here the key is dropped.
        EXPECT_FALSE(holdsKey());

        auto unpaired = remote({ "ready" });
        EXPECT_EQ(unpaired.status, 8);
        EXPECT_EQ(unpaired.err, "tessil-remote: not paired with “Studio” (run tessil-remote pair first)\n");
    }

    // Whatever answers at the computer's address without its keys: it knows the computer's id and name, which
    // the computer tells anyone who connects, and the words of a removal.
    class LookAlike {
    public:
        // Selects what the program hears after its first line, and for the sealed frame also after
        // its second.
        enum class Answer {
            notKnown, // serverHello with known false
            frameThatDoesNotOpen, // serverHello with known true, then the removal sealed under a key of its own
            rejectAsRemoved, // a reject line with the removal's words
        };

        // Port 0 lets the system pick a free port, which port() then tells. The answers are given
        // from Qt signals, so the test's event loop must turn while the program runs.
        LookAlike(std::string hostID, Answer answer)
            : m_hostID(std::move(hostID))
            , m_answer(answer)
        {
            EXPECT_TRUE(m_listener.listen(QHostAddress::LocalHost, 0));
            QObject::connect(&m_listener, &QTcpServer::newConnection, [this] {
                // Takes the connection over and drops any earlier one. The buffer and the line
                // count carry on, so each case uses a LookAlike of its own.
                m_socket.reset(m_listener.nextPendingConnection());
                QObject::connect(m_socket.get(), &QTcpSocket::readyRead, [this] { read(); });
            });
        }

        std::uint16_t port() const { return m_listener.serverPort(); }

    private:
        // A read may bring part of a line or several, so only complete lines are taken and the
        // rest waits in the buffer. What they say is ignored: only their number decides the
        // answer.
        void read()
        {
            m_buffer += m_socket->readAll();
            while (m_buffer.contains('\n')) {
                const qsizetype end = m_buffer.indexOf('\n');
                m_buffer.remove(0, end + 1);
                ++m_lines;
                if (m_lines == 1)
                    answerHello();
                else if (m_lines == 2 && m_answer == Answer::frameThatDoesNotOpen)
                    sendRemoval();
            }
        }

        // Rejects at once, or sends a hello with the computer's id and name but a public key of
        // its own. Only the notKnown answer denies knowing the device.
        void answerHello()
        {
            if (m_answer == Answer::rejectAsRemoved) {
                write(*Handshake(hs::Reject { .reason = std::string(removed) }).line());
                return;
            }
            const auto& pub = m_key.publicKey();
            write(*Handshake(hs::ServerHello { .pub = Bytes(pub.begin(), pub.end()),
                                 .macID = m_hostID,
                                 .macName = "Studio",
                                 .known = m_answer != Answer::notKnown })
                       .line());
        }

        // The message is well formed and carries the true words, but its key has nothing to do
        // with the handshake, so the program cannot open the frame.
        void sendRemoval()
        {
            FrameSealer sealer(SymmetricKey(std::array<std::uint8_t, SymmetricKey::size> { 7 }));
            write(*sealer.seal(*Wire::encode(msg::Denied { .reason = std::string(removed) })));
        }

        void write(const Bytes& bytes)
        {
            m_socket->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        }

        // The same words the real server uses, so that a difference in text cannot be what gives
        // the look-alike away.
        static constexpr std::string_view removed = phoneText::phoneRemoved;
        std::string m_hostID;
        Answer m_answer;
        X25519KeyPair m_key = *X25519KeyPair::generate();
        QTcpServer m_listener;
        // Declared after the listener, so it is destroyed first. The listener is the socket's Qt
        // parent and would otherwise delete it before this pointer does.
        std::unique_ptr<QTcpSocket> m_socket;
        QByteArray m_buffer;
        int m_lines = 0;
    };

    // A look-alike advertisement, a wrong port or a stale address leaves the pairing as it is.
    TEST_F(RemoteAgainstServerTest, NothingButTheComputerHoldingTheKeyUnpairsTheDevice)
    {
        pair();
        struct Case {
            const char* name;
            LookAlike::Answer answer;
            int status;
            std::string err;
        };
        const std::string stranger
            = "tessil-remote: “Studio” answers as if it did not know this device; run tessil-remote pair to pair "
              "again\n";
        // In the first two cases the program cannot tell who answers and suggests pairing again.
        // In the third it repeats the reject's words and ends with status 5, yet the key must stay
        // in all three.
        const Case cases[] = {
            { "not known", LookAlike::Answer::notKnown, 8, stranger },
            { "a frame that does not open", LookAlike::Answer::frameThatDoesNotOpen, 8, stranger },
            { "the removal's words unsealed", LookAlike::Answer::rejectAsRemoved, 5,
                "tessil-remote: rejected: This phone was removed from the Mac. Pair it again to reconnect.\n" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            LookAlike lookAlike(server->hostID(), c.answer);
            // The options are spelled out because target() would lead to the real server's port.
            auto answered = m_remote.run({ "--host", "127.0.0.1", "--port", QString::number(lookAlike.port()), "--name",
                "Remote Test", "ready" });
            EXPECT_EQ(answered.status, c.status);
            EXPECT_EQ(answered.err, c.err);
            EXPECT_TRUE(holdsKey());
        }
        // The kept key is not merely present: the real computer still admits the device with it.
        auto real = remote({ "ready" });
        EXPECT_EQ(real.status, 0) << real.err;
    }

} // namespace
} // namespace tessil
