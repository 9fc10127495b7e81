// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StoredPhones.h"

#include "platform/desktop/JsonFileDefaults.h"
#include "platform/keyring/FileKeyStore.h"
#include "server/PairedPhones.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <filesystem>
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
        void store(const json& phones, const std::vector<std::string>& keyed = {})
        {
            JsonFileDefaults defaults(defaultsPath());
            ASSERT_TRUE(defaults.setValue(StoredPhones::phonesKey, phones));
            FileKeyStore keys(keyRoot());
            for (const auto& id : keyed)
                ASSERT_TRUE(keys.set(Bytes(32, 7), StoredPhones::keyService, id));
        }
        StoredPhones open()
        {
            return StoredPhones(
                std::make_unique<JsonFileDefaults>(defaultsPath()), std::make_unique<FileKeyStore>(keyRoot()));
        }
        std::optional<json> storedPhones() { return JsonFileDefaults(defaultsPath()).value(StoredPhones::phonesKey); }
        bool hasKey(const std::string& id)
        {
            return FileKeyStore(keyRoot()).get(StoredPhones::keyService, id).has_value();
        }

        std::string defaultsPath() const { return (m_scratch.path() / "defaults.json").string(); }
        std::string keyRoot() const { return (m_scratch.path() / "keys").string(); }

        ScratchFolder m_scratch;
    };

    TEST_F(StoredPhonesTest, ListsADictionaryOfTextsAndNothingElse)
    {
        struct Case {
            const char* title;
            json stored;
            std::vector<Phone> listed;
        };
        for (const Case& tested : {
                 Case { "sorted by name, then id", json { { "c", "Beta" }, { "b", "Alpha" }, { "a", "Beta" } },
                     { { "b", "Alpha" }, { "a", "Beta" }, { "c", "Beta" } } },
                 Case { "one name is a number", json { { "a", "Alpha" }, { "b", 42 } }, {} },
                 Case { "an array", json::array({ "a", "b" }), {} },
                 Case { "a text", "a", {} },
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

    // Pairs and forgets phones for ever, in the orders of the running server (key, then list; unlist, then
    // key) and of the commands (key, then unlist), with ids short and too long for a file name.
    [[noreturn]] void pairAndForget(const std::string& defaultsPath, const std::string& keyRoot, unsigned seed)
    {
        JsonFileDefaults defaults(defaultsPath);
        FileKeyStore keys(keyRoot);
        PairedPhones phones(defaults, keys);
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

    TEST_F(StoredPhonesTest, KilledWhilePairingOrForgettingLeavesStoresThatAStartSetsRight)
    {
        namespace fs = std::filesystem;
        const fs::path keyFolder = fs::path(keyRoot()) / "6170702e74657373696c2e6d61632e70686f6e652d6b657973";
        std::mt19937 random(20261216);
        int runs = 0, orphansRemoved = 0, temporariesRemoved = 0, phonesWithoutKey = 0;
        for (; runs < 120; ++runs) {
            const unsigned seed = unsigned(random());
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0)
                pairAndForget(defaultsPath(), keyRoot(), seed);
            // The kill point: anywhere within the first 30 ms of work.
            ::usleep(useconds_t(random() % 30000));
            ::kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";

            SCOPED_TRACE("run " + std::to_string(runs) + ", seed " + std::to_string(seed));
            // What the last run left.
            std::size_t filesBefore = 0;
            if (fs::exists(keyFolder)) {
                for (const auto& entry : fs::directory_iterator(keyFolder))
                    temporariesRemoved += entry.path().filename().native().starts_with(".tmp-");
                filesBefore = std::size_t(std::distance(fs::directory_iterator(keyFolder), fs::directory_iterator()));
            }

            // The start of the next instance.
            JsonFileDefaults defaults(defaultsPath());
            FileKeyStore keys(keyRoot());
            PairedPhones phones(defaults, keys);
            ASSERT_FALSE(fs::exists(defaultsPath() + ".bad")) << "the defaults file did not parse";
            const auto stored = defaults.value(StoredPhones::phonesKey);
            ASSERT_TRUE(!stored || stored->is_object());
            std::vector<std::string> listed;
            for (const auto& [id, name] : phones.load())
                listed.push_back(id);
            const auto missing = PairedPhones::reconcile(keys, listed);

            std::size_t filesAfter = 0;
            if (fs::exists(keyFolder)) {
                for (const auto& entry : fs::directory_iterator(keyFolder)) {
                    EXPECT_FALSE(entry.path().filename().native().starts_with(".tmp-")) << entry.path();
                    ++filesAfter;
                }
            }
            // Every key left belongs to a listed phone; a listed phone has its key or is reported as missing it.
            EXPECT_EQ(filesAfter, listed.size() - missing.size());
            for (const auto& id : listed) {
                const bool isMissing = std::find(missing.begin(), missing.end(), id) != missing.end();
                EXPECT_EQ(phones.key(id).has_value(), !isMissing) << id;
            }
            orphansRemoved += int(filesBefore - filesAfter);
            phonesWithoutKey += int(missing.size());
            // The instance forgets those, as a user would on seeing them, so the next run starts consistent.
            for (const auto& id : missing)
                ASSERT_TRUE(phones.unlist(id));
        }
        std::cout << "[          ] " << runs << " runs; removed at start: " << temporariesRemoved
                  << " temporary files and " << orphansRemoved - temporariesRemoved << " keys of no phone; "
                  << phonesWithoutKey << " phones found without a key\n";
    }

} // namespace
} // namespace tessil
