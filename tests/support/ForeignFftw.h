#pragma once

// Another FFTW user in the same process, as a host's own analyser or another
// plug-in would be: the system's shared single-precision FFTW, opened at run
// time, planning, running and destroying plans in a loop on a thread of its
// own and taking no lock of ours.

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace testing_support
{

class ForeignFftw
{
public:
    ForeignFftw()
    {
        handle = dlopen ("libfftw3f.so.3", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        planR2c = reinterpret_cast<PlanR2c> (dlsym (handle, "fftwf_plan_dft_r2c_1d"));
        execute = reinterpret_cast<Execute> (dlsym (handle, "fftwf_execute"));
        destroy = reinterpret_cast<Destroy> (dlsym (handle, "fftwf_destroy_plan"));
        allocReal = reinterpret_cast<AllocReal> (dlsym (handle, "fftwf_alloc_real"));
        free = reinterpret_cast<Free> (dlsym (handle, "fftwf_free"));
    }

    ~ForeignFftw()
    {
        stop();
        // Left loaded: a library that other code in the process may hold too
        // is not ours to unload.
    }

    ForeignFftw (const ForeignFftw&) = delete;
    ForeignFftw& operator= (const ForeignFftw&) = delete;

    bool available() const noexcept
    {
        return planR2c != nullptr && execute != nullptr && destroy != nullptr && allocReal != nullptr &&
               free != nullptr;
    }

    /** Starts planning on its own thread until stop(). */
    void start()
    {
        running = true;
        thread = std::thread ([this] { run(); });
    }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    /** Plans made so far, and whether every transform gave the right answer. */
    long plansMade() const noexcept { return made.load(); }
    bool allRight() const noexcept { return !wrong.load(); }

private:
    using PlanR2c = void* (*) (int, float*, float (*)[2], unsigned);
    using Execute = void (*) (void*);
    using Destroy = void (*) (void*);
    using AllocReal = float* (*) (std::size_t);
    using Free = void (*) (void*);

    void run()
    {
        constexpr unsigned estimate = 1u << 6; // FFTW_ESTIMATE
        int round = 0;
        while (running)
        {
            // Sizes of all kinds, so that the planner builds and frees fresh
            // tables rather than finding what it made last time.
            const int n = 64 << (round % 8);
            const int odd = n + 2 * (round % 5);
            ++round;
            float* data = allocReal (static_cast<std::size_t> (odd + 2));
            void* plan = planR2c (odd, data, reinterpret_cast<float (*)[2]> (data), estimate);
            if (plan == nullptr)
            {
                wrong = true;
                free (data);
                continue;
            }
            // A constant signal has all its energy in bin 0.
            for (int i = 0; i < odd; ++i)
                data[i] = 1.0f;
            execute (plan);
            if (std::abs (data[0] - static_cast<float> (odd)) > 1.0e-3f * static_cast<float> (odd) ||
                std::abs (data[2]) > 1.0e-3f * static_cast<float> (odd))
                wrong = true;
            destroy (plan);
            free (data);
            ++made;
        }
    }

    void* handle = nullptr;
    PlanR2c planR2c = nullptr;
    Execute execute = nullptr;
    Destroy destroy = nullptr;
    AllocReal allocReal = nullptr;
    Free free = nullptr;

    std::atomic<bool> running{ false };
    std::atomic<bool> wrong{ false };
    std::atomic<long> made{ 0 };
    std::thread thread;
};

} // namespace testing_support
