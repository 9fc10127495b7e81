// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/control/ControlClient.h"
#include "app/control/ControlProtocol.h"
#include "app/control/ControlServer.h"

#include "EventLoop.h"
#include "PrivateScratchFolder.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tessil {
namespace {

    using namespace std::chrono_literals;
    using Phone = ControlHandler::Phone;

    class RecordingHandler final : public ControlHandler {
    public:
        std::vector<Phone> phones() override { return m_phones; }
        Result<bool, std::string> forget(const std::string& id) override
        {
            m_calls.push_back("forget " + id);
            if (!m_cannotSave.empty())
                return fail(m_cannotSave);
            auto known = std::erase_if(m_phones, [&](const Phone& phone) { return phone.id == id; });
            return known > 0;
        }
        Result<void, std::string> forgetAll() override
        {
            m_calls.push_back("forgetAll");
            if (!m_cannotSave.empty())
                return fail(m_cannotSave);
            m_phones.clear();
            return {};
        }
        void show() override { m_calls.push_back("show"); }
        std::optional<PairingRequest> pairingRequest() override { return m_pending; }
        PairingAnswer answerPairing(bool pair, const std::string& code) override
        {
            m_calls.push_back((pair ? "approve " : "deny ") + code);
            if (!m_pending)
                return PairingAnswer::nonePending;
            if (!code.empty() && code != m_pending->code)
                return PairingAnswer::otherCode;
            m_pending.reset();
            return PairingAnswer::answered;
        }
        std::optional<HeadlessStatus> status() override { return m_status; }

        std::vector<Phone> m_phones;
        std::optional<HeadlessStatus> m_status;
        std::optional<PairingRequest> m_pending;
        std::vector<std::string> m_calls;
        // When set, forgetting fails with this.
        std::string m_cannotSave;
    };

    // The client blocks, as the `tessil` commands do, so it runs on a thread of its own while the test's
    // event loop serves.
    template <class Work> auto fromAnotherThread(Work work)
    {
        std::optional<decltype(work())> result;
        std::atomic<bool> done = false;
        std::thread worker([&] {
            result.emplace(work());
            done = true;
        });
        bool finished = waitUntil([&] { return done.load(); });
        worker.join();
        EXPECT_TRUE(finished);
        return std::move(*result);
    }

    class ControlSocketTest : public testing::Test {
    protected:
        std::string socketPath() const { return (m_folder.path() / "control").string(); }

        ScratchFolder m_folder;
        RecordingHandler m_handler;
    };

    TEST_F(ControlSocketTest, RequestsReachTheHandlerAndAnswersComeBack)
    {
        m_handler.m_phones = { { "A1", "Kitchen Phone" }, { "id with\ttab\nand 100%", "Name\twith\ntab" } };
        ControlServer server(m_handler);
        ASSERT_TRUE(server.listen(socketPath()));

        struct Seen {
            std::vector<Phone> phones;
            std::vector<bool> forgotten;
            std::vector<Phone> phonesAfter;
            std::string error;
        };
        Seen seen = fromAnotherThread([&] {
            Seen result;
            auto client = ControlClient::connect(socketPath());
            if (!client) {
                result.error = client.error().reason;
                return result;
            }
            auto check = [&](auto value) {
                if (!value && result.error.empty())
                    result.error = value.error();
                return value;
            };
            result.phones = check(client->phones()).value_or(std::vector<Phone> {});
            result.forgotten.push_back(check(client->forget("id with\ttab\nand 100%")).value_or(false));
            result.forgotten.push_back(check(client->forget("A1 ")).value_or(true));
            check(client->show());
            result.phonesAfter = check(client->phones()).value_or(std::vector<Phone> {});
            check(client->forgetAll());
            return result;
        });
        ASSERT_EQ(seen.error, "");
        EXPECT_EQ(seen.phones,
            (std::vector<Phone> { { "A1", "Kitchen Phone" }, { "id with\ttab\nand 100%", "Name\twith\ntab" } }));
        EXPECT_EQ(seen.forgotten, (std::vector<bool> { true, false }));
        EXPECT_EQ(seen.phonesAfter, (std::vector<Phone> { { "A1", "Kitchen Phone" } }));
        EXPECT_EQ(m_handler.m_calls,
            (std::vector<std::string> { "forget id with\ttab\nand 100%", "forget A1 ", "show", "forgetAll" }));
    }

