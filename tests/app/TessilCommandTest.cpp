// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StoredPhones.h"
#include "platform/desktop/StateFile.h"
#include "platform/keyring/FileKeyStore.h"

#include "EventLoop.h"
#include "PrivateEnvironment.h"
#include "PrivateScratchFolder.h"
#include "ProcessOutcome.h"
#include "ScratchFolder.h"
#include "TestPhone.h"

#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessil {
namespace {

    using nlohmann::json;

    // Runs the program as a user would, in folders of the test's own: its runtime folder (the control
    // socket), settings and data (the private-file key store, since no session bus answers).
    class TessilCommandTest : public testing::Test {
    protected:
        TessilCommandTest() { m_environment = privateEnvironment(m_scratch.path()); }

        QString folder(const char* name) const { return QString::fromStdString((m_scratch.path() / name).string()); }
        std::string statePath() const { return (m_scratch.path() / "state/tessil/state.json").string(); }
        std::string settingsPath() const { return (m_scratch.path() / "config/tessil/settings.json").string(); }
        std::string oldDefaultsPath() const { return (m_scratch.path() / "config/tessil/defaults.json").string(); }
        std::string keyRoot() const { return (m_scratch.path() / "data/tessil/keys").string(); }

        Outcome run(const QStringList& arguments)
        {
            QProcess process;
            process.setProcessEnvironment(m_environment);
            start(process, arguments);
            process.closeWriteChannel();
            if (!process.waitForFinished(30000)) {
                ADD_FAILURE() << "tessil " << arguments.join(' ').toStdString() << " did not end";
                process.kill();
                process.waitForFinished();
                return {};
            }
            return outcomeOf(process);
        }

        void storePhones(const json& phones)
        {
            auto state = StateFile::open(statePath());
            ASSERT_TRUE(state && (*state)->setValue(StoredPhones::phonesKey, phones));
            FileKeyStore keys(keyRoot());
            for (const auto& [id, name] : phones.items())
                ASSERT_TRUE(keys.set(Bytes(32, 1), StoredPhones::keyService, id));
        }
        std::optional<json> storedPhones() const
        {
            auto state = StateFile::open(statePath());
            return state ? (*state)->value(StoredPhones::phonesKey) : std::nullopt;
        }
        bool hasKey(const std::string& id) const
        {
            return FileKeyStore(keyRoot()).get(StoredPhones::keyService, id).has_value();
        }

        // Starts `tessil --headless`, its standard input kept open (or /dev/null, as a service has), and waits for
        // its listening line.
        std::unique_ptr<QProcess> serve(bool withInput = true, const QStringList& options = { "--name", "Test Box" })
        {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(m_environment);
            if (!withInput)
                process->setStandardInputFile(QProcess::nullDevice());
            start(*process, QStringList { "--headless" } + options);
            auto first = readLine(*process);
            EXPECT_TRUE(first.starts_with("Listening on TCP port ")) << first;
            m_port = static_cast<std::uint16_t>(std::atoi(first.c_str() + first.rfind(' ') + 1));
            return process;
        }

        // The program, through the wrapper when there is one.
        void start(QProcess& process, const QStringList& arguments) const
        {
            if (m_wrapper.isEmpty())
                process.start(TESSIL_EXECUTABLE, arguments);
            else
                process.start(m_wrapper.first(), m_wrapper.mid(1) + QStringList { TESSIL_EXECUTABLE } + arguments);
        }

        // The next line of standard output, without its newline; empty when none comes.
        static std::string readLine(QProcess& process)
        {
            while (!process.canReadLine()) {
                if (!process.waitForReadyRead(20000)) {
                    ADD_FAILURE() << "no line; standard error: " << process.readAllStandardError().toStdString();
                    return {};
                }
            }
            return process.readLine().chopped(1).toStdString();
        }

        static void stop(QProcess& process, int signal = SIGTERM)
        {
            // A process that has ended has no id: kill(0) would end the test's own process group.
            ASSERT_GT(process.processId(), 0)
                << "the program had ended: " << process.readAllStandardError().toStdString();
            ::kill(static_cast<pid_t>(process.processId()), signal);
            ASSERT_TRUE(process.waitForFinished(20000));
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        }

