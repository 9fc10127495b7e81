// SPDX-License-Identifier: GPL-3.0-or-later
// tessil and tessil-remote as two machines see each other: `tessil --headless` in one network namespace, the
// remote in the other, joined only by a veth pair on which their own Avahi daemons run. Both reach the test's
// Xvfb display (with openbox) through its socket file, and the test watches that display itself: the pointer
// as the server reports it, the keys a window of its own receives, the window manager's active window.
#include "NetnsPair.h"
#include "Program.h"
#include "RecordingWindow.h"
#include "ScratchFolder.h"

#include "platform/x11/X11Connection.h"
#include "server/PhoneTexts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sys/stat.h>

#ifndef TESSIL_EXECUTABLE
#error "TESSIL_EXECUTABLE must name the tessil program"
#endif
#ifndef TESSIL_REMOTE_EXECUTABLE
#error "TESSIL_REMOTE_EXECUTABLE must name the tessil-remote program"
#endif

namespace tessil {
namespace {

    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;

    // Runs the built programs through complete sessions: finding the host, pairing, sending input,
    // exchanging the clipboard, restarting and forgetting a phone. The fixture sets up the
    // namespaces with their buses and Avahi daemons and then the two machines; a test calls
    // startTessil, which records the port for later remote commands, and mostly pairs before it
    // drives the desktop. Results come from exit codes and printed lines, and for input from the X
    // server itself. Effects that arrive after a program has ended are polled for, since its exit
    // does not prove that the display has changed yet.
    constexpr auto lineLimit = 20s;
    const std::string hostName = "E2E Desk";
    const std::string phoneName = "E2E Phone";
    const std::string hostAddress = "10.77.0.1";
    // Taken from the server's own constants, so these two messages are compared with what the
    // server is built to send and a new wording needs no change here.
    const std::string removedText(phoneText::phoneRemoved);
    const std::string cancelledText(phoneText::pairingCancelled);

    // One of the two machines: its namespace, its system bus with its Avahi daemon, and a home of its own, so that
    // keys, settings and the control socket never touch the real ones.
    class Machine {
    public:
        // Makes the folders that environment() names, before any program starts. The runtime
        // folder gets mode 0700 because the XDG base directory specification requires that no one
        // but its user can enter it.
        Machine(std::string networkNamespace, std::string bus)
            : m_namespace(std::move(networkNamespace))
            , m_bus(std::move(bus))
        {
            for (const char* folder : { "config", "data", "run", "system" })
                std::filesystem::create_directories(m_home.path() / folder);
            ::chmod((m_home.path() / "run").c_str(), 0700);
        }

        const std::string& networkNamespace() const { return m_namespace; }
        std::filesystem::path home() const { return m_home.path(); }

        // Builds the list from nothing instead of copying the test's own variables; just DISPLAY
        // and the sanitizer options are carried over. A variable that a program comes to need must
        // be added here.
        std::vector<std::string> environment() const
        {
            const char* display = std::getenv("DISPLAY");
            const std::string home = m_home.path().string();
            // XDG_DATA_DIRS points into the home as well, so application files installed on the
            // real system do not turn up in the lists that the tests compare.
            std::vector<std::string> variables {
                "PATH=/usr/local/bin:/usr/bin:/bin",
                "LANG=C.UTF-8",
                "HOME=" + home,
                "DISPLAY=" + std::string(display ? display : ""),
                "XDG_CONFIG_HOME=" + home + "/config",
                "XDG_DATA_HOME=" + home + "/data",
                "XDG_STATE_HOME=" + home + "/state",
                "XDG_DATA_DIRS=" + home + "/system",
                "XDG_RUNTIME_DIR=" + home + "/run",
                "DBUS_SYSTEM_BUS_ADDRESS=" + m_bus,
                // No session bus: the keys go to files, and no desktop or media player of the host is reached.
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-session-bus",
            };
            // A sanitized build's programs report as the tests do.
            for (const char* name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS" }) {
                if (const char* value = std::getenv(name))
                    variables.push_back(std::string(name) + "=" + value);
            }
            return variables;
        }

