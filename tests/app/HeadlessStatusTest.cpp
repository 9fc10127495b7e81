// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli/HeadlessStatus.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // Checks the text and JSON forms of a server's status against exact expected output. Each test
    // fills in a status by hand and needs no running server. The text form leaves out facts that
    // are not set and prints names without control characters, while the JSON form must survive
    // being read back.
    TEST(HeadlessStatus, TheAdvertisementLineSaysWhyNot)
    {
        EXPECT_EQ(advertisementLine({ true, "Desk #2\x1b[K", "" }), "Advertised as “Desk #2[K” (_tessil._tcp)");
        // A given reason is printed as it stands, less its trailing newline. Only an empty one
        // falls back to the general sentence below.
        EXPECT_EQ(advertisementLine({ false, "", "Not advertised: no daemon\n" }), "Not advertised: no daemon");
        EXPECT_EQ(advertisementLine({ false, "", "" }), "Not advertised on the network");
    }

    TEST(HeadlessStatus, ReportsEachFactOnALineWithNamesMadeSafe)
    {
        HeadlessStatus serving;
        serving.listeningPort = 50123;
        serving.advertisement = ServiceAdvertiser::Status { true, "Desk", "" };
        serving.pairedPhones = 2;
        // The newline is removed, not replaced by a space, so the name reads “KitchenPhone” and
        // cannot start a line of its own in the report.
        serving.connectedDevices = { "Kitchen\nPhone", "Work Phone" };
        serving.keyStore = "the Secret Service";
        serving.inputRoute = "KWin's fake input";
        // The first and third reasons are equal. The report gives that reason once, at its first
        // place, ahead of the clipboard one.
        serving.unavailable = { "input needs an X display", "no clipboard here", "input needs an X display" };
        EXPECT_EQ(statusText(serving),
            "Listening on TCP port 50123\n"
            "Advertised as “Desk” (_tessil._tcp)\n"
            "Paired phones: 2\n"
            "Connected phones: “KitchenPhone”, “Work Phone”\n"
            "Phone keys kept in: the Secret Service\n"
            "Input through: KWin's fake input\n"
            "Unavailable: input needs an X display\n"
            "Unavailable: no clipboard here\n");

        // With an error set and no port, the first line tells the failure. Counts and lists still
        // appear when empty, as “0” and “none”, but an unset input route gives no line.
        HeadlessStatus failed;
        failed.lastError = "The address is already in use";
        failed.keyStore = "files in /k";
        EXPECT_EQ(statusText(failed),
            "Can’t start: The address is already in use\n"
            "Not advertised yet\n"
            "Paired phones: 0\n"
            "Connected phones: none\n"
            "Phone keys kept in: files in /k\n");

        // Starts from the full status to show the optional lines coming and going: three facts are
        // added, while the input route and the reasons are emptied and their lines vanish.
        HeadlessStatus watched = serving;
        watched.unavailable = {};
        watched.watchingDevice = "Kitchen\nPhone";
        watched.udpPort = 50124;
        watched.desktopServices = "X11 (an X11 session)";
        watched.inputRoute = {};
        EXPECT_EQ(statusText(watched),
            "Listening on TCP port 50123\n"
            "Advertised as “Desk” (_tessil._tcp)\n"
            "Paired phones: 2\n"
            "Connected phones: “KitchenPhone”, “Work Phone”\n"
            "Watching the screen: “KitchenPhone”\n"
            "Pointer motion on UDP port 50124\n"
            "Phone keys kept in: the Secret Service\n"
            "Desktop services: X11 (an X11 session)\n");
    }

    TEST(HeadlessStatus, TheJsonFormReadsBackAndSaysEachReasonOnce)
    {
        HeadlessStatus status;
        status.desktopServices = "none (TESSIL_BACKEND is “none”)";
        status.lastError = "in use";
        status.connectedDevices = { "A \"quoted\"\tname" };
        status.unavailable = { "no input", "no input", "no clipboard" };
        const auto json = statusJson(status);
        // An unset port is written as null, so the key is still there for a reader.
        EXPECT_EQ(json.at("listeningPort"), nullptr);
        EXPECT_EQ(json.at("unavailable"), nlohmann::json({ "no input", "no clipboard" }));
        auto read = statusFromJson(json);
        ASSERT_TRUE(read) << read.error();
        // Compares the JSON, not the structs, because the repeated “no input” is already gone from
        // what was read back.
        EXPECT_EQ(statusJson(*read), json);

        auto missing = json;
        // A missing key makes reading fail instead of falling back to a default, and so does a
        // value that is no object.
        missing.erase("keyStore");
        EXPECT_FALSE(statusFromJson(missing));
        EXPECT_FALSE(statusFromJson(nlohmann::json::array()));
    }

} // namespace
} // namespace tessil
