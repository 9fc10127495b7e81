// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keyring/KeyStoreChoice.h"

#include "platform/keyring/FileKeyStore.h"
#include "server/HostState.h"
#ifdef TESSIL_WITH_SECRET_SERVICE
#include "platform/keyring/SecretServiceKeyStore.h"
#endif

#include "MemoryDefaults.h"
#include "MemoryKeyStore.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

namespace tessil {
namespace {

    using Kind = KeyStoreKind;
    constexpr std::string_view service = "app.tessil.test-key-store-choice";

    TEST(KeyStoreChoice, ARecordedStoreIsKeptAndKeysMoveOnlyFromFilesToASecretServiceThatAnswers)
    {
        struct Case {
            const char* title;
            std::optional<Kind> recorded;
            bool answers;
            KeyStorePlan plan;
        };
        for (const Case& tested : {
                 Case { "first pairing, keyring answers", std::nullopt, true, { Kind::secretService, std::nullopt } },
                 Case { "first pairing, no keyring", std::nullopt, false, { Kind::files, std::nullopt } },
                 Case { "keyring not running yet", Kind::secretService, false, { Kind::secretService, std::nullopt } },
                 Case { "keyring as recorded", Kind::secretService, true, { Kind::secretService, std::nullopt } },
                 Case { "files, no keyring", Kind::files, false, { Kind::files, std::nullopt } },
                 Case { "files, keyring installed since", Kind::files, true, { Kind::secretService, Kind::files } },
             }) {
            SCOPED_TRACE(tested.title);
            EXPECT_EQ(planKeyStore(tested.recorded, tested.answers), tested.plan);
        }
    }

    // Nothing leaves the old store unless all of it is in the new one.
    TEST(KeyStoreChoice, AMoveThatCannotBeFinishedLeavesEveryKeyWhereItWas)
    {
        MemoryDefaults state;
        state.setValue(hostState::keyStore, "files");
        MemoryKeyStore* files = nullptr;
        MemoryKeyStore* keyring = nullptr;
        auto make = [&](Kind kind) -> std::unique_ptr<KeyStore> {
            auto store = std::make_unique<MemoryKeyStore>();
            if (kind == Kind::files) {
                store->set(Bytes(32, 1), service, "a");
                store->set(Bytes(32, 2), service, "b");
                files = store.get();
            } else {
                store->refuseWrites = true;
                keyring = store.get();
            }
            return store;
        };
        std::vector<std::string> notes;
        auto chosen = openKeyStore(
            state, service, { "a", "b" }, true, [&](const std::string& line) { notes.push_back(line); }, true, make);
        EXPECT_EQ(chosen.kind, Kind::files);
        EXPECT_EQ(chosen.store.get(), files);
        ASSERT_TRUE(keyring);
        EXPECT_EQ(files->get(service, "a"), Bytes(32, 1));
        EXPECT_EQ(files->get(service, "b"), Bytes(32, 2));
        EXPECT_EQ(state.value(hostState::keyStore), nlohmann::json("files"));
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("could not be moved"), std::string::npos) << notes[0];

        // A command that only reads moves nothing, whatever answers.
        files = nullptr;
        auto reading = openKeyStore(
            state, service, { "a" }, false, [](const std::string&) {}, true, make);
        EXPECT_EQ(reading.kind, Kind::files);
    }

    // Phones of a release that recorded no store keep the store their keys are in, whatever answers at this start.
    TEST(KeyStoreChoice, PhonesOfAnEarlierReleaseKeepTheStoreTheirKeysAreIn)
    {
        struct Case {
            const char* title;
            bool keysInFiles;
            bool answers;
            Kind chosen;
        };
        for (const Case& tested : {
                 Case {
                     "keys in files, keyring answers (a command only reads: nothing moves)", true, true, Kind::files },
                 Case { "keys in files, no keyring", true, false, Kind::files },
                 Case { "keys in the keyring, not running yet", false, false, Kind::secretService },
                 Case { "keys in the keyring, running", false, true, Kind::secretService },
             }) {
            SCOPED_TRACE(tested.title);
            MemoryDefaults state;
            auto chosen = openKeyStore(
                state, service, { "FA42" }, false, [](const std::string&) {}, tested.answers,
                [&](Kind kind) -> std::unique_ptr<KeyStore> {
                    auto store = std::make_unique<MemoryKeyStore>();
                    if ((kind == Kind::files) == tested.keysInFiles)
                        store->set(Bytes(32, 1), service, "FA42");
                    return store;
                });
            EXPECT_EQ(chosen.kind, tested.chosen);
        }
    }

#ifdef TESSIL_WITH_SECRET_SERVICE
    // A phone paired while the keyring was not running yet keeps its key in files; the next start with the keyring
    // running moves it there and records that, and nothing is lost either way a move goes.
    class KeyStoreMove : public testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(SecretServiceKeyStore::available())
                << "no Secret Service answers; run the test through scripts/with-secret-service.sh";
        }
        void TearDown() override
        {
            (void)m_keyring.keepOnly(service, {});
            (void)m_files.keepOnly(service, {});
        }

        ScratchFolder m_scratch;
        ScopedEnvironment m_dataHome { "XDG_DATA_HOME", m_scratch.path().native() };
        FileKeyStore m_files;
        SecretServiceKeyStore m_keyring;
    };

    TEST_F(KeyStoreMove, AKeyringRunningAtALaterStartTakesTheKeysFromFiles)
    {
        MemoryDefaults state;
        state.setValue(hostState::keyStore, "files");
        ASSERT_TRUE(m_files.set(Bytes(32, 5), service, "FA42"));
        std::vector<std::string> notes;
        auto chosen
            = openKeyStore(state, service, { "FA42" }, true, [&](const std::string& line) { notes.push_back(line); });
        EXPECT_EQ(chosen.kind, Kind::secretService);
        EXPECT_EQ(chosen.store->description(), "Secret Service");
        EXPECT_EQ(m_keyring.get(service, "FA42"), Bytes(32, 5));
        EXPECT_FALSE(m_files.get(service, "FA42"));
        EXPECT_EQ(state.value(hostState::keyStore), nlohmann::json("secret-service"));
        ASSERT_EQ(notes.size(), 1u);

        // From now on the keyring is the store, also for a start that finds it not answering yet.
        auto next = openKeyStore(
            state, service, { "FA42" }, true, [](const std::string&) {}, false,
            [](Kind kind) -> std::unique_ptr<KeyStore> {
                if (kind == Kind::secretService)
                    return std::make_unique<SecretServiceKeyStore>();
                return std::make_unique<FileKeyStore>();
            });
        EXPECT_EQ(next.kind, Kind::secretService);
    }

    TEST_F(KeyStoreMove, KeysMoveFromTheKeyringToFilesToo)
    {
        ASSERT_TRUE(m_keyring.set(Bytes(32, 6), service, "FB43"));
        ASSERT_TRUE(m_keyring.set(Bytes(32, 7), service, "FC44"));
        ASSERT_TRUE(moveKeys(m_keyring, m_files, service, { "FB43", "FC44", "listed-without-key" }));
        EXPECT_EQ(m_files.get(service, "FB43"), Bytes(32, 6));
        EXPECT_EQ(m_files.get(service, "FC44"), Bytes(32, 7));
        EXPECT_FALSE(m_keyring.get(service, "FB43"));
        EXPECT_FALSE(m_keyring.get(service, "FC44"));
    }
#endif

} // namespace
} // namespace tessil
