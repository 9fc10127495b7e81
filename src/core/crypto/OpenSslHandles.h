// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace tessil {

// Ties an OpenSSL object to its own free function through a unique_ptr whose deleter type carries
// that function as a template argument. The function is thus fixed at compile time, and a null
// handle frees nothing.
template <auto free> struct OpenSslDeleter {
    template <class T> void operator()(T* object) const { free(object); }
};

template <class T, auto free> using OpenSslHandle = std::unique_ptr<T, OpenSslDeleter<free>>;

using CipherContextHandle = OpenSslHandle<EVP_CIPHER_CTX, &EVP_CIPHER_CTX_free>;
using KdfHandle = OpenSslHandle<EVP_KDF, &EVP_KDF_free>;
using KdfContextHandle = OpenSslHandle<EVP_KDF_CTX, &EVP_KDF_CTX_free>;
using PKeyHandle = OpenSslHandle<EVP_PKEY, &EVP_PKEY_free>;
using PKeyContextHandle = OpenSslHandle<EVP_PKEY_CTX, &EVP_PKEY_CTX_free>;

} // namespace tessil
