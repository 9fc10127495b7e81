// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keyring/KeyStoreFactory.h"

#include "platform/keyring/FileKeyStore.h"
#ifdef TESSIL_WITH_SECRET_SERVICE
#include "platform/keyring/SecretServiceKeyStore.h"
#endif

namespace tessil {

std::unique_ptr<KeyStore> makeKeyStore()
{
#ifdef TESSIL_WITH_SECRET_SERVICE
    if (SecretServiceKeyStore::available())
        return std::make_unique<SecretServiceKeyStore>();
#endif
    return std::make_unique<FileKeyStore>();
}

} // namespace tessil
