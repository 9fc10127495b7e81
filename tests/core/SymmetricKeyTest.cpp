// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/SymmetricKey.h"

#include "HexBytes.h"

#include <new>

#include <gtest/gtest.h>

namespace tessil {
namespace {

    // Tests that a SymmetricKey can be made from exactly 32 bytes, compares by content and leaves
    // no key bytes behind when it is destroyed.
    TEST(SymmetricKeyTest, IsMadeOfExactly32Bytes)
    {
        for (std::size_t size : { 0, 16, 31, 33, 64 }) {
            SCOPED_TRACE(size);
            EXPECT_FALSE(SymmetricKey::fromBytes(Bytes(size, 7)));
        }
        const Bytes bytes = test::hexBytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
        const auto key = SymmetricKey::fromBytes(bytes);
        ASSERT_TRUE(key);
        EXPECT_EQ(Bytes(key->bytes().begin(), key->bytes().end()), bytes);
    }

    TEST(SymmetricKeyTest, ComparesByValue)
    {
        EXPECT_EQ(test::filledKey(1), test::filledKey(1));
        EXPECT_NE(test::filledKey(1), test::filledKey(2));
        // Differs in the last byte only, so a comparison that stopped early would take the keys
        // for equal.
        Bytes lastDiffers(32, 1);
        lastDiffers.back() = 2;
        EXPECT_NE(*SymmetricKey::fromBytes(lastDiffers), test::filledKey(1));
    }

    TEST(SymmetricKeyTest, WipesItsBytesWhenDestroyed)
    {
        alignas(SymmetricKey) std::array<unsigned char, sizeof(SymmetricKey)> storage;
        // Built inside an array the test owns, so the destructor can be called by hand while the
        // storage lives on and can be inspected.
        auto* key = new (storage.data()) SymmetricKey(test::filledKey(0x5A));
        ASSERT_EQ(key->bytes()[0], 0x5A);
        key->~SymmetricKey();
        // Compares with an array of zeros, so every byte of the object has to be zero, not just
        // the key.
        EXPECT_EQ(storage, decltype(storage) {});
    }

} // namespace
} // namespace tessil
