// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StoredPhones.h"
#include "app/HostStateFiles.h"

#include "platform/desktop/StateFile.h"
#include "platform/keyring/FileKeyStore.h"
#include "server/HostState.h"
#include "server/PairedPhones.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace tessil {
namespace {

    using nlohmann::json;
    using Phone = ControlHandler::Phone;

    class StoredPhonesTest : public testing::Test {
    protected:
        // Written through the real files, as the server leaves them, and read back afresh each time.
        std::unique_ptr<StateFile> state()
        {
            auto opened = StateFile::open(statePath(), hostState::problemWith);
            EXPECT_TRUE(opened) << opened.error();
            return opened ? std::move(*opened) : nullptr;
        }
        void store(const json& phones, const std::vector<std::string>& keyed = {})
        {
            ASSERT_TRUE(state()->setValue(StoredPhones::phonesKey, phones));
            FileKeyStore keys(keyRoot());
            for (const auto& id : keyed)
                ASSERT_TRUE(keys.set(Bytes(32, 7), StoredPhones::keyService, id));
        }
        StoredPhones open() { return StoredPhones(state(), std::make_unique<FileKeyStore>(keyRoot())); }
        std::optional<json> storedPhones() { return state()->value(StoredPhones::phonesKey); }
        bool hasKey(const std::string& id)
        {
            return FileKeyStore(keyRoot()).get(StoredPhones::keyService, id).has_value();
        }

        std::string statePath() const { return (m_scratch.path() / "state" / "state.json").string(); }
        std::string oldDefaultsPath() const { return (m_scratch.path() / "defaults.json").string(); }
        std::string keyRoot() const { return (m_scratch.path() / "keys").string(); }

        ScratchFolder m_scratch;
    };

    TEST_F(StoredPhonesTest, ListsThePhonesWithANameAndPassesOverTheRest)
    {
        struct Case {
            const char* title;
            json stored;
            std::vector<Phone> listed;
        };
        for (const Case& tested : {
                 Case { "sorted by name, then id", json { { "c", "Beta" }, { "b", "Alpha" }, { "a", "Beta" } },
                     { { "b", "Alpha" }, { "a", "Beta" }, { "c", "Beta" } } },
                 Case { "one name is a number", json { { "a", "Alpha" }, { "b", 42 } }, { { "a", "Alpha" } } },
                 Case { "empty", json::object(), {} },
             }) {
            SCOPED_TRACE(tested.title);
            store(tested.stored);
            EXPECT_EQ(open().phones(), tested.listed);
        }
    }

    TEST_F(StoredPhonesTest, ForgettingTakesTheKeyAndTheEntry)
    {
        store(json { { "a", "Alpha" }, { "b", "Beta" } }, { "a", "b" });
        auto known = open().forget("a");
        ASSERT_TRUE(known) << known.error();
        EXPECT_TRUE(*known);
        EXPECT_EQ(storedPhones(), (json { { "b", "Beta" } }));
        EXPECT_FALSE(hasKey("a"));
        EXPECT_TRUE(hasKey("b"));

        auto unknown = open().forget("a");
        ASSERT_TRUE(unknown);
        EXPECT_FALSE(*unknown);
        EXPECT_EQ(storedPhones(), (json { { "b", "Beta" } }));
    }

    // A phone whose entry cannot be read keeps its key, can still be forgotten by id, and stays in the list when
    // another phone is paired or forgotten.
    TEST_F(StoredPhonesTest, AnEntryThatCannotBeReadIsKeptUntilItIsForgotten)
    {
        store(json { { "a", "Alpha" }, { "odd", json::array({ 1 }) }, { "c", "Gamma" } }, { "a", "odd", "c" });
        FileKeyStore keys(keyRoot());
        auto opened = state();
        PairedPhones phones(*opened, keys);
        EXPECT_EQ(phones.unreadable(), std::vector<std::string> { "odd" });
        EXPECT_EQ(PairedPhones::reconcile(keys, phones.ids()), std::vector<std::string> {});
        EXPECT_TRUE(hasKey("odd"));
        ASSERT_TRUE(phones.forget("a"));
        ASSERT_TRUE(phones.list("d", "Delta"));
        EXPECT_EQ(storedPhones(), (json { { "odd", json::array({ 1 }) }, { "c", "Gamma" }, { "d", "Delta" } }));
        auto forgotten = phones.forget("odd");
        ASSERT_TRUE(forgotten);
        EXPECT_TRUE(*forgotten);
        EXPECT_FALSE(hasKey("odd"));
    }

    TEST_F(StoredPhonesTest, ForgettingAllLeavesAnEmptyDictionary)
    {
        store(json { { "a", "Alpha" }, { "b", "Beta" } }, { "a", "b" });
        ASSERT_TRUE(open().forgetAll());
        EXPECT_EQ(storedPhones(), json::object());
        EXPECT_FALSE(hasKey("a"));
        EXPECT_FALSE(hasKey("b"));
    }

    TEST_F(StoredPhonesTest, ForgettingAllTakesKeysOfNoListedPhoneToo)
    {
        store(json { { "a", "Alpha" } }, { "a", "orphan", std::string(300, 'x') });
        ASSERT_TRUE(open().forgetAll());
        EXPECT_FALSE(hasKey("orphan"));
        EXPECT_FALSE(hasKey(std::string(300, 'x')));
        EXPECT_TRUE(std::filesystem::is_empty(
            std::filesystem::path(keyRoot()) / "6170702e74657373696c2e6d61632e70686f6e652d6b657973"));
    }

    const std::string originalHostID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

