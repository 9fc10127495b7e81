// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <utility>

// Work handed from one thread to another goes through Qt's event queue, whose locks live in the Qt library.
// ThreadSanitizer does not see into that library, so it cannot tell that what the sender wrote before posting
// is visible to the receiver: these mark the hand-over for it. Outside a ThreadSanitizer build they cost
// nothing.

#if defined(__SANITIZE_THREAD__)
#define TESSIL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSIL_THREAD_SANITIZER 1
#endif
#endif

#ifdef TESSIL_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace tessil {

// A point both threads name: the sender releases it before the hand-over, the receiver acquires it after.
class HandoffPoint {
public:
#ifdef TESSIL_THREAD_SANITIZER
    void release()
    {
        __tsan_release(&m_tag);
    }
    void acquire()
    {
        __tsan_acquire(&m_tag);
    }

private:
    char m_tag = 0;
#else
    void release()
    { }
    void acquire()
    { }
#endif
};

// The callable, wrapped so that running it on another thread sees everything done before this call.
template <class F> auto handedOver(F&& function)
{
#ifdef TESSIL_THREAD_SANITIZER
    auto point = std::make_shared<HandoffPoint>();
    point->release();
    return [point, function = std::forward<F>(function)]() mutable {
        point->acquire();
        function();
    };
#else
    return std::forward<F>(function);
#endif
}

} // namespace tessil
