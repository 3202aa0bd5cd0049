#include "dsp/Fft.h"

#include "tests/support/ForeignFftw.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace
{
// The plain DFT of a real signal, bins 0 .. n / 2.
std::vector<std::complex<double>> dft (const std::vector<float>& x)
{
    const auto n = x.size();
    std::vector<std::complex<double>> out (n / 2 + 1);
    for (std::size_t k = 0; k < out.size(); ++k)
        for (std::size_t i = 0; i < n; ++i)
            out[k] +=
                static_cast<double> (x[i]) *
                std::polar (1.0, -2.0 * std::numbers::pi * static_cast<double> ((k * i) % n) / static_cast<double> (n));
    return out;
}

std::vector<float> testSignal (int n, unsigned seed)
{
    std::vector<float> x (static_cast<std::size_t> (n));
    unsigned state = seed;
    for (auto& v : x)
    {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float> (state >> 8) / 16777216.0f - 0.5f;
    }
    return x;
}

// Largest error of fft's forward transform of x against the plain DFT, relative to the largest bin.
double forwardError (const shape::Fft& fft, const std::vector<float>& x)
{
    const int n = fft.getSize();
    std::vector<float> data (static_cast<std::size_t> (2 * n), 0.0f);
    std::copy (x.begin(), x.end(), data.begin());
    fft.performRealOnlyForwardTransform (data.data(), true);

    const auto expected = dft (x);
    double largest = 1.0e-9, error = 0.0;
    for (std::size_t k = 0; k < expected.size(); ++k)
    {
        const std::complex<double> got (data[2 * k], data[2 * k + 1]);
        largest = std::max (largest, std::abs (expected[k]));
        error = std::max (error, std::abs (got - expected[k]));
    }
    return error / largest;
}
} // namespace

TEST (Fft, ForwardAndInverseAgreeWithThePlainTransform)
{
    for (const int order : { 4, 7, 9 })
    {
        SCOPED_TRACE (order);
        const shape::Fft fft (order);
        const auto x = testSignal (fft.getSize(), 7u + static_cast<unsigned> (order));
        EXPECT_LT (forwardError (fft, x), 1.0e-5);

        std::vector<float> data (static_cast<std::size_t> (2 * fft.getSize()), 0.0f);
        std::copy (x.begin(), x.end(), data.begin());
        fft.performRealOnlyForwardTransform (data.data());
        fft.performRealOnlyInverseTransform (data.data());
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR (data[i], x[i], 1.0e-5f) << "sample " << i;
    }
}

// Plans are shared by size and go with the last transform of that size; one
// that outlives all the others keeps working, and a size made again after
// every transform of it went is planned afresh.
TEST (Fft, PlansLastAsLongAsAnyTransformOfTheirSize)
{
    const auto x = testSignal (256, 3u);
    auto survivor = std::make_unique<shape::Fft> (8);
    for (int round = 0; round < 3; ++round)
    {
        std::vector<std::unique_ptr<shape::Fft>> others;
        for (int i = 0; i < 4; ++i)
            others.push_back (std::make_unique<shape::Fft> (8));
        others.clear();
        EXPECT_LT (forwardError (*survivor, x), 1.0e-5);
    }
    survivor.reset();

    const shape::Fft again (8);
    EXPECT_LT (forwardError (again, x), 1.0e-5);
}

// A host process holds other FFTW users (its analysers, other plug-ins),
// which plan and destroy plans whenever they like and take no lock of ours.
// Transforms made and dropped on several threads beside one must neither
// crash nor compute wrongly.
TEST (Fft, TransformsComeAndGoBesideAnotherFftwUserInTheProcess)
{
    testing_support::ForeignFftw foreign;
    if (!foreign.available())
        GTEST_SKIP()
            << "the system's libfftw3f.so.3 could not be opened, so there is no other FFTW user to test beside";

    foreign.start();
    std::atomic<int> wrong{ 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back (
            [t, &wrong]
            {
                for (int round = 0; round < 150; ++round)
                {
                    const int order = 6 + (round + 3 * t) % 7;
                    const shape::Fft fft (order);
                    const shape::Fft other (order == 12 ? 6 : order + 1);
                    const auto x = testSignal (fft.getSize(), static_cast<unsigned> (round));
                    // The plain DFT is slow for large sizes: check those on a
                    // signal whose transform is known, a constant.
                    if (order <= 9)
                    {
                        if (forwardError (fft, x) > 1.0e-5)
                            ++wrong;
                    }
                    else
                    {
                        std::vector<float> data (static_cast<std::size_t> (2 * fft.getSize()), 0.0f);
                        std::fill (data.begin(), data.begin() + fft.getSize(), 1.0f);
                        fft.performRealOnlyForwardTransform (data.data(), true);
                        if (std::abs (data[0] - static_cast<float> (fft.getSize())) > 1.0e-2f ||
                            std::abs (data[2]) > 1.0e-2f)
                            ++wrong;
                    }
                }
            });
    for (auto& thread : threads)
        thread.join();
    foreign.stop();

    EXPECT_EQ (wrong.load(), 0);
    EXPECT_TRUE (foreign.allRight());
    EXPECT_GT (foreign.plansMade(), 0);
}

// A host may exit while its audio thread still runs transforms: the process's
// static objects go first, and nothing among them may take the plans with
// them. The child runs transforms on a thread and exits under it, several
// times over.
TEST (Fft, AProcessCanExitWhileATransformRuns)
{
    for (int run = 0; run < 12; ++run)
    {
        const pid_t child = fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            auto* fft = new shape::Fft (11); // a live instance, as a host that never tears its plug-in down holds it
            std::thread (
                [fft]
                {
                    std::vector<float> data (static_cast<std::size_t> (2 * fft->getSize()), 0.0f);
                    for (;;)
                    {
                        std::fill (data.begin(), data.begin() + fft->getSize(), 1.0f);
                        fft->performRealOnlyForwardTransform (data.data(), true);
                        fft->performRealOnlyInverseTransform (data.data());
                    }
                })
                .detach();
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            std::exit (0);
        }
        int status = 0;
        ASSERT_EQ (waitpid (child, &status, 0), child);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "run " << run << ": status " << status;
    }
}
