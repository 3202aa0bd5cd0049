#pragma once

#include <cstddef>

namespace testing_support
{

/** Counts the global operator new calls made on the calling thread while an
    instance is alive. The test binary that links AllocationCounter.cpp
    replaces the global allocation functions; other threads are not counted,
    so a test can allocate freely on helper threads. */
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    std::size_t count() const noexcept;

private:
    std::size_t startCount;
    bool wasCounting;
};

} // namespace testing_support