    // Phones name themselves: a name with a newline, a tab or a quote must come through whole, and not break a line.
    TEST_F(ControlSocketTest, TheStatusComesThroughWholeAndNoneWhileStarting)
    {
        ControlServer server(m_handler);
        ASSERT_TRUE(server.listen(socketPath()));
        auto ask = [&] {
            return fromAnotherThread([&]() -> Result<std::optional<HeadlessStatus>, std::string> {
                auto client = ControlClient::connect(socketPath());
                if (!client)
                    return fail(client.error().reason);
                return client->status();
            });
        };
        auto starting = ask();
        ASSERT_TRUE(starting) << starting.error();
        EXPECT_FALSE(*starting);

        m_handler.m_status = HeadlessStatus {
            .desktopServices = "Wayland portal (a GNOME session)",
            .listeningPort = 47470,
            .udpPort = 47471,
            .lastError = std::nullopt,
            .advertisement = ServiceAdvertiser::Status { .advertised = true, .name = "Den", .reason = "" },
            .pairedPhones = 2,
            .connectedDevices = { "Line\nbreak", "Tab\there \"quoted\"" },
            .watchingDevice = "Line\nbreak",
            .keyStore = "the Secret Service",
            .inputRoute = "KWin's fake input",
            .unavailable = { "the clipboard cannot be used: no extension" },
        };
        auto running = ask();
        ASSERT_TRUE(running) << running.error();
        ASSERT_TRUE(*running);
        EXPECT_EQ(statusJson(**running), statusJson(*m_handler.m_status));
        EXPECT_EQ(statusText(**running), statusText(*m_handler.m_status));
    }

    TEST_F(ControlSocketTest, ThePendingPairingIsShownAndAnsweredOnce)
    {
        using Answer = ControlHandler::PairingAnswer;
        using Request = ControlHandler::PairingRequest;
        ControlServer server(m_handler);
        ASSERT_TRUE(server.listen(socketPath()));

        struct Seen {
            std::optional<Request> before;
            std::optional<Request> pending;
            std::vector<Answer> answers;
            std::optional<Request> after;
            std::string error;
        };
        auto ask = [&](const std::function<void(ControlClient&, Seen&)>& work) {
            return fromAnotherThread([&] {
                Seen seen;
                auto client = ControlClient::connect(socketPath());
                if (!client)
                    seen.error = client.error().reason;
                else
                    work(*client, seen);
                return seen;
            });
        };
        auto answerOf = [](Result<Answer, std::string> answer, Seen& seen) {
            if (!answer)
                seen.error = answer.error();
            seen.answers.push_back(answer.value_or(Answer::nonePending));
        };

        Seen nothing = ask([&](ControlClient& client, Seen& seen) {
            seen.before = client.pairingRequest().value_or(Request { "failed", "" });
            answerOf(client.answerPairing(true), seen);
            answerOf(client.answerPairing(false), seen);
        });
        ASSERT_EQ(nothing.error, "");
        EXPECT_EQ(nothing.before, std::nullopt);
        EXPECT_EQ(nothing.answers, (std::vector { Answer::nonePending, Answer::nonePending }));

        m_handler.m_pending = Request { "Name\twith\ntab 100%", "123456" };
        Seen seen = ask([&](ControlClient& client, Seen& result) {
            result.pending = client.pairingRequest().value_or(std::nullopt);
            answerOf(client.answerPairing(true, "654321"), result);
            answerOf(client.answerPairing(true, "123456"), result);
            answerOf(client.answerPairing(true), result);
            result.after = client.pairingRequest().value_or(Request { "failed", "" });
        });
        ASSERT_EQ(seen.error, "");
        EXPECT_EQ(seen.pending, (Request { "Name\twith\ntab 100%", "123456" }));
        EXPECT_EQ(seen.answers, (std::vector { Answer::otherCode, Answer::answered, Answer::nonePending }));
        EXPECT_EQ(seen.after, std::nullopt);

        m_handler.m_pending = Request { "Other", "000111" };
        Seen denied = ask([&](ControlClient& client, Seen& result) { answerOf(client.answerPairing(false), result); });
        EXPECT_EQ(denied.answers, std::vector { Answer::answered });
        EXPECT_EQ(m_handler.m_calls,
            (std::vector<std::string> {
                "approve ", "deny ", "approve 654321", "approve 123456", "approve ", "deny " }));
    }

