// SPDX-License-Identifier: GPL-3.0-or-later
// Encoding and decoding cost of the commonest message (a pointer move) and of a long application list.
#include "core/wire/Wire.h"

#include <benchmark/benchmark.h>

namespace tessil {
namespace {

    Message appsMessage()
    {
        msg::Apps apps;
        for (int i = 0; i < 50; ++i)
            apps.value.push_back(
                { "org.example.Application" + std::to_string(i), "Application " + std::to_string(i), i == 7 });
        return apps;
    }

    void encode(benchmark::State& state, const Message& message)
    {
        for (auto _ : state) {
            auto bytes = Wire::encode(message);
            benchmark::DoNotOptimize(bytes);
        }
        state.SetItemsProcessed(state.iterations());
    }

    void decode(benchmark::State& state, const Message& message)
    {
        const Bytes bytes = *Wire::encode(message);
        for (auto _ : state) {
            auto decoded = Wire::decode(bytes);
            benchmark::DoNotOptimize(decoded);
        }
        state.SetItemsProcessed(state.iterations());
        state.counters["bytes"] = static_cast<double>(bytes.size());
    }

    BENCHMARK_CAPTURE(encode, move, Message(msg::Move { 3.5, -2.25 }));
    BENCHMARK_CAPTURE(decode, move, Message(msg::Move { 3.5, -2.25 }));
    BENCHMARK_CAPTURE(encode, apps50, appsMessage());
    BENCHMARK_CAPTURE(decode, apps50, appsMessage());

} // namespace
} // namespace tessil

BENCHMARK_MAIN();