        // A phone that asks to pair and is told to wait for the user.
        std::unique_ptr<TestPhone> askToPair(
            const std::string& id, const std::string& name, const QHostAddress& from = QHostAddress::LocalHost)
        {
            auto phone = std::make_unique<TestPhone>(id, name);
            EXPECT_TRUE(phone->connect(m_port, from));
            phone->sendHello();
            EXPECT_TRUE(phone->awaitServerHello());
            phone->sendReveal(false);
            EXPECT_TRUE(phone->await<msg::PairingPending>());
            return phone;
        }

        static std::string question(const std::string& name, const TestPhone& phone)
        {
            return "Pair “" + name + "”? Code " + spacedCode(phone) + " — type y to pair or n to cancel:";
        }
        static std::string spacedCode(const TestPhone& phone)
        {
            const std::string& code = phone.keys->code;
            return code.substr(0, 3) + " " + code.substr(3);
        }

        // The next lines, in whatever order they come.
        static std::multiset<std::string> readLines(QProcess& process, std::size_t count)
        {
            std::multiset<std::string> lines;
            while (lines.size() < count)
                lines.insert(readLine(process));
            return lines;
        }

        ScratchFolder m_scratch;
        QProcessEnvironment m_environment;
        // A program and its arguments that start the program given after them.
        QStringList m_wrapper;
        std::uint16_t m_port = 0;
    };

    // In a session without a runtime folder, another user who makes /tmp/tessil-UID first stops nothing: the
    // instance and the commands meet in the user's cache folder. Each process gets a /tmp of its own (a mount
    // namespace) with the other user's folder in it, so the real /tmp is left alone.
    TEST_F(TessilCommandTest, WithoutARuntimeFolderAnotherUsersFolderInTmpStopsNothing)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a /tmp of the test's own and a folder of another user need root";
        PrivateScratchFolder home;
        m_environment = privateEnvironment(home.path());
        m_environment.remove("XDG_RUNTIME_DIR");
        m_environment.insert("XDG_CACHE_HOME", QString::fromStdString((home.path() / "cache").string()));
        m_wrapper = { "unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
            "mount -t tmpfs -o mode=1777 tmpfs /tmp && mkdir -m 700 /tmp/tessil-$(id -u) "
            "&& chown 65534:65534 /tmp/tessil-$(id -u) && exec \"$@\"",
            "squatted" };