        // For a program that the test talks to while it runs. The caller owns it and reads its
        // lines; run below suits commands that end by themselves and yields their status and
        // output together.
        std::unique_ptr<Program> start(const std::vector<std::string>& arguments) const
        {
            return std::make_unique<Program>(m_namespace, arguments, environment());
        }
        Outcome run(const std::vector<std::string>& arguments) const
        {
            return runToEnd(m_namespace, arguments, environment(), lineLimit);
        }

    private:
        std::string m_namespace;
        std::string m_bus;
        ScratchFolder m_home;
    };

    // Made for failure messages: without both streams and the status, a failed remote command
    // would leave nothing to go by.
    std::string describe(const Outcome& outcome)
    {
        return "exit status " + std::to_string(outcome.status) + "\nstandard output:\n" + outcome.out
            + "standard error:\n" + outcome.err;
    }

    // Text after the last newline is left out: "a\nb" gives just "a", and a text without a newline
    // gives no lines. Programs that end their lines properly lose nothing.
    std::vector<std::string> linesOf(const std::string& text)
    {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    // Compares complete lines, so an expected text that is merely part of a longer line does not
    // count.
    bool hasLine(const std::string& text, const std::string& line)
    {
        auto lines = linesOf(text);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The code in tessil's question, "123 456".
    std::optional<std::string> questionCode(const std::string& line, const std::string& name)
    {
        // The quotation marks and the dash are not ASCII. Lengths are taken from the strings in
        // bytes, which is why the code is cut out by size and not by counted columns.
        const std::string start = "Pair “" + name + "”? Code ";
        const std::string end = " — type y to pair or n to cancel:";
        if (!line.starts_with(start) || !line.ends_with(end))
            return std::nullopt;
        std::string code = line.substr(start.size(), line.size() - start.size() - end.size());
        // regex_match has to cover the whole remainder, so "123 456" passes while "123456" or a
        // code with anything added does not.
        if (!std::regex_match(code, std::regex("[0-9]{3} [0-9]{3}")))
            return std::nullopt;
        return code;
    }

    // Owns what the tests share: the display connection, the two machines and the running tessil.
    // Helpers that contain fatal assertions return void, as gtest demands, and such a failure ends
    // just the helper; the tests wrap these calls in ASSERT_NO_FATAL_FAILURE to stop as well.
    class EndToEndTest : public testing::Test {
    protected:
        // Each step needs the one before: a bus needs its namespace, Avahi needs the bus, and a
        // Machine needs the bus address. Both daemons are started before any program, since tessil
        // advertises itself through one and the remote looks through the other.
        void SetUp() override
        {
            ASSERT_TRUE(std::getenv("DISPLAY")) << "no X display: run through scripts/with-x11.sh --openbox";
            auto display = openX11Display();
            ASSERT_TRUE(display) << display.error();
            m_display = std::move(*display);

            ASSERT_TRUE(m_pair.isUp()) << "cannot make the network namespaces: " << m_pair.log();
            std::string busA, busB, log;
            // The last argument receives what the script printed: on success the bus address, on
            // failure the text that explains it, hence its use as the message.
            ASSERT_TRUE(m_pair.script("bus", 'a', busA)) << busA;
            ASSERT_TRUE(m_pair.script("bus", 'b', busB)) << busB;
            ASSERT_TRUE(m_pair.script("avahi-start", 'a', log)) << log;
            ASSERT_TRUE(m_pair.script("avahi-start", 'b', log)) << log;
            // The address goes into an environment variable, where the newline printed after it
            // would become part of the value.
            trim(busA);
            trim(busB);
            m_host.emplace(m_pair.namespaceName('a'), busA);
            // Kept for the loopback test, which puts a second machine on this same bus.
            m_busA = busA;
            m_phone.emplace(m_pair.namespaceName('b'), busB);
        }

        // Matters when a test stopped early at a failed assertion; after stopTessil the pointer is
        // already null and the reset does nothing.
        void TearDown() override
        {
            // The programs end before their namespaces go.
            m_tessil.reset();
        }

        static void trim(std::string& text)
        {
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
        }

        // Starts `tessil --headless` on the host and waits until it listens and is advertised.
        void startTessil()
        {
            // No port is passed, so the test learns it from the line that tessil prints.
            m_tessil = m_host->start({ TESSIL_EXECUTABLE, "--headless", "--name", hostName });
            ASSERT_TRUE(m_tessil->started()) << m_tessil->errors();
            const std::string listening = "Listening on TCP port ";
            auto line = m_tessil->waitForLine(
                [&](const std::string& candidate) { return candidate.starts_with(listening); }, lineLimit);
            ASSERT_TRUE(line) << m_tessil->transcript();
            // Keeps the rest of the line as text. It goes unchanged into --port and into the
            // expected output of discover.
            m_port = line->substr(listening.size());
            // Listening comes before being found: a remote that looks for the host by name could
            // miss it until this line appears.
            ASSERT_TRUE(m_tessil->waitForLine("Advertised as “" + hostName + "” (_tessil._tcp)", lineLimit))
                << m_tessil->transcript();
        }

        // An ordinary end: tessil has to answer SIGTERM by exiting with 0 within the limit. The
        // pointer is cleared afterwards, so startTessil can run again in the same test.
        void stopTessil()
        {
            m_tessil->signal(SIGTERM);
            auto status = m_tessil->exitStatus(lineLimit);
            EXPECT_EQ(status, 0) << m_tessil->transcript();
            m_tessil.reset();
        }

        // tessil's own commands on the host, beside the running instance.
        Outcome tessil(const std::vector<std::string>& arguments)
        {
            std::vector<std::string> command { TESSIL_EXECUTABLE };
            command.insert(command.end(), arguments.begin(), arguments.end());
            return m_host->run(command);
        }

        // The remote on the phone's side, finding the host by its advertised name.
        std::vector<std::string> remoteCommand(const std::vector<std::string>& arguments, bool byName = true) const
        {
            // The options come first and the remote's command with its own arguments last. With
            // byName the host is looked up by its advertised name; otherwise the address and the
            // port recorded by startTessil are used, so that must have run.
            std::vector<std::string> command { TESSIL_REMOTE_EXECUTABLE, "--name", phoneName };
            if (byName) {
                command.insert(command.end(), { "--to", hostName });
            } else {
                command.insert(command.end(), { "--host", m_address, "--port", m_port });
            }
            command.insert(command.end(), arguments.begin(), arguments.end());
            return command;
        }
        Outcome remote(const std::vector<std::string>& arguments, bool byName = true)
        {
            return m_phone->run(remoteCommand(arguments, byName));
        }
        // Leaves out the search by name, so a step about something else does not depend on
        // discovery.
        Outcome remoteByAddress(const std::vector<std::string>& arguments) { return remote(arguments, false); }

        // Runs `pair` and waits for tessil's question; the remote must show the same code. The answer is the
        // caller's.
        std::unique_ptr<Program> askToPair(bool byName = true)
        {
            auto pairing = m_phone->start(remoteCommand({ "pair" }, byName));
            std::optional<std::string> code;
            // The condition stores its finding as well: when it accepts a line, code holds the
            // digits of that line, and no second parsing is needed.
            auto question = m_tessil->waitForLine(
                [&](const std::string& line) { return (code = questionCode(line, phoneName)).has_value(); }, lineLimit);
            EXPECT_TRUE(question) << m_tessil->transcript() << pairing->transcript();
            // Without a question there is no code to compare. The remote is still returned, so the
            // caller has an object to report on.
            if (!question)
                return pairing;
            // Remembered for the refusal test, which compares the remote's whole output with it.
            m_code = *code;
            EXPECT_TRUE(pairing->waitForLine("Code " + *code, lineLimit)) << "tessil asked: " << *question << "\n"
                                                                          << pairing->transcript();
            return pairing;
        }

        // Completes a pairing: waits for the question, answers y and then expects success from
        // both sides. Afterwards the remote has ended, and later commands are admitted with the
        // key stored in the phone's home.
        void pair(bool byName = true)
        {
            auto pairing = askToPair(byName);
            m_tessil->write("y\n");
            EXPECT_TRUE(pairing->waitForLine("Paired with “" + hostName + "”.", lineLimit)) << pairing->transcript();
            EXPECT_EQ(pairing->exitStatus(lineLimit), 0) << pairing->transcript();
            EXPECT_TRUE(m_tessil->waitForLine("Paired with “" + phoneName + "”.", lineLimit)) << m_tessil->transcript();
        }

        xcb_connection_t* c() { return m_display->get(); }

        std::pair<int, int> pointer() { return pointerPosition(c(), m_display->root()); }

        // The X server handles the requests of one connection in order, so the position read next
        // already includes the warp. The check also fails for a point outside the screen, where
        // the server would hold the pointer back.
        void warpTo(int x, int y)
        {
            xcb_warp_pointer(c(), XCB_WINDOW_NONE, m_display->root(), 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
            ASSERT_EQ(pointer(), std::make_pair(x, y));
        }

        // Asks the server every 10 ms until the condition holds or five seconds pass. The pointer moves without an
        // event to the test's client, and polling the window manager's root properties the same way keeps it simple.
        static bool eventually(const std::function<bool()>& condition)
        {
            const auto deadline = Clock::now() + 5s;
            while (!condition()) {
                // The condition is tried before the clock is read, so it runs at least once and a
                // result that is already there costs no wait.
                if (Clock::now() >= deadline)
                    return false;
                ::usleep(10'000);
            }
            return true;
        }

        testing::AssertionResult pointerReaches(std::pair<int, int> expected)
        {
            if (eventually([&] { return pointer() == expected; }))
                return testing::AssertionSuccess();
            // Reads the position once more for the message, which shows where the pointer ended up
            // and not just that it missed.
            auto [x, y] = pointer();
            return testing::AssertionFailure() << "the pointer is at (" << x << ", " << y << "), not ("
                                               << expected.first << ", " << expected.second << ")";
        }

        // Reads a root property that holds window ids, at most 1024 of them, because the length in
        // the request counts units of four bytes. An absent property gives an empty list.
        std::vector<xcb_window_t> rootWindows(std::string_view property)
        {
            XcbReply<xcb_get_property_reply_t> reply { xcb_get_property_reply(c(),
                xcb_get_property(c(), false, m_display->root(), internAtom(c(), property), XCB_ATOM_WINDOW, 0, 1024),
                nullptr) };
            if (!reply)
                return {};
            auto* windows = static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
            // The length is in bytes and an id takes four: 12 bytes are three windows. The ids are
            // copied into the vector, since the memory they lie in goes with the reply.
            return { windows, windows + xcb_get_property_value_length(reply.get()) / 4 };
        }

        xcb_window_t activeWindow()
        {
            auto active = rootWindows("_NET_ACTIVE_WINDOW");
            return active.empty() ? xcb_window_t { XCB_WINDOW_NONE } : active.front();
        }

        // The window manager lists the stacking from bottom to top, so the last entry is the
        // window in front.
        xcb_window_t topWindow()
        {
            auto stacking = rootWindows("_NET_CLIENT_LIST_STACKING");
            return stacking.empty() ? xcb_window_t { XCB_WINDOW_NONE } : stacking.back();
        }

        // A normal window of an application of the test's own, once openbox manages it.
        xcb_window_t mapWindow(std::string_view instance, std::string_view windowClass)
        {
            // The id is made by the client and no reply is awaited; whether the window really
            // exists shows in the wait for the window manager's list below.
            xcb_window_t window = xcb_generate_id(c());
            xcb_create_window(c(), XCB_COPY_FROM_PARENT, window, m_display->root(), 0, 0, 300, 200, 0,
                XCB_WINDOW_CLASS_INPUT_OUTPUT, m_display->screen->root_visual, 0, nullptr);
            // WM_CLASS holds two strings, the instance and the class, each ended by a zero byte.
            // Both zeros belong to the std::string, so its size is the length to send.
            std::string wmClass = std::string(instance) + '\0' + std::string(windowClass) + '\0';
            xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                std::uint32_t(wmClass.size()), wmClass.data());
            const auto pid = std::uint32_t(::getpid());
            xcb_change_property(
                c(), XCB_PROP_MODE_REPLACE, window, internAtom(c(), "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
            xcb_map_window(c(), window);
            // xcb collects requests in a buffer; without the flush the window might not reach the
            // server.
            xcb_flush(c());
            m_windows.push_back(window);
            // The window counts as usable once openbox lists it: activation and the apps list both
            // go through the window manager.
            EXPECT_TRUE(eventually([&] {
                auto listed = rootWindows("_NET_CLIENT_LIST");
                return std::find(listed.begin(), listed.end(), window) != listed.end();
            })) << "openbox did not manage the window";
            return window;
        }

        // Activates a window as a pager would, behind tessil's back.
        void activateDirectly(xcb_window_t window)
        {
            // Zeroing the message first leaves no stray values in the data fields that are not set
            // below.
            xcb_client_message_event_t message {};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = internAtom(c(), "_NET_ACTIVE_WINDOW");
            // In the window manager protocol 2 says that the request comes from a pager or similar
            // tool, so it is not treated as an application pushing itself forward.
            message.data.data32[0] = 2;
            // The protocol asks for the message to be sent to the root window with both
            // substructure masks; this is how it reaches the window manager, which listens there.
            xcb_send_event(c(), false, m_display->root(),
                XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                reinterpret_cast<const char*>(&message));
            xcb_flush(c());
            // Active and in front are two separate facts that the window manager may publish one
            // after the other, so both are awaited together.
            ASSERT_TRUE(eventually([&] { return activeWindow() == window && topWindow() == window; }));
        }

        // Clearing the list keeps the ids from being destroyed twice if a test maps more windows
        // and calls this again.
        void destroyWindows()
        {
            for (xcb_window_t window : m_windows)
                xcb_destroy_window(c(), window);
            xcb_flush(c());
            m_windows.clear();
        }

        std::optional<X11Display> m_display;
        // Declared before the machines and the program, so it is destroyed after them and the
        // namespaces outlast what runs inside.
        NetnsPair m_pair;
        // Optional because a Machine needs a namespace name and a bus address, which exist only
        // once SetUp has made them.
        std::optional<Machine> m_host;
        std::optional<Machine> m_phone;
        std::string m_busA;
        // Null whenever no instance runs; helpers that use it need startTessil first.
        std::unique_ptr<Program> m_tessil;
        std::string m_port;
        std::string m_address = hostAddress; // where the remote reaches tessil without its name
        std::string m_code; // of the last question
        std::vector<xcb_window_t> m_windows;
    };

    // One long session in which each block builds on the state left by those before: the pairing
    // made early admits the later commands, and the final block removes it and pairs again. Moving
    // a block can therefore break others.
    TEST_F(EndToEndTest, DiscoverPairDriveReconnectAndForget)
    {
        std::string paired; // as `tessil phones` lists the phone
        {
            SCOPED_TRACE("tessil starts and is found on the other machine");
            // Names one of the test's applications.
            std::filesystem::create_directories(m_host->home() / "data/applications");
            // StartupWMClass is the class of a window mapped further down, which lets tessil
            // connect that window with this entry and its name. The file is written before tessil
            // starts, so it is there from the beginning.
            std::ofstream(m_host->home() / "data/applications/e2e-notes.desktop")
                << "[Desktop Entry]\nType=Application\nName=Notes of the Test\nStartupWMClass=E2ENotes\n";
            ASSERT_NO_FATAL_FAILURE(startTessil());
            // Run directly, without remoteCommand, because discover is to list what it finds and
            // gets no target.
            auto found = m_phone->run({ TESSIL_REMOTE_EXECUTABLE, "discover" });
            EXPECT_EQ(found.status, 0) << describe(found);
            EXPECT_EQ(found.out, hostName + "\t" + hostAddress + "\t" + m_port + "\n") << describe(found);
        }
        {
            SCOPED_TRACE("pairing, the same code on both sides, answered y");
            ASSERT_NO_FATAL_FAILURE(pair());
            auto phones = tessil({ "phones" });
            EXPECT_EQ(phones.status, 0) << describe(phones);
            // An identifier of 36 characters, a tab and the name, on a single line: exactly one
            // phone is stored.
            EXPECT_TRUE(std::regex_match(phones.out, std::regex("[0-9A-F-]{36}\t" + phoneName + "\n")))
                << describe(phones);
            paired = phones.out;
        }
        {
            SCOPED_TRACE("admitted with the stored key: status, the host's identity and the apps");
            auto info = remote({ "info" });
            ASSERT_EQ(info.status, 0) << describe(info);
            auto lines = linesOf(info.out);
            // Fatal, because the two lines that follow are read by index.
            ASSERT_GE(lines.size(), 2u) << describe(info);
            EXPECT_EQ(lines[0], "status accessibility=true");
            EXPECT_EQ(lines[1], "hostInfo mac=02:00:00:00:00:01 ipv4=" + hostAddress);
            for (std::size_t i = 2; i < lines.size(); ++i)
                EXPECT_TRUE(lines[i].starts_with("app\t")) << lines[i];
        }
        {
            SCOPED_TRACE("the pointer moves by the amounts sent, over TCP and over datagrams");
            // A known start makes the sums exact: 700 + 30 and 400 - 20 give (730, 380), then 730
            // - 45 and 380 + 25 give (685, 405). An acceleration or a lost datagram would miss
            // these points.
            ASSERT_NO_FATAL_FAILURE(warpTo(700, 400));
            auto tcp = remoteByAddress({ "move", "30", "-20" });
            EXPECT_EQ(tcp.status, 0) << describe(tcp);
            EXPECT_TRUE(pointerReaches({ 730, 380 }));
            auto datagram = remoteByAddress({ "move", "-45", "25", "--udp" });
            EXPECT_EQ(datagram.status, 0) << describe(datagram);
            EXPECT_TRUE(pointerReaches({ 685, 405 }));
        }
        {
            SCOPED_TRACE("typed text arrives exactly");
            // Lives within this block alone, so it is gone before the next block looks at which
            // windows are listed and active.
            RecordingWindow window;
            // Mixes ASCII with characters outside it, including a dash and a check mark. Comparing
            // as UTF-32 shows a lost or doubled character as such and not as broken bytes.
            const std::u32string text = U"Hello, E2E! Grüße — ✓ 42";
            auto typed = remoteByAddress({ "type", toUtf8(text) });
            EXPECT_EQ(typed.status, 0) << describe(typed);
            EXPECT_TRUE(window.waitUntil([&] { return window.text() == text; })) << toUtf8(window.text());
        }
        {
            SCOPED_TRACE("the apps list shows the test's windows, and activate raises one");
            xcb_window_t notes = mapWindow("e2e-notes", "E2ENotes");
            xcb_window_t other = mapWindow("e2e-other", "E2EOther");
            // Puts the other window in front first, so the later activate has something to change
            // and cannot pass by chance.
            ASSERT_NO_FATAL_FAILURE(activateDirectly(other));
            auto apps = remoteByAddress({ "apps" });
            EXPECT_EQ(apps.status, 0) << describe(apps);
            // The first window is found under its desktop file and carries the name given there;
            // the second has no such file and falls back to its class for both.
            EXPECT_TRUE(hasLine(apps.out, "e2e-notes.desktop\tNotes of the Test\t-")) << describe(apps);
            EXPECT_TRUE(hasLine(apps.out, "E2EOther\tE2EOther\tactive")) << describe(apps);

            auto activated = remoteByAddress({ "activate", "e2e-notes.desktop" });
            EXPECT_EQ(activated.status, 0) << describe(activated);
            EXPECT_TRUE(eventually([&] { return activeWindow() == notes && topWindow() == notes; }))
                << "active window " << activeWindow() << ", top window " << topWindow() << ", notes " << notes;
            destroyWindows();
        }
        {
            SCOPED_TRACE("ping is answered over datagrams");
            auto ping = remoteByAddress({ "ping", "--count", "5" });
            EXPECT_EQ(ping.status, 0) << describe(ping);
            // The times vary, so just their form is checked, with three decimals each. The counts
            // are literal: all five must have been answered.
            EXPECT_TRUE(std::regex_match(ping.out,
                std::regex("5 sent, 5 answered: min [0-9]+\\.[0-9]{3} ms, median [0-9]+\\.[0-9]{3} ms, p99 "
                           "[0-9]+\\.[0-9]{3} ms\n")))
                << describe(ping);
        }
        {
            SCOPED_TRACE("after a restart of tessil the phone reconnects without a question");
            ASSERT_NO_FATAL_FAILURE(stopTessil());
            ASSERT_NO_FATAL_FAILURE(startTessil());
            auto info = remoteByAddress({ "info" });
            EXPECT_EQ(info.status, 0) << describe(info);
            EXPECT_TRUE(info.out.starts_with("status accessibility=true\n")) << describe(info);
            // A successful info could also follow a new pairing, so the lines that tessil has
            // printed since its restart must hold no question.
            for (const std::string& line : m_tessil->remainingLines())
                EXPECT_FALSE(line.starts_with("Pair ")) << line;
        }
        {
            SCOPED_TRACE("forgetting cuts off the connected phone; its next attempt is a new pairing");
            auto shell = m_phone->start(remoteCommand({ "shell" }, false));
            // The answer "ok" proves that the shell is connected and admitted before the phone is
            // forgotten; otherwise the test might see a refused connection instead of one cut off.
            shell->write("apps\n");
            ASSERT_TRUE(shell->waitForLine("ok", lineLimit)) << shell->transcript();

            auto forgotten = tessil({ "forget", "--all" });
            EXPECT_EQ(forgotten.status, 0) << describe(forgotten);
            EXPECT_TRUE(m_tessil->waitForLine("Forgot “" + phoneName + "”.", lineLimit)) << m_tessil->transcript();
            // The exit status tells the reasons apart: 5 when the phone has been removed, as here,
            // 6 when a pairing was declined and 8 when the remote has no valid pairing to use.
            EXPECT_EQ(shell->exitStatus(lineLimit), 5) << shell->transcript();
            EXPECT_TRUE(hasLine(shell->errors(), "tessil-remote: denied: " + removedText)) << shell->transcript();

            auto refused = remoteByAddress({ "info" });
            EXPECT_EQ(refused.status, 8) << describe(refused);
            // The remote's message must name the command that helps, whatever the rest of its
            // wording.
            EXPECT_NE(refused.err.find("tessil-remote pair"), std::string::npos) << describe(refused);
            // A full pairing with a question shows that nothing of the old one still admits the
            // phone.
            ASSERT_NO_FATAL_FAILURE(pair(false));
            auto info = remoteByAddress({ "info" });
            EXPECT_EQ(info.status, 0) << describe(info);
            // The same device, with a new key.
            EXPECT_EQ(tessil({ "phones" }).out, paired);
        }
        ASSERT_NO_FATAL_FAILURE(stopTessil());
    }

    TEST_F(EndToEndTest, ClipboardBothWays)
    {
        ASSERT_NO_FATAL_FAILURE(startTessil());
        ASSERT_NO_FATAL_FAILURE(pair(false));
        // xclip, in the test's own namespace, plays the desktop's application.
        std::vector<std::string> environment { "DISPLAY=" + std::string(std::getenv("DISPLAY")) };

        const std::string fromPhone = "From the phone: Grüße ✓";
        auto set = remoteByAddress({ "clipboard", "set", fromPhone });
        EXPECT_EQ(set.status, 0) << describe(set);
        // An empty namespace name runs xclip where the test itself runs. It reaches the same
        // display, so it reads the selection as a desktop application would.
        auto read = runToEnd("", { "/usr/bin/xclip", "-selection", "clipboard", "-o" }, environment, lineLimit);
        EXPECT_EQ(read.status, 0) << describe(read);
        EXPECT_EQ(read.out, fromPhone) << describe(read);

        const std::string fromDesktop = "From the desktop: “quoted” ✓";
        // The clipboard is an X selection: its owner serves the text on request, and a change of
        // owner is the sign of a new copy.
        xcb_atom_t clipboard = internAtom(c(), "CLIPBOARD");
        auto owner = [&] {
            XcbReply<xcb_get_selection_owner_reply_t> reply(
                xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), clipboard), nullptr));
            return reply ? reply->owner : xcb_window_t { XCB_WINDOW_NONE };
        };
        // Taken before xclip starts; afterwards the old owner could no longer be told from the new
        // one.
        const xcb_window_t before = owner();
        // In the foreground, serving the selection until it ends with the test.
        Program desktop("", { "/usr/bin/xclip", "-selection", "clipboard", "-i", "-quiet" }, environment);
        desktop.write(fromDesktop);
        // xclip reads its input to the end before it takes the selection, so without closing the
        // input the owner would not change.
        desktop.closeInput();
        // Asking any earlier could still return the text that the phone set above.
        ASSERT_TRUE(eventually([&] { return owner() != before; })) << desktop.transcript();
        auto got = remoteByAddress({ "clipboard", "get" });
        EXPECT_EQ(got.status, 0) << describe(got);
        // The remote ends its output with a newline, which is not part of the clipboard.
        EXPECT_EQ(got.out, fromDesktop + "\n") << describe(got);
        ASSERT_NO_FATAL_FAILURE(stopTessil());
    }

    // Both programs on one machine, the remote given the loopback address and the port that tessil printed.
    TEST_F(EndToEndTest, OnOneMachineOverLoopback)
    {
        // Replaces the phone with one in the host's namespace and on its bus but with a new home,
        // so the two programs share a network and still keep separate keys and settings.
        m_phone.emplace(m_pair.namespaceName('a'), m_busA);
        m_address = "127.0.0.1";
        ASSERT_NO_FATAL_FAILURE(startTessil());
        ASSERT_NO_FATAL_FAILURE(pair(false));
        auto info = remoteByAddress({ "info" });
        EXPECT_EQ(info.status, 0) << describe(info);
        // The host still reports the address of its network interface, not the loopback address by
        // which it was reached.
        EXPECT_TRUE(info.out.starts_with("status accessibility=true\nhostInfo mac=02:00:00:00:00:01 ipv4=10.77.0.1\n"))
            << describe(info);
        ASSERT_NO_FATAL_FAILURE(warpTo(100, 100));
        // From (100, 100) the amounts 12 and 34 lead to (112, 134), which shows that datagrams
        // work over loopback too.
        auto datagram = remoteByAddress({ "move", "12", "34", "--udp" });
        EXPECT_EQ(datagram.status, 0) << describe(datagram);
        EXPECT_TRUE(pointerReaches({ 112, 134 }));
        ASSERT_NO_FATAL_FAILURE(stopTessil());
    }

    TEST_F(EndToEndTest, PairingRefusedOnTheComputer)
    {
        ASSERT_NO_FATAL_FAILURE(startTessil());
        auto pairing = askToPair();
        m_tessil->write("n\n");
        EXPECT_EQ(pairing->exitStatus(lineLimit), 6) << pairing->transcript();
        EXPECT_TRUE(hasLine(pairing->errors(), "tessil-remote: denied: " + cancelledText)) << pairing->transcript();
        // Compares the whole standard output: the code and nothing after it, so no success message
        // may slip in. The refusal goes to standard error.
        EXPECT_EQ(pairing->output(), "Code " + m_code + "\n");

        auto phones = tessil({ "phones" });
        // A refused phone must not be stored on the host either.
        EXPECT_EQ(phones.out, "") << describe(phones);
        // Goes by name like the pairing before it, and fails with 8 because the refused attempt
        // left the remote nothing to be admitted with.
        auto info = remote({ "info" });
        EXPECT_EQ(info.status, 8) << describe(info);
        ASSERT_NO_FATAL_FAILURE(stopTessil());
    }

} // namespace
} // namespace tessil
