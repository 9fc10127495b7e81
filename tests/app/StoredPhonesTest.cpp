// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StoredPhones.h"

#include "platform/desktop/JsonFileDefaults.h"
#include "platform/keyring/FileKeyStore.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace tessil
