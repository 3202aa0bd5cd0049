#pragma once

#include <array>
#include <atomic>
#include <cstdint>

/** A capture ring for the editor's analysis: the newest 16384 samples of two
    channels. The audio thread writes without a lock and advances writePos only
    after the samples are in; readers take the newest 8192 samples ending at the
    writePos they read and accept an occasionally torn frame. */
struct AnalysisTap
{
    static constexpr int size = 16384;

    std::array<float, size> left{};
    std::array<float, size> right{};
    std::atomic<std::int32_t> writePos{ 0 };

    /** Audio thread. right may be null (mono): left then goes into both rings. */
    void write (const float* leftIn, const float* rightIn, int numSamples) noexcept;

    /** Message thread: copies the newest count samples (at most size) of both
        rings, oldest first. */
    void readNewest (float* leftOut, float* rightOut, int count) const noexcept;
};