        auto instance = serve(false);
        auto phones = run({ "phones" });
        EXPECT_EQ(phones.status, 0) << phones.err;
        EXPECT_EQ(phones.err, "No paired phones.\n");
        auto pairing = run({ "pairing" });
        EXPECT_EQ(pairing.status, 0) << pairing.err;
        EXPECT_EQ(pairing.err, "No pairing request is pending.\n");
        auto approve = run({ "approve" });
        EXPECT_EQ(approve.status, 1);
        EXPECT_EQ(approve.err, "tessil: no pairing request is pending\n");
        EXPECT_TRUE(std::filesystem::exists(home.path() / "cache/tessil/control"));
        stop(*instance);
    }

    TEST_F(TessilCommandTest, AnswersVersionAndRefusesABadPortWithStatusTwo)
    {
        auto version = run({ "--version" });
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, "tessil " TESSIL_VERSION_TEXT "\n");

        auto badPort = run({ "--headless", "--port", "65536" });
        EXPECT_EQ(badPort.status, 2);
        EXPECT_EQ(badPort.out, "");
        EXPECT_EQ(badPort.err, "tessil: --port needs a number from 0 to 65535, not '65536' (try --help)\n");
    }

    TEST_F(TessilCommandTest, PhonesAndForgetWorkOnTheStoredStateWithoutAnInstance)
    {
        auto none = run({ "phones" });
        EXPECT_EQ(none.status, 0);
        EXPECT_EQ(none.out, "");
        EXPECT_EQ(none.err, "No paired phones.\n");

        storePhones(json { { "id-b", "Work\x1b[8m Phone\u202E" }, { "id-a", "Anna" }, { "id-c", "Zed" } });
        auto listed = run({ "phones" });
        EXPECT_EQ(listed.status, 0);
        EXPECT_EQ(listed.out, "id-a\tAnna\nid-b\tWork[8m Phone\nid-c\tZed\n");
        EXPECT_EQ(listed.err, "");

        auto unknown = run({ "forget", "id-x" });
        EXPECT_EQ(unknown.status, 1);
        EXPECT_EQ(unknown.out, "");
        EXPECT_EQ(unknown.err, "tessil: no paired phone has the id “id-x” (see tessil phones)\n");

        auto one = run({ "forget", "id-b" });
        EXPECT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(storedPhones(), (json { { "id-a", "Anna" }, { "id-c", "Zed" } }));
        EXPECT_FALSE(hasKey("id-b"));
        EXPECT_TRUE(hasKey("id-a"));

        auto all = run({ "forget", "--all" });
        EXPECT_EQ(all.status, 0) << all.err;
        EXPECT_EQ(storedPhones(), json::object());
        EXPECT_FALSE(hasKey("id-a"));
    }

    TEST_F(TessilCommandTest, ServesUntilTerminatedAndASecondInstanceHandsOver)
    {
        auto instance = serve();
        EXPECT_EQ(readLine(*instance).rfind("Not advertised", 0), 0u);

        auto second = run({ "--headless" });
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(second.out, "");
        // The first one prints its status.
        std::vector<std::string> status;
        while (status.empty() || !status.back().starts_with("Phone keys kept in: "))
            status.push_back(readLine(*instance));
        ASSERT_GE(status.size(), 5u);
        EXPECT_TRUE(status[0].starts_with("Listening on TCP port ")) << status[0];
        EXPECT_EQ(status[2], "Paired phones: 0");
        EXPECT_EQ(status[3], "Connected phones: none");

        stop(*instance);
        EXPECT_FALSE(std::filesystem::exists(m_scratch.path() / "run/tessil/control"));
    }

    TEST_F(TessilCommandTest, APortInUseEndsItWithStatusOne)
    {
        QTcpServer taken;
        ASSERT_TRUE(taken.listen(QHostAddress::Any));
        auto refused = run({ "--headless", "--port", QString::number(taken.serverPort()) });
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(refused.err.starts_with("tessil: cannot listen on TCP port " + std::to_string(taken.serverPort())))
            << refused.err;
        // Nothing is left behind that would keep a later instance from starting.
        EXPECT_FALSE(std::filesystem::exists(m_scratch.path() / "run/tessil/control"));
    }

    TEST_F(TessilCommandTest, PhonesAndForgetGoThroughTheRunningInstance)
    {
        storePhones(json { { "id-a", "Anna" }, { "id-b", "Ben" } });
        auto instance = serve();
        // What the instance holds counts now, not the file.
        std::filesystem::remove(statePath());

        auto listed = run({ "phones" });
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, "id-a\tAnna\nid-b\tBen\n");

        auto unknown = run({ "forget", "id-x" });
        EXPECT_EQ(unknown.status, 1);
        EXPECT_EQ(unknown.err, "tessil: no paired phone has the id “id-x” (see tessil phones)\n");

        EXPECT_EQ(run({ "forget", "id-a" }).status, 0);
        EXPECT_EQ(run({ "phones" }).out, "id-b\tBen\n");
        EXPECT_FALSE(hasKey("id-a"));
        EXPECT_EQ(storedPhones(), (json { { "id-b", "Ben" } }));

        EXPECT_EQ(run({ "forget", "--all" }).status, 0);
        auto none = run({ "phones" });
        EXPECT_EQ(none.out, "");
        EXPECT_EQ(none.err, "No paired phones.\n");
        stop(*instance, SIGINT);
    }

    TEST_F(TessilCommandTest, CommandsChangeNothingWhenAnInstanceHoldsTheLockButDoesNotAnswer)
    {
        storePhones(json { { "id-a", "Anna" } });
        // An instance that is starting, or cannot take connections: its lock is held, no socket answers.
        const auto folder = m_scratch.path() / "run/tessil";
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        const std::string socket = (folder / "control").string();
        int lock = ::open((socket + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

        const std::string said
            = "tessil: an instance is running but does not answer on " + socket + "; nothing was done (try again)\n";
        for (const QStringList& arguments : { QStringList { "forget", "id-a" }, QStringList { "forget", "--all" },
                 QStringList { "phones" }, QStringList { "approve" } }) {
            SCOPED_TRACE(arguments.join(' ').toStdString());
            auto outcome = run(arguments);
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err, said);
        }
        EXPECT_EQ(storedPhones(), (json { { "id-a", "Anna" } }));
        EXPECT_TRUE(hasKey("id-a"));

        ::close(lock);
        EXPECT_EQ(run({ "forget", "id-a" }).status, 0);
        EXPECT_EQ(storedPhones(), json::object());
    }

    TEST_F(TessilCommandTest, PairingIsAnsweredOnTheTerminal)
    {
        auto instance = serve();
        readLine(*instance);

        auto paired = askToPair("phone-1", "Kitchen\x1b[31m Phone\u202E");
        EXPECT_EQ(readLine(*instance), question("Kitchen[31m Phone", *paired));
        instance->write("yes\n");
        EXPECT_TRUE(paired->await<msg::Apps>());
        EXPECT_EQ(readLines(*instance, 2),
            (std::multiset<std::string> { "Paired with “Kitchen[31m Phone”.", "“Kitchen[31m Phone” connected." }));
        EXPECT_EQ(run({ "phones" }).out, "phone-1\tKitchen[31m Phone\n");

        auto refused = askToPair("phone-2", "Other");
        EXPECT_EQ(readLine(*instance), question("Other", *refused));
        instance->write("n\n");
        EXPECT_EQ(readLine(*instance), "Pairing request from “Other” cancelled.");
        ASSERT_TRUE(refused->awaitClosed());
        auto denied = refused->received<msg::Denied>();
        ASSERT_EQ(denied.size(), 1u);
        EXPECT_EQ(denied[0].reason, "Pairing was cancelled on the Mac");

        // From another address: the one just refused waits its turn.
        auto leaving = askToPair("phone-3", "Leaving", QHostAddress("127.0.0.2"));
        EXPECT_EQ(readLine(*instance), question("Leaving", *leaving));
        leaving->disconnect();
        EXPECT_EQ(readLine(*instance), "Pairing request from “Leaving” withdrawn.");
        // An answer to nothing is ignored.
        instance->write("y\n");

        EXPECT_EQ(run({ "phones" }).out, "phone-1\tKitchen[31m Phone\n");
        stop(*instance);
        EXPECT_EQ(instance->readAllStandardOutput(), "");
    }

    TEST_F(TessilCommandTest, WithNoTerminalPairingIsAnsweredByTheCommandsAndEachEventIsOneLine)
    {
        auto noInstance = run({ "pairing" });
        EXPECT_EQ(noInstance.status, 1);
        EXPECT_EQ(noInstance.err, "tessil: no instance is running: start tessil first\n");

        auto instance = serve(false);
        readLine(*instance);
        auto none = run({ "pairing" });
        EXPECT_EQ(none.status, 0);
        EXPECT_EQ(none.out, "");
        EXPECT_EQ(none.err, "No pairing request is pending.\n");
        for (const char* answer : { "approve", "deny" }) {
            auto nothing = run({ answer });
            EXPECT_EQ(nothing.status, 1) << answer;
            EXPECT_EQ(nothing.err, "tessil: no pairing request is pending\n") << answer;
        }

        auto phone = askToPair("phone-1", "Sofa\x1b[2J Phone\u202E");
        const std::string name = "Sofa[2J Phone";
        EXPECT_EQ(readLine(*instance),
            "Pair “" + name + "”? Code " + spacedCode(*phone) + " — answer with tessil approve or tessil deny");
        auto shown = run({ "pairing" });
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_EQ(shown.out, "Phone: “" + name + "”\nCode: " + spacedCode(*phone) + "\n");
        // A code that is not the request's approves nothing.
        std::string otherCode = phone->keys->code;
        otherCode[0] = otherCode[0] == '9' ? '0' : static_cast<char>(otherCode[0] + 1);
        auto wrong = run({ "approve", QString::fromStdString(otherCode) });
        EXPECT_EQ(wrong.status, 1);
        EXPECT_EQ(
            wrong.err, "tessil: the pending request shows another code; nothing was approved (see tessil pairing)\n");
        auto approved = run({ "approve", QString::fromStdString(spacedCode(*phone)) });
        EXPECT_EQ(approved.status, 0) << approved.err;
        EXPECT_EQ(approved.out, "");
        ASSERT_TRUE(phone->await<msg::Apps>());
        ASSERT_GE(phone->caseNames().size(), 3u);
        EXPECT_EQ(phone->caseNames()[1], "welcome");
        EXPECT_EQ(phone->caseNames().back(), "apps");
        EXPECT_EQ(readLine(*instance), "Pairing request from “" + name + "” approved from another terminal.");
        EXPECT_EQ(readLines(*instance, 2),
            (std::multiset<std::string> { "Paired with “" + name + "”.", "“" + name + "” connected." }));
        EXPECT_EQ(run({ "pairing" }).err, "No pairing request is pending.\n");

        // The name as the prompt shows it: its closing quote an apostrophe, its white space one space each.
        auto refused = askToPair("phone-2", "Other”  \tPhone\u200B");
        readLine(*instance);
        EXPECT_EQ(run({ "pairing" }).out, "Phone: “Other’ Phone”\nCode: " + spacedCode(*refused) + "\n");
        auto denied = run({ "deny" });
        EXPECT_EQ(denied.status, 0) << denied.err;
        EXPECT_EQ(readLine(*instance), "Pairing request from “Other’ Phone” denied from another terminal.");
        ASSERT_TRUE(refused->awaitClosed());
        ASSERT_EQ(refused->received<msg::Denied>().size(), 1u);
        EXPECT_EQ(refused->received<msg::Denied>()[0].reason, "Pairing was cancelled on the Mac");

        phone->disconnect();
        EXPECT_EQ(readLine(*instance), "“" + name + "” disconnected.");
        EXPECT_EQ(run({ "forget", "phone-1" }).status, 0);
        EXPECT_EQ(readLine(*instance), "Forgot “" + name + "”.");
        EXPECT_EQ(run({ "phones" }).out, "");
        stop(*instance);
        EXPECT_EQ(instance->readAllStandardOutput(), "");
    }

    TEST_F(TessilCommandTest, WithNoDesktopServicesItStillServesPhonesAndSaysWhatIsMissing)
    {
        m_environment.insert("TESSIL_BACKEND", "none");
        auto instance = serve();
        readLine(*instance);

        auto phone = askToPair("phone-1", "Sofa");
        EXPECT_EQ(readLine(*instance), question("Sofa", *phone));
        instance->write("y\n");
        ASSERT_TRUE(phone->await<msg::Apps>());
        EXPECT_FALSE(phone->received<msg::Status>().at(0).accessibility);
        EXPECT_TRUE(phone->received<msg::Apps>().at(0).value.empty());
        phone->send(msg::ClipboardSet { .text = "kept nowhere", .paste = false });
        ASSERT_TRUE(phone->roundTrip());
        EXPECT_EQ(phone->received<msg::Clipboard>().back().value, "");
        phone->send(msg::Peek { .on = true, .maxWidth = 1280 });
        ASSERT_TRUE(phone->await<msg::PeekError>());
        EXPECT_EQ(phone->received<msg::PeekError>().at(0).value, "The Mac couldn’t share its screen.");

        stop(*instance);
        const std::string errors = instance->readAllStandardError().toStdString();
        EXPECT_NE(errors.find("tessil: desktop services: none (TESSIL_BACKEND is “none”)\n"), std::string::npos)
            << errors;
        // Every desktop service says why, once.
        const std::string unavailable = "tessil: unavailable: no desktop services: TESSIL_BACKEND is “none”\n";
        EXPECT_EQ(errors.find(unavailable), errors.rfind(unavailable)) << errors;
        EXPECT_NE(errors.find(unavailable), std::string::npos) << errors;
    }

    // A datagram socket standing in for the service manager's notification socket.
    class NotificationSocket {
    public:
        explicit NotificationSocket(const std::string& path)
            : m_descriptor(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
        {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            EXPECT_EQ(::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        }
        ~NotificationSocket() { ::close(m_descriptor); }

        // The next message; empty when none comes within 20 s.
        std::string next() const
        {
            pollfd ready { .fd = m_descriptor, .events = POLLIN, .revents = 0 };
            if (::poll(&ready, 1, 20000) != 1)
                return {};
            char message[4096];
            auto length = ::recv(m_descriptor, message, sizeof message, 0);
            return length > 0 ? std::string(message, std::size_t(length)) : std::string();
        }

    private:
        int m_descriptor;
    };

    // What a user service's manager and a person at another terminal learn of a running instance.
    TEST_F(TessilCommandTest, TellsTheServiceManagerWhenReadyAndAnyoneWhoAsksItsStatus)
    {
        auto none = run({ "status" });
        EXPECT_EQ(none.status, 1);
        EXPECT_EQ(none.err, "tessil: no instance is running: start tessil first\n");

        const std::string socketPath = (m_scratch.path() / "notify").string();
        NotificationSocket manager(socketPath);
        m_environment.insert("NOTIFY_SOCKET", QString::fromStdString(socketPath));
        m_environment.insert("TESSIL_BACKEND", "none");
        auto instance = serve(false, { "--name", "Test Box", "--port", "0", "--udp-port", "0" });
        EXPECT_EQ(manager.next(), "READY=1\nSTATUS=Listening on TCP port " + std::to_string(m_port));

        auto lines = run({ "status" });
        EXPECT_EQ(lines.status, 0) << lines.err;
        EXPECT_EQ(lines.out.rfind("Listening on TCP port " + std::to_string(m_port) + "\n", 0), 0u) << lines.out;
        EXPECT_NE(lines.out.find("\nDesktop services: none (TESSIL_BACKEND is “none”)\n"), std::string::npos)
            << lines.out;

        auto asJson = run({ "status", "--json" });
        ASSERT_EQ(asJson.status, 0) << asJson.err;
        auto status = json::parse(asJson.out, nullptr, false);
        ASSERT_TRUE(status.is_object()) << asJson.out;
        EXPECT_EQ(status.at("listeningPort"), m_port);
        EXPECT_TRUE(status.at("udpPort").is_number());
        EXPECT_EQ(status.at("pairedPhones"), 0);
        EXPECT_EQ(status.at("unavailable"), json { "no desktop services: TESSIL_BACKEND is “none”" });

        stop(*instance);
        EXPECT_EQ(manager.next(), "STOPPING=1");
    }

    std::string contentsOf(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(file), {} };
    }
    void write(const std::string& path, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    // The name a phone is told in the handshake.
    std::string toldName(std::uint16_t port)
    {
        TestPhone phone("phone-probe", "Probe");
        if (!phone.connect(port))
            return {};
        phone.sendHello();
        return phone.awaitServerHello() ? phone.serverHello->macName : std::string();
    }

    // A comma forgotten while adding a setting by hand costs this run's settings and nothing else: the pairing,
    // this computer's id and the file itself stay as they were.
    TEST_F(TessilCommandTest, ASettingsTypoLeavesEveryPairingTheHostIDAndTheFileUntouched)
    {
        storePhones(json { { "FA42", "tessil-remote on vm" } });
        ASSERT_TRUE((*StateFile::open(statePath()))->setValue("hostID", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
        const std::string typo = "{ \"scrollPixelsPerNotch\": 30\n    \"commandModifier\": \"super\" }\n";
        write(settingsPath(), typo);
        const std::string stateBefore = contentsOf(statePath());

        auto instance = serve();
        EXPECT_EQ(run({ "phones" }).out, "FA42\ttessil-remote on vm\n");
        stop(*instance);
        const std::string err = instance->readAllStandardError().toStdString();
        EXPECT_NE(err.find("tessil: settings file " + settingsPath() + " is not valid JSON"), std::string::npos) << err;
        EXPECT_EQ(contentsOf(settingsPath()), typo);
        // The state gained only the record of where the keys are.
        auto after = json::parse(contentsOf(statePath()));
        EXPECT_EQ(after["keyStore"], "files");
        after.erase("keyStore");
        EXPECT_EQ(after, json::parse(stateBefore));
        EXPECT_TRUE(hasKey("FA42"));
        EXPECT_FALSE(std::filesystem::exists(settingsPath() + ".bad"));
    }

    // Under systemd, standard error is the journal's stream (JOURNAL_STREAM names it): each line carries its
    // priority and not the program's name, which the journal records by itself; -v adds the debug lines.
    TEST_F(TessilCommandTest, IntoTheJournalLinesCarryTheirPriorityAndNotTheProgramsName)
    {
        write(settingsPath(), "{ \"scrollPixelsPerNotch\": 30\n    \"commandModifier\": \"super\" }\n");
        m_wrapper = { "sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$@\"", "journal" };

        auto badPort = run({ "--headless", "--port", "65536" });
        EXPECT_EQ(badPort.status, 2);
        EXPECT_EQ(badPort.err, "<3>--port needs a number from 0 to 65535, not '65536' (try --help)\n");

        for (bool verbose : { false, true }) {
            SCOPED_TRACE(verbose ? "-v" : "without -v");
            auto instance = serve(true, verbose ? QStringList { "-v" } : QStringList {});
            stop(*instance);
            const std::string err = instance->readAllStandardError().toStdString();
            EXPECT_NE(err.find("<4>settings file " + settingsPath() + " is not valid JSON"), std::string::npos) << err;
            EXPECT_NE(err.find("<6>desktop services: "), std::string::npos) << err;
            EXPECT_EQ(err.find("<7>settings: " + settingsPath()) != std::string::npos, verbose) << err;
            EXPECT_EQ(err.find("tessil:"), std::string::npos) << err;
        }

        // A stream that is not the one named, as a child's standard error sent elsewhere: plain lines.
        m_wrapper = { "sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/1) exec \"$@\"", "elsewhere" };
        auto plain = run({ "--headless", "--port", "65536" });
        EXPECT_EQ(plain.err, "tessil: --port needs a number from 0 to 65535, not '65536' (try --help)\n");
    }

    // The same typo in the single file of an earlier release: nothing can be taken from it, so nothing is served
    // and nothing is changed until the user mends it; then it is migrated.
    TEST_F(TessilCommandTest, AnOlderReleasesFileThatDoesNotParseIsRefusedAndKept)
    {
        const std::string typo
            = "{ \"macID\": \"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\", \"pairedPhones\": { \"FA42\": "
              "\"tessil-remote on vm\" },\n    \"scrollPixelsPerNotch\": 30\n    \"commandModifier\": "
              "\"super\" }\n";
        write(oldDefaultsPath(), typo);
        ASSERT_TRUE(FileKeyStore(keyRoot()).set(Bytes(32, 1), StoredPhones::keyService, "FA42"));

        for (const QStringList& arguments : { QStringList { "--headless" }, QStringList { "phones" } }) {
            SCOPED_TRACE(arguments.join(' ').toStdString());
            auto refused = run(arguments);
            EXPECT_EQ(refused.status, arguments.front() == "phones" ? 1 : 3);
            EXPECT_NE(refused.err.find(oldDefaultsPath() + " is not valid JSON"), std::string::npos) << refused.err;
            EXPECT_NE(refused.err.find("nothing was changed"), std::string::npos) << refused.err;
            EXPECT_EQ(contentsOf(oldDefaultsPath()), typo);
            EXPECT_FALSE(std::filesystem::exists(m_scratch.path() / "state/tessil"));
            EXPECT_TRUE(hasKey("FA42"));
        }

        write(oldDefaultsPath(),
            json::parse(R"({ "macID": "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
            "pairedPhones": { "FA42": "tessil-remote on vm" }, "scrollPixelsPerNotch": 30, "commandModifier": "super",
            "portalRestoreToken": "token" })")
                .dump());
        auto instance = serve();
        stop(*instance);
        EXPECT_EQ(storedPhones(), (json { { "FA42", "tessil-remote on vm" } }));
        EXPECT_EQ((*StateFile::open(statePath()))->value("hostID"), json("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
        EXPECT_EQ(json::parse(contentsOf(settingsPath())),
            (json { { "scrollPixelsPerNotch", 30 }, { "commandModifier", "super" } }));
        EXPECT_FALSE(std::filesystem::exists(oldDefaultsPath()));
        EXPECT_TRUE(std::filesystem::exists(oldDefaultsPath() + ".migrated"));
        EXPECT_EQ(contentsOf(statePath()).find("token"), std::string::npos) << "a credential went to the state file";
        EXPECT_TRUE(hasKey("FA42"));
    }

    TEST_F(TessilCommandTest, AnUnreadableStateFallsBackToItsPreviousCopyElseNothingIsServedOrDeleted)
    {
        storePhones(json { { "FA42", "Kitchen" } });
        storePhones(json { { "FA42", "Kitchen" }, { "FB43", "Hall" } });
        const std::string damaged = "{ \"pairedPhones\": { \"FA42\": \"Kitchen\", ";
        write(statePath(), damaged);

        auto instance = serve();
        EXPECT_EQ(run({ "phones" }).out, "FA42\tKitchen\n");
        stop(*instance);
        const std::string err = instance->readAllStandardError().toStdString();
        EXPECT_NE(err.find("tessil: " + statePath() + " is not valid JSON"), std::string::npos) << err;
        EXPECT_NE(err.find("using its previous copy " + statePath() + ".previous"), std::string::npos) << err;
        EXPECT_TRUE(hasKey("FA42"));
        EXPECT_TRUE(hasKey("FB43")) << "a key was pruned against a list that could not be read";

        write(statePath(), damaged);
        write(statePath() + ".previous", damaged);
        auto refused = run({ "--headless" });
        EXPECT_EQ(refused.status, 3);
        EXPECT_EQ(refused.out, "");
        EXPECT_NE(refused.err.find(statePath()), std::string::npos) << refused.err;
        EXPECT_EQ(contentsOf(statePath()), damaged);
        EXPECT_EQ(contentsOf(statePath() + ".previous"), damaged);
        EXPECT_TRUE(hasKey("FA42"));
        EXPECT_TRUE(hasKey("FB43"));
    }

    // Valid JSON with one entry of the wrong type: that phone is named and passed over, the others stay, and no
    // key goes.
    TEST_F(TessilCommandTest, APhoneWhoseNameIsNoTextIsNamedAndEveryKeyIsKept)
    {
        storePhones(json { { "FA42", "Kitchen" }, { "FB43", "Hall" } });
        auto state = *StateFile::open(statePath());
        ASSERT_TRUE(state->setValue(StoredPhones::phonesKey, json { { "FA42", "Kitchen" }, { "FB43", 7 } }));

        auto instance = serve();
        EXPECT_EQ(run({ "phones" }).out, "FA42\tKitchen\n");
        stop(*instance);
        const std::string err = instance->readAllStandardError().toStdString();
        EXPECT_NE(err.find("“FB43” has a name that is no text"), std::string::npos) << err;
        EXPECT_TRUE(hasKey("FA42"));
        EXPECT_TRUE(hasKey("FB43"));
        EXPECT_EQ(storedPhones(), (json { { "FA42", "Kitchen" }, { "FB43", 7 } }));
    }

    // Edits made while tessil runs apply without a restart and are never written over.
    TEST_F(TessilCommandTest, ASettingChangedWhileRunningAppliesAndIsNeverOverwritten)
    {
        write(settingsPath(), R"({ "name": "Den", "port": 0, "udpPort": 0 })");
        auto instance = serve(true, {});
        // Each name is advertised anew (here: the line saying why it cannot be), after which the phones are told it.
        const std::string advertised = readLine(*instance);
        EXPECT_EQ(toldName(m_port), "Den");

        // Written in place, as an editor that truncates does.
        write(settingsPath(), R"({ "name": "Living Room", "scrollPixelsPerNotch": 30, "port": 0, "udpPort": 0 })");
        EXPECT_EQ(readLine(*instance), advertised);
        EXPECT_EQ(toldName(m_port), "Living Room");

        // Replaced by a rename, as most editors save, and read on SIGHUP too.
        const std::string renamed = R"({ "name": "Studio", "port": 4000, "udpPort": 0 })";
        write(settingsPath() + ".new", renamed);
        std::filesystem::rename(settingsPath() + ".new", settingsPath());
        ::kill(static_cast<pid_t>(instance->processId()), SIGHUP);
        EXPECT_EQ(readLine(*instance), advertised);
        EXPECT_EQ(toldName(m_port), "Studio");

        stop(*instance);
        const std::string err = instance->readAllStandardError().toStdString();
        EXPECT_NE(err.find("the changed port settings take effect at the next start"), std::string::npos) << err;
        EXPECT_EQ(contentsOf(settingsPath()), renamed);
    }

} // namespace
} // namespace tessil