    TEST_F(ControlSocketTest, AnUnknownRequestGetsAnErrorAndAnOverlongLineEndsTheConnection)
    {
        ControlServer server(m_handler);
        ASSERT_TRUE(server.listen(socketPath()));
        struct Seen {
            QByteArray answer;
            bool closed = false;
        };
        Seen seen = fromAnotherThread([&] {
            Seen result;
            QLocalSocket socket;
            socket.connectToServer(QString::fromStdString(socketPath()));
            if (!socket.waitForConnected(5000))
                return result;
            socket.write("phone\nforget\n");
            while (result.answer.count('\n') < 2 && socket.waitForReadyRead(5000))
                result.answer += socket.readAll();
            socket.write(QByteArray(control::maxLine + 10, 'x'));
            socket.waitForBytesWritten(5000);
            result.closed = socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(5000);
            return result;
        });
        EXPECT_EQ(seen.answer, "error\nerror\n");
        EXPECT_TRUE(seen.closed);
        EXPECT_TRUE(m_handler.m_calls.empty());
    }

    TEST_F(ControlSocketTest, ASecondServerOnThePathIsRefusedWhileTheFirstAnswers)
    {
        ControlServer first(m_handler);
        ASSERT_TRUE(first.listen(socketPath()));
        RecordingHandler otherHandler;
        ControlServer second(otherHandler);
        auto refused = second.listen(socketPath());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ControlServerError::Kind::anotherInstance);

