// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/crypto/Hkdf.h"

#include "core/crypto/OpenSslHandles.h"

#include <array>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

namespace tessil {

namespace {

    OSSL_PARAM octets(const char* name, ByteView bytes)
    {
        // OpenSSL copies the bytes; the parameter API only lacks const.
        return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(bytes.data()), bytes.size());
    }

} // namespace

Result<void, SecureError> hkdfSha256(
    ByteView salt, ByteView inputKeyMaterial, ByteView info, std::span<std::uint8_t> out)
{
    const KdfHandle kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    const KdfContextHandle context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);

    char digest[] = OSSL_DIGEST_NAME_SHA2_256;
    std::array<OSSL_PARAM, 5> params;
    std::size_t count = 0;
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[count++] = octets(OSSL_KDF_PARAM_KEY, inputKeyMaterial);
    // OpenSSL rejects an empty octet parameter; an absent salt or info means the same to HKDF.
    if (!salt.empty())
        params[count++] = octets(OSSL_KDF_PARAM_SALT, salt);
    if (!info.empty())
        params[count++] = octets(OSSL_KDF_PARAM_INFO, info);
    params[count] = OSSL_PARAM_construct_end();

    if (!context || EVP_KDF_derive(context.get(), out.data(), out.size(), params.data()) != 1) {
        if (!out.empty())
            OPENSSL_cleanse(out.data(), out.size());
        ERR_clear_error();
        return fail(SecureError::cryptoFailure);
    }
    return {};
}

} // namespace tessil