    // The file an older release left: the host's id, two phones, a setting.
    void leaveOlderRelease(const std::string& defaultsPath, const std::string& keyRoot)
    {
        std::ofstream(defaultsPath) << json {
            { "macID", originalHostID }, { "pairedPhones", { { "phone-0", "Phone 0" }, { "phone-1", "Phone 1" } } },
            { "scrollPixelsPerNotch", 30 }
        }.dump();
        FileKeyStore keys(keyRoot);
        for (const char* id : { "phone-0", "phone-1" })
            keys.set(Bytes(32, 9), StoredPhones::keyService, id);
    }

    HostStatePaths pathsIn(const std::filesystem::path& folder)
    {
        return { .state = (folder / "state" / "state.json").string(),
            .settings = (folder / "settings.json").string(),
            .oldDefaults = (folder / "defaults.json").string() };
    }

    // Migrates an older release's file when there is one, then pairs and forgets phones for ever, in the orders
    // of the running server (key, then list; unlist, then key) and of the commands (key, then unlist), with ids
    // short and too long for a file name.
    [[noreturn]] void pairAndForget(const std::filesystem::path& folder, const std::string& keyRoot, unsigned seed)
    {
        auto opened = openHostState(pathsIn(folder), StateAccess::write);
        if (!opened)
            std::_Exit(3);
        FileKeyStore keys(keyRoot);
        PairedPhones phones(*opened->state, keys);
        std::mt19937 random(seed);
        for (;;) {
            const auto which = random() % 6;
            const std::string id = which == 5 ? std::string(200, 'L') : "phone-" + std::to_string(which);
            if (!phones.contains(id)) {
                std::array<std::uint8_t, SymmetricKey::size> bytes;
                bytes.fill(std::uint8_t(random()));
                if (PairedPhones::storeKey(keys, id, SymmetricKey(bytes)))
                    (void)phones.list(id, "Phone " + std::to_string(which));
            } else if (random() % 2) {
                (void)phones.unlist(id);
                PairedPhones::removeKey(keys, id);
            } else {
                (void)phones.forget(id);
            }
        }
    }

    TEST_F(StoredPhonesTest, KilledWhileMigratingPairingOrForgettingLeavesStoresThatAStartSetsRight)
    {
        namespace fs = std::filesystem;
        const fs::path keyFolder = fs::path(keyRoot()) / "6170702e74657373696c2e6d61632e70686f6e652d6b657973";
        std::mt19937 random(20261218);
        int runs = 0, orphansRemoved = 0, temporariesRemoved = 0, phonesWithoutKey = 0, migrations = 0,
            previousTaken = 0;
        for (; runs < 120; ++runs) {
            // Now and then the state goes back to what an older release left, so that migrations are cut short too.
            if (runs % 8 == 0) {
                fs::remove_all(m_scratch.path() / "state");
                fs::remove(oldDefaultsPath() + ".migrated");
                fs::remove(m_scratch.path() / "settings.json");
                fs::remove_all(keyRoot());
                leaveOlderRelease(oldDefaultsPath(), keyRoot());
                ++migrations;
            }
            const unsigned seed = unsigned(random());
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0)
                pairAndForget(m_scratch.path(), keyRoot(), seed);
            // The kill point: anywhere within the first 30 ms of work.
            ::usleep(useconds_t(random() % 30000));
            ::kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << WEXITSTATUS(status);

            SCOPED_TRACE("run " + std::to_string(runs) + ", seed " + std::to_string(seed));
            // What the last run left.
            std::size_t filesBefore = 0;
            if (fs::exists(keyFolder)) {
                for (const auto& entry : fs::directory_iterator(keyFolder))
                    temporariesRemoved += entry.path().filename().native().starts_with(".tmp-");
                filesBefore = std::size_t(std::distance(fs::directory_iterator(keyFolder), fs::directory_iterator()));
            }

            // The start of the next instance: a readable state, the same host, keys and list consistent.
            auto opened = openHostState(pathsIn(m_scratch.path()), StateAccess::write);
            ASSERT_TRUE(opened) << opened.error();
            previousTaken += opened->state->origin() == StateFile::Origin::previous;
            EXPECT_EQ(opened->state->value(hostState::hostID), json(originalHostID));
            EXPECT_FALSE(fs::exists(oldDefaultsPath())) << "the older release's file was not taken over";
            FileKeyStore keys(keyRoot());
            PairedPhones phones(*opened->state, keys);
            const auto listed = phones.ids();
            const auto missing = PairedPhones::reconcile(keys, listed);
            ASSERT_TRUE(missing);

            std::size_t filesAfter = 0;
            if (fs::exists(keyFolder)) {
                for (const auto& entry : fs::directory_iterator(keyFolder)) {
                    EXPECT_FALSE(entry.path().filename().native().starts_with(".tmp-")) << entry.path();
                    ++filesAfter;
                }
            }
            // Every key left belongs to a listed phone; a listed phone has its key or is reported as missing it.
            EXPECT_EQ(filesAfter, listed.size() - missing->size());
            for (const auto& id : listed) {
                const bool isMissing = std::find(missing->begin(), missing->end(), id) != missing->end();
                EXPECT_EQ(phones.key(id).has_value(), !isMissing) << id;
            }
            orphansRemoved += int(filesBefore - filesAfter);
            phonesWithoutKey += int(missing->size());
            // The instance forgets those, as a user would on seeing them, so the next run starts consistent.
            for (const auto& id : *missing)
                ASSERT_TRUE(phones.unlist(id));
        }
        std::cout << "[          ] " << runs << " runs, " << migrations << " of them from an older release's file; "
                  << "removed at start: " << temporariesRemoved << " temporary files and "
                  << orphansRemoved - temporariesRemoved << " keys of no phone; " << phonesWithoutKey
                  << " phones found without a key; the previous state taken " << previousTaken << " times\n";
    }

} // namespace
} // namespace tessil