        auto shown = fromAnotherThread([&] {
            auto client = ControlClient::connect(socketPath());
            return client ? client->show() : fail(client.error().reason);
        });
        EXPECT_TRUE(shown) << shown.error();
        EXPECT_EQ(m_handler.m_calls, std::vector<std::string> { "show" });
        EXPECT_TRUE(otherHandler.m_calls.empty());
    }

    TEST_F(ControlSocketTest, ASocketThatStillAnswersIsLeftAlone)
    {
        // Something listens there without holding the lock.
        QLocalServer squatter;
        ASSERT_TRUE(squatter.listen(QString::fromStdString(socketPath())));
        ControlServer server(m_handler);
        auto refused = server.listen(socketPath());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ControlServerError::Kind::anotherInstance);
        EXPECT_TRUE(std::filesystem::exists(socketPath()));
    }

    TEST_F(ControlSocketTest, ASocketLeftByAnInstanceThatEndedIsReplaced)
    {
        {
            // A listener that died leaves its socket file and its (unlocked) lock file.
            int leftOver = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
            ASSERT_EQ(::bind(leftOver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(leftOver);
            ControlServer ended(m_handler);
        }
        ASSERT_TRUE(std::filesystem::exists(socketPath()));
        auto none = ControlClient::connect(socketPath());
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().kind, ControlClientError::Kind::noInstance);

        ControlServer server(m_handler);
        auto listening = server.listen(socketPath());
        ASSERT_TRUE(listening) << listening.error().reason;
        auto shown = fromAnotherThread([&] {
            auto client = ControlClient::connect(socketPath());
            return client ? client->show() : fail(client.error().reason);
        });
        EXPECT_TRUE(shown) << shown.error();
    }

    TEST_F(ControlSocketTest, ClosingRemovesTheSocketSoClientsSeeNoInstance)
    {
        {
            ControlServer server(m_handler);
            ASSERT_TRUE(server.listen(socketPath()));
        }
        EXPECT_FALSE(std::filesystem::exists(socketPath()));
        auto none = ControlClient::connect(socketPath());
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().kind, ControlClientError::Kind::noInstance);
    }

    TEST_F(ControlSocketTest, AForgettingThatCouldNotBeKeptIsAFailureWithItsReason)
    {
        m_handler.m_phones = { { "A1", "Kitchen Phone" } };
        m_handler.m_cannotSave = "the list of paired phones cannot be saved\tnow";
        ControlServer server(m_handler);
        ASSERT_TRUE(server.listen(socketPath()));
        auto [one, all] = fromAnotherThread([&] {
            auto client = ControlClient::connect(socketPath());
            return std::pair { client->forget("A1"), client->forgetAll() };
        });
        ASSERT_FALSE(one);
        EXPECT_EQ(one.error(), "the list of paired phones cannot be saved\tnow");
        ASSERT_FALSE(all);
        EXPECT_EQ(all.error(), "the list of paired phones cannot be saved\tnow");
    }

    // The instance has no descriptor left when a command connects: the connection waits, the socket keeps
    // listening, and the command and those after it are answered once descriptors are free again.
    TEST_F(ControlSocketTest, KeepsListeningThroughARunOutOfDescriptors)
    {
        m_handler.m_phones = { { "A1", "Kitchen Phone" } };
        ControlServer server(m_handler);
        ASSERT_TRUE(server.listen(socketPath()));

        struct rlimit old { };
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
        struct rlimit low = old;
        low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> fillers;
        for (int filler; (filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fillers.push_back(filler);
        ASSERT_EQ(errno, EMFILE);
        // One for the command's own socket; none for the server to take the connection with.
        ::close(fillers.back());
        fillers.pop_back();
        auto freeAll = [&] {
            for (int filler : fillers)
                ::close(filler);
            fillers.clear();
            ::setrlimit(RLIMIT_NOFILE, &old);
        };
        QTimer::singleShot(500, freeAll);

        auto phones = fromAnotherThread([&] {
            auto client = ControlClient::connect(socketPath());
            return client ? client->phones() : fail(client.error().reason);
        });
        freeAll();
        ASSERT_TRUE(phones) << phones.error();
        EXPECT_EQ(*phones, m_handler.m_phones);

        auto again = fromAnotherThread([&] {
            auto client = ControlClient::connect(socketPath());
            return client ? client->forget("A1") : fail(client.error().reason);
        });
        ASSERT_TRUE(again) << again.error();
        EXPECT_TRUE(*again);
    }

    TEST_F(ControlSocketTest, AnotherUsersConnectionIsDroppedUnanswered)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "connecting as another user needs root";
        ControlServer server(m_handler);
        ASSERT_TRUE(server.listen(socketPath()));
        // Only the peer check stands in the way now.
        ASSERT_EQ(::chmod(m_folder.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(socketPath().c_str(), 0777), 0);

        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exit status: 0 dropped unanswered, 1 answered, 2 could not even connect.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            int connection = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
            if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(2);
            // The server may have hung up already.
            if (::send(connection, "show\nphones\n", 12, MSG_NOSIGNAL) != 12)
                ::_exit(0);
            char answer[64];
            ::_exit(::read(connection, answer, sizeof answer) > 0 ? 1 : 0);
        }
        int status = -1;
        EXPECT_TRUE(waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(m_handler.m_calls.empty());
    }

    TEST(ControlSocketPath, IsAPrivateFolderInTheRuntimeFolder)
    {
        ScratchFolder runtime;
        ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.path().string());
        auto folder = runtime.path() / "tessil";

        auto path = controlSocketPath();
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, (folder / "control").string());
        struct stat status { };
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);

        // Access that others gained is taken away again.
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        ASSERT_TRUE(controlSocketPath());
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }

    TEST(ControlSocketPath, RefusesALinkOrAnotherUsersFolder)
    {
        ScratchFolder runtime;
        ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.path().string());
        auto folder = runtime.path() / "tessil";

        std::filesystem::create_directory(runtime.path() / "elsewhere");
        std::filesystem::create_directory_symlink(runtime.path() / "elsewhere", folder);
        EXPECT_FALSE(controlSocketPath());

        std::filesystem::remove(folder);
        std::filesystem::create_directory(folder);
        if (::geteuid() != 0)
            GTEST_SKIP() << "giving the folder to another user needs root";
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        auto refused = controlSocketPath();
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("belongs to another user"), std::string::npos) << refused.error();
    }

    // Without a runtime folder the socket is not in /tmp, where another user could make its folder first, but in
    // the user's own cache folder.
    TEST(ControlSocketPath, WithoutARuntimeFolderIsAPrivateFolderInTheCache)
    {
        PrivateScratchFolder home;
        ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);
        ScopedEnvironment homeFolder("HOME", home.path().string());
        struct Case {
            const char* name;
            std::optional<std::string> cacheHome;
            std::filesystem::path folder;
        };
        for (const Case& c : {
                 Case { "in XDG_CACHE_HOME", (home.path() / "cache").string(), home.path() / "cache/tessil" },
                 Case { "in ~/.cache", std::nullopt, home.path() / ".cache/tessil" },
                 Case { "a relative XDG_CACHE_HOME is ignored", "cache", home.path() / ".cache/tessil" },
             }) {
            SCOPED_TRACE(c.name);
            ScopedEnvironment cache("XDG_CACHE_HOME", c.cacheHome);
            auto path = controlSocketPath();
            ASSERT_TRUE(path) << path.error();
            EXPECT_EQ(*path, (c.folder / "control").string());
            struct stat status { };
            ASSERT_EQ(::stat(c.folder.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0700u);
            EXPECT_EQ(status.st_uid, ::geteuid());

            // The instance listens there and the commands reach it.
            RecordingHandler handler;
            handler.m_phones = { { "A1", "Kitchen Phone" } };
            ControlServer server(handler);
            ASSERT_TRUE(server.listen(*path));
            auto phones = fromAnotherThread([&] {
                auto client = ControlClient::connect(*path);
                return client ? client->phones() : fail(client.error().reason);
            });
            ASSERT_TRUE(phones) << phones.error();
            EXPECT_EQ(phones->size(), 1u);
        }
    }

    TEST(ControlSocketPath, RefusesACacheFolderOthersCanChangeOrAPathTooLongForASocket)
    {
        PrivateScratchFolder home;
        ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);

        // A cache folder open to all (such as one in /tmp) is no private place.
        ScratchFolder shared;
        ScopedEnvironment sharedCache("XDG_CACHE_HOME", shared.path().string());
        auto refused = controlSocketPath();
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("can be changed by other users"), std::string::npos) << refused.error();

        if (::geteuid() == 0) {
            auto theirs = home.path() / "theirs";
            std::filesystem::create_directory(theirs);
            ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
            ScopedEnvironment othersCache("XDG_CACHE_HOME", theirs.string());
            refused = controlSocketPath();
            ASSERT_FALSE(refused);
            EXPECT_NE(refused.error().find("belongs to another user"), std::string::npos) << refused.error();
        }

        // 108 bytes is the most a local socket's path holds, its closing zero included.
        for (auto [length, fits] : { std::pair { 107u, true }, { 108u, false } }) {
            SCOPED_TRACE(length);
            std::filesystem::path deep = home.path();
            const std::size_t wanted = length - std::string("/tessil/control").size();
            deep /= std::string(wanted - deep.string().size() - 1, 'd');
            ScopedEnvironment longCache("XDG_CACHE_HOME", deep.string());
            auto path = controlSocketPath();
            EXPECT_EQ(path.has_value(), fits);
            if (path) {
                EXPECT_EQ(path->size(), length);
                RecordingHandler handler;
                ControlServer server(handler);
                EXPECT_TRUE(server.listen(*path));
            } else {
                EXPECT_NE(path.error().find("is too long (" + std::to_string(length) + " bytes"), std::string::npos)
                    << path.error();
            }
        }
    }

} // namespace
} // namespace tessil
