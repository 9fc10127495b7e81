// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keyring/KeyStoreFactory.h"
#include "platform/keyring/SecretServiceKeyStore.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessil {
namespace {

    std::string runForOutput(const std::string& command)
    {
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe))
                output += buffer;
            ::pclose(pipe);
        }
        return output;
    }

    // A session bus of the test's own, on which nothing runs but whatever it would start by activation.
    class EmptyBus {
    public:
        EmptyBus()
        {
            std::string output = runForOutput("dbus-daemon --session --fork --print-address=1 --print-pid=1");
            auto newline = output.find('\n');
            if (newline == std::string::npos) {
                ADD_FAILURE() << "dbus-daemon did not start: " << output;
                return;
            }
            m_address = output.substr(0, newline);
            m_pid = std::atoi(output.c_str() + newline + 1);
        }
        ~EmptyBus()
        {
            if (m_pid > 0)
                ::kill(m_pid, SIGTERM);
        }
        EmptyBus(const EmptyBus&) = delete;
        EmptyBus& operator=(const EmptyBus&) = delete;

        const std::string& address() const { return m_address; }
        bool hasOwner(const std::string& name) const
        {
            return runForOutput("dbus-send --bus='" + m_address
                       + "' --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                         "org.freedesktop.DBus.NameHasOwner string:"
                       + name)
                       .find("true")
                != std::string::npos;
        }

    private:
        std::string m_address;
        pid_t m_pid = -1;
    };

    TEST(KeyStoreFactory, PicksTheSecretServiceWhenItAnswers)
    {
        ASSERT_TRUE(SecretServiceKeyStore::available())
            << "no Secret Service answers on the session bus; run the test through scripts/with-secret-service.sh";
        EXPECT_EQ(makeKeyStore()->description(), "Secret Service");
    }

    class WithoutSecretService : public testing::Test {
    protected:
        ScratchFolder m_scratch;
        ScopedEnvironment m_dataHome { "XDG_DATA_HOME", m_scratch.path().native() };
        ScopedEnvironment m_runtime { "XDG_RUNTIME_DIR", m_scratch.path().native() };

        void expectFiles()
        {
            EXPECT_FALSE(SecretServiceKeyStore::available());
            EXPECT_EQ(makeKeyStore()->description(), "files in " + m_scratch.path().native() + "/tessil/keys");
        }
    };

    TEST_F(WithoutSecretService, NoBusAtAll)
    {
        // GIO would otherwise try to launch a bus of its own.
        ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        expectFiles();
    }

    TEST_F(WithoutSecretService, BusAddressLeadsNowhere)
    {
        ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_scratch.path().native() + "/none");
        expectFiles();
    }

    TEST_F(WithoutSecretService, BusThatNeverAnswers)
    {
        const std::string path = m_scratch.path().native() + "/silent";
        int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 4), 0);

        ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
        expectFiles();
        ::close(listener);
    }

    TEST_F(WithoutSecretService, BusThatWouldStartOneOnDemand)
    {
        EmptyBus emptyBus;
        ASSERT_FALSE(emptyBus.address().empty());
        ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", emptyBus.address());
        expectFiles();
        EXPECT_FALSE(emptyBus.hasOwner("org.freedesktop.secrets")) << "the probe started a keyring daemon";
    }

} // namespace
} // namespace tessil
