// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keyring/FileKeyStore.h"
#ifdef TESSIL_WITH_SECRET_SERVICE
#include "platform/keyring/SecretServiceKeyStore.h"
#endif

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace tessil {
namespace {

    // One script of store operations with what each must give, run against every backend.
    struct Step {
        enum class Op {
            set,
            get,
            remove,
            migrate,
            keepOnly,
            reopen,
        } op;
        std::string account; // the target group for migrate
        std::optional<std::string> group;
        std::optional<Bytes> value; // set: what to write; get: what must come back, nullopt for nothing
        std::string service = "main";
        // keepOnly: the accounts kept, and those of them that must be reported present.
        std::vector<std::string> keep, present;
    };

    Step put(std::string account, Bytes value, std::optional<std::string> group = {})
    {
        return { Step::Op::set, std::move(account), std::move(group), std::move(value), "main", {}, {} };
    }
    Step expect(std::string account, std::optional<Bytes> value, std::optional<std::string> group = {})
    {
        return { Step::Op::get, std::move(account), std::move(group), std::move(value), "main", {}, {} };
    }
    Step drop(std::string account, std::optional<std::string> group = {})
    {
        return { Step::Op::remove, std::move(account), std::move(group), {}, "main", {}, {} };
    }
    Step migrateTo(std::string group)
    {
        return { Step::Op::migrate, std::move(group), {}, {}, "main", {}, {} };
    }
    Step keepOnly(std::vector<std::string> keep, std::vector<std::string> present)
    {
        Step step { Step::Op::keepOnly, {}, {}, {}, "main", {}, {} };
        step.keep = std::move(keep);
        step.present = std::move(present);
        return step;
    }
    Step reopen()
    {
        return { Step::Op::reopen, {}, {}, {}, "main", {}, {} };
    }
    Step inService(std::string service, Step step)
    {
        step.service = std::move(service);
        return step;
    }

    const std::optional<Bytes> nothing;

    Bytes longTermKey()
    {
        // Every byte value a text API could choke on: NUL, invalid UTF-8, high bytes.
        Bytes key(32);
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = std::uint8_t(i * 37 + (i % 2 ? 0x80 : 0));
        key[0] = 0x00;
        key[31] = 0xff;
        return key;
    }

    struct Case {
        const char* name;
        std::vector<Step> steps;
    };

    const Case cases[] = {
        { "RoundTrip", { put("phone", toBytes("first")), expect("phone", toBytes("first")) } },
        { "SetReplaces",
            { put("phone", toBytes("first")), put("phone", toBytes("second")), expect("phone", toBytes("second")) } },
        { "NeverSetIsNothing", { expect("phone", nothing) } },
        { "RemovedIsNothing", { put("phone", toBytes("first")), drop("phone"), expect("phone", nothing) } },
        { "RemovingWhatIsMissingIsHarmless",
            { drop("phone"), put("other", toBytes("kept")), drop("phone"), expect("other", toBytes("kept")) } },
        { "ServicesAreSeparate",
            { put("phone", toBytes("main")), inService("other", put("phone", toBytes("other"))),
                expect("phone", toBytes("main")), inService("other", expect("phone", toBytes("other"))),
                inService("other", drop("phone")), expect("phone", toBytes("main")) } },
        { "AccountsAreSeparate",
            { put("phone", toBytes("one")), put("phone2", toBytes("two")), put("", toBytes("empty")),
                put("../phone", toBytes("dots")), put("ph/one", toBytes("slash")), put("téléphone", toBytes("utf8")),
                expect("phone", toBytes("one")), expect("phone2", toBytes("two")), expect("", toBytes("empty")),
                expect("../phone", toBytes("dots")), expect("ph/one", toBytes("slash")),
                expect("téléphone", toBytes("utf8")) } },
        { "KeyComesBackWhole", { put("phone", longTermKey()), expect("phone", longTermKey()) } },
        { "EmptyValueIsAValue", { put("phone", {}), expect("phone", Bytes {}) } },
        { "SurvivesANewStore", { put("phone", longTermKey()), reopen(), expect("phone", longTermKey()) } },
        { "GroupsAreSeparate",
            { put("phone", toBytes("plain")), put("phone", toBytes("grouped"), "group"),
                expect("phone", toBytes("plain")), expect("phone", toBytes("grouped"), "group"),
                expect("phone", nothing, "other group"), drop("phone"), expect("phone", nothing),
                expect("phone", toBytes("grouped"), "group"), drop("phone", "group"),
                expect("phone", nothing, "group") } },
        { "GroupOnlyIsNotPlain", { put("phone", toBytes("grouped"), "group"), expect("phone", nothing) } },
        { "EmptyGroupIsNoGroup", { put("phone", toBytes("plain"), ""), expect("phone", toBytes("plain")) } },
        { "MigrateCopiesKeepsOriginalsAndSkipsExisting",
            { put("a", toBytes("a plain")), put("b", toBytes("b plain")), put("b", toBytes("b there"), "to"),
                put("c", toBytes("c elsewhere"), "elsewhere"), inService("other", put("d", toBytes("d other"))),
                migrateTo("to"), expect("a", toBytes("a plain"), "to"), expect("b", toBytes("b there"), "to"),
                expect("c", toBytes("c elsewhere"), "to"), inService("other", expect("d", nothing, "to")),
                expect("a", toBytes("a plain")), expect("b", toBytes("b plain")),
                expect("c", toBytes("c elsewhere"), "elsewhere") } },
        { "MigrateOfAnEmptyServiceIsHarmless", { migrateTo("to"), expect("a", nothing, "to") } },
        // Hex names of 254, 256 and 4,000 characters: the last two do not fit in a file name.
        { "LongAccounts",
            { put(std::string(127, 'a'), toBytes("127")), put(std::string(128, 'a'), toBytes("128")),
                put(std::string(2000, 'a'), toBytes("2000")), reopen(), expect(std::string(127, 'a'), toBytes("127")),
                expect(std::string(128, 'a'), toBytes("128")), expect(std::string(2000, 'a'), toBytes("2000")),
                migrateTo(std::string(2000, 'g')),
                expect(std::string(2000, 'a'), toBytes("2000"), std::string(2000, 'g')),
                expect(std::string(128, 'a'), toBytes("128"), std::string(2000, 'g')),
                keepOnly({ std::string(127, 'a'), std::string(2000, 'a'), "absent" },
                    { std::string(127, 'a'), std::string(2000, 'a') }),
                expect(std::string(128, 'a'), nothing), expect(std::string(2000, 'a'), toBytes("2000")),
                drop(std::string(2000, 'a')), expect(std::string(2000, 'a'), nothing),
                expect(std::string(2000, 'a'), toBytes("2000"), std::string(2000, 'g')) } },
        { "KeepOnlyLeavesGroupsAndOtherServices",
            { put("a", toBytes("a")), put("b", toBytes("b")), put("", toBytes("empty")), put("c", toBytes("c"), "to"),
                inService("other", put("d", toBytes("d"))), keepOnly({ "b", "x" }, { "b" }), expect("a", nothing),
                expect("", nothing), expect("b", toBytes("b")), expect("c", toBytes("c"), "to"),
                inService("other", expect("d", toBytes("d"))), keepOnly({}, {}), expect("b", nothing) } },
    };

    struct Backend {
        const char* name;
        std::function<std::unique_ptr<KeyStore>(const std::filesystem::path& scratch)> make;
    };

    const Backend backends[] = {
        { "Files",
            [](const std::filesystem::path& scratch) { return std::make_unique<FileKeyStore>(scratch / "keys"); } },
#ifdef TESSIL_WITH_SECRET_SERVICE
        { "SecretService",
            [](const std::filesystem::path&) -> std::unique_ptr<KeyStore> {
                if (!SecretServiceKeyStore::available()) {
                    ADD_FAILURE() << "no Secret Service answers on the session bus; run the test through "
                                     "scripts/with-secret-service.sh";
                    return nullptr;
                }
                return std::make_unique<SecretServiceKeyStore>();
            } },
#endif
    };

    void PrintTo(const Backend& backend, std::ostream* out)
    {
        *out << backend.name;
    }
    void PrintTo(const Case& tested, std::ostream* out)
    {
        *out << tested.name;
    }

    class KeyStoreContract : public testing::TestWithParam<std::tuple<Backend, Case>> { };

    TEST_P(KeyStoreContract, Steps)
    {
        const auto& [backend, tested] = GetParam();
        ScratchFolder scratch;
        std::unique_ptr<KeyStore> store = backend.make(scratch.path());
        ASSERT_TRUE(store);
        // The Secret Service outlives the test: each case keeps to services of its own.
        const std::string servicePrefix = std::string("app.tessil.test.") + tested.name + ".";

        for (std::size_t i = 0; i < tested.steps.size(); ++i) {
            const Step& step = tested.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1) + ", account \"" + step.account + "\"");
            const std::string service = servicePrefix + step.service;
            std::optional<std::string_view> group;
            if (step.group)
                group = *step.group;
            switch (step.op) {
            case Step::Op::set:
                EXPECT_TRUE(store->set(*step.value, service, step.account, group));
                break;
            case Step::Op::get:
                EXPECT_EQ(store->get(service, step.account, group), step.value);
                break;
            case Step::Op::remove:
                store->remove(service, step.account, group);
                break;
            case Step::Op::migrate:
                store->migrate(service, step.account);
                break;
            case Step::Op::keepOnly: {
                auto listed = store->keepOnly(service, step.keep);
                ASSERT_TRUE(listed);
                auto present = *listed;
                std::sort(present.begin(), present.end());
                auto expected = step.present;
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(present, expected);
                break;
            }
            case Step::Op::reopen:
                store = backend.make(scratch.path());
                ASSERT_TRUE(store);
                break;
            }
        }
    }

    INSTANTIATE_TEST_SUITE_P(Backends, KeyStoreContract,
        testing::Combine(testing::ValuesIn(backends), testing::ValuesIn(cases)),
        [](const testing::TestParamInfo<KeyStoreContract::ParamType>& tested) {
            return std::string(std::get<0>(tested.param).name) + "_" + std::get<1>(tested.param).name;
        });

#ifdef TESSIL_WITH_SECRET_SERVICE
    TEST(SecretServiceKeyStore, RefusesTextsThatDBusCannotCarry)
    {
        ASSERT_TRUE(SecretServiceKeyStore::available())
            << "no Secret Service answers on the session bus; run the test through scripts/with-secret-service.sh";
        SecretServiceKeyStore store;
        const std::string service = "app.tessil.test.refused";
        const std::string cutShort("phone\0other", 11); // at its NUL, "phone": another phone's account
        EXPECT_FALSE(store.set(toBytes("x"), service, cutShort));
        EXPECT_FALSE(store.set(toBytes("x"), service, "\xff"));
        EXPECT_FALSE(store.set(toBytes("x"), service, "phone", std::string("gr\0up", 6)));
        EXPECT_EQ(store.get(service, "phone"), std::nullopt);

        ASSERT_TRUE(store.set(toBytes("phone's"), service, "phone"));
        EXPECT_EQ(store.get(service, cutShort), std::nullopt);
        store.remove(service, cutShort);
        EXPECT_EQ(store.get(service, "phone"), toBytes("phone's"));
    }
#endif

} // namespace
} // namespace tessil
