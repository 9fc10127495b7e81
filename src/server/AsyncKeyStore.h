// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Result.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessil {

// Runs the calls into a store that may block — a keyring that waits for its unlock prompt, a bus that hangs —
// on a thread of their own, one after another in call order, so that the main thread never waits for them.
// Each result comes back on the main thread; a call that has not answered within the limit comes back as an
// error saying so, and its late answer is dropped. A call that never returns keeps its thread to the end of the
// process, but nothing waits for it.
class AsyncKeyStore : public QObject {
public:
    static constexpr std::chrono::seconds defaultLimit { 30 };

    explicit AsyncKeyStore(std::chrono::milliseconds limit = defaultLimit, QObject* parent = nullptr);
    ~AsyncKeyStore() override;

    AsyncKeyStore(const AsyncKeyStore&) = delete;
    AsyncKeyStore& operator=(const AsyncKeyStore&) = delete;

    // Runs work on the store's thread and gives its result to done on the main thread, or the error that it did
    // not answer in time. done is not called once this object is gone.
    template <class T> void run(std::function<T()> work, std::function<void(Result<T, std::string>)> done)
    {
        auto result = std::make_shared<std::optional<T>>();
        submit([work = std::move(work), result] { *result = work(); },
            [this, result, done = std::move(done)](bool answered) {
                if (answered)
                    done(std::move(**result));
                else
                    done(fail(timeoutText()));
            });
    }
    // Runs work on the store's thread; nobody waits for it.
    void post(std::function<void()> work);

    // "the key store did not answer within N seconds"
    std::string timeoutText() const;

private:
    struct Worker;

    // answered is false when the limit passed first.
    void submit(std::function<void()> work, std::function<void(bool answered)> finished);

    std::chrono::milliseconds m_limit;
    std::shared_ptr<Worker> m_worker;
};

} // namespace tessil
