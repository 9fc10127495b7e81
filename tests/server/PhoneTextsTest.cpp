// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/PhoneTexts.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tessil {
namespace {

    // Phones compare and show these texts as they are: each is pinned byte for byte, the right single quotation
    // mark (U+2019) as its UTF-8 bytes, so that no editor's straight apostrophe slips in.
    TEST(PhoneTexts, StayByteForByteWhatPhonesKnow)
    {
        const std::pair<std::string_view, std::string_view> texts[] = {
            { phoneText::updateBothDevices, "Update Tessil on both devices" },
            { phoneText::anotherPhonePairing, "Another phone is pairing with this Mac" },
            { phoneText::pairingCancelled, "Pairing was cancelled on the Mac" },
            { phoneText::phoneRemoved, "This phone was removed from the Mac. Pair it again to reconnect." },
            { phoneText::peekNoPermission,
                "Allow Tessil under Screen & System Audio Recording in the Mac\xE2\x80\x99s Privacy & Security "
                "settings, then quit and reopen it on the Mac." },
            { phoneText::peekFailed, "The Mac couldn\xE2\x80\x99t share its screen." },
            { phoneText::peekStopped, "The Mac stopped sharing its screen." },
        };
        for (const auto& [text, expected] : texts) {
            SCOPED_TRACE(expected);
            EXPECT_EQ(text, expected);
        }
    }

} // namespace
} // namespace tessil
