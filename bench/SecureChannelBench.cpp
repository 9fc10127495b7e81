// SPDX-License-Identifier: GPL-3.0-or-later
// The secure channel's costs on one core: sealing and opening frames of 64 B, 1 KiB and 16 KiB beside
// the bare AEAD per message (bench/secure-channel.sh adds `openssl speed -evp chacha20-poly1305`), whole
// 64-byte messages sealed per second, and a connection's key agreement (a fresh X25519 pair, then
// deriveKeys).
#include "core/crypto/FrameOpener.h"
#include "core/crypto/FrameSealer.h"
#include "core/crypto/OpenSslHandles.h"
#include "core/crypto/SecureSession.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tessil;

SymmetricKey benchKey()
{
    std::array<std::uint8_t, SymmetricKey::size> bytes;
    bytes.fill(0x42);
    return SymmetricKey(bytes);
}

void sealInto(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    FrameSealer sealer(benchKey());
    const Bytes plaintext(size, 0x7B);
    Bytes frame(FrameSealer::frameSize(size));
    for (auto _ : state) {
        auto sealed = sealer.sealInto(plaintext, frame);
        benchmark::DoNotOptimize(sealed);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(sealInto)->Arg(64)->Arg(1024)->Arg(16384);

// Whole frames, one per append, as a socket read of a small message brings them. The frames are sealed
// beforehand, a batch small enough to stay in cache as received bytes do; a fresh opener takes each
// batch from counter 0.
void open(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::size_t batch = std::max<std::size_t>(16, (256 << 10) / size);
    FrameSealer sealer(benchKey());
    const Bytes plaintext(size, 0x7B);
    std::vector<Bytes> frames;
    for (std::size_t i = 0; i < batch; ++i)
        frames.push_back(*sealer.seal(plaintext));

    auto opener = std::make_unique<FrameOpener>(benchKey(), 524288);
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == batch) {
            opener = std::make_unique<FrameOpener>(benchKey(), 524288);
            next = 0;
        }
        auto opened = opener->append(frames[next++]);
        if (!opened) {
            state.SkipWithError("a frame did not open");
            break;
        }
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(open)->Arg(64)->Arg(1024)->Arg(16384);

// The AEAD's own cost per message, without the frame: what the cipher context does for every frame
// (nonce, Poly1305 key, tag). OpenSSL's speed test streams instead and pays this only once.
void evpPerMessage(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const SymmetricKey key = benchKey();
    const CipherContextHandle context(EVP_CIPHER_CTX_new());
    EVP_EncryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key.bytes().data(), nullptr);
    const std::array<std::uint8_t, 12> nonce {};
    const Bytes plaintext(size, 0x7B);
    Bytes out(size + 16);
    for (auto _ : state) {
        int written = 0;
        if (EVP_EncryptInit_ex(context.get(), nullptr, nullptr, nullptr, nonce.data()) != 1
            || EVP_EncryptUpdate(context.get(), out.data(), &written, plaintext.data(), static_cast<int>(size)) != 1
            || EVP_EncryptFinal_ex(context.get(), out.data() + size, &written) != 1
            || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + size) != 1) {
            state.SkipWithError("EVP failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(evpPerMessage)->Arg(64)->Arg(1024)->Arg(16384);

// A message as the session sends it: a fresh frame of its own.
void sealMessage64(benchmark::State& state)
{
    FrameSealer sealer(benchKey());
    const Bytes message(64, 0x7B);
    for (auto _ : state) {
        auto frame = sealer.seal(message);
        benchmark::DoNotOptimize(frame);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(sealMessage64);

void keyAgreement(benchmark::State& state)
{
    const auto phone = X25519KeyPair::generate();
    const std::optional<SymmetricKey> longTerm = benchKey();
    for (auto _ : state) {
        const auto mac = X25519KeyPair::generate();
        auto keys = SecureSession::deriveKeys(*mac, phone->publicKey(), phone->publicKey(), mac->publicKey(),
            "E1C9A4F0-1D2B-4C3A-9E8F-7A6B5C4D3E2F", "5A0B9C8D-7E6F-4A3B-2C1D-0E9F8A7B6C5D", longTerm);
        if (!keys) {
            state.SkipWithError("deriveKeys failed");
            break;
        }
        benchmark::DoNotOptimize(keys);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(keyAgreement);

} // namespace

BENCHMARK_MAIN();
