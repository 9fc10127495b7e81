// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keyring/KeyStoreFactory.h"

#include "platform/keyring/FileKeyStore.h"
#include "platform/keyring/SecretServiceKeyStore.h"

namespace tessil {

std::unique_ptr<KeyStore> makeKeyStore()
{
    if (SecretServiceKeyStore::available())
        return std::make_unique<SecretServiceKeyStore>();
    return std::make_unique<FileKeyStore>();
}

} // namespace tessil
