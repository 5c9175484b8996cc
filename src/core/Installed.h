#pragma once

#include <atomic>

namespace zemblaro {

// The instance of T that the composition root installed for T's process-wide accessor. The
// accessors answer it while it is installed and their own lazily built default otherwise, so
// code and tests that run without an application keep working.
//
// Threads: install before the threads that look it up start, and uninstall after they have
// stopped; the lookup itself is safe from any thread.
template <typename T> class Installed
{
public:
    static T* get() { return s_instance.load(std::memory_order_acquire); }

    static void install(T* instance) { s_instance.store(instance, std::memory_order_release); }

    // Uninstalls `instance` only when it is still the installed one.
    static void uninstall(T* instance)
    {
        T* expected = instance;
        s_instance.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }

private:
    inline static std::atomic<T*> s_instance{nullptr};
};

}  // namespace zemblaro
