#pragma once

namespace family
{
/** The window's frame: the meters, the product's window content and its analysis tick all move on it. The window
    shell drives an inner editor's timer in its place only when that timer has this period, so the editor's timer
    takes it from here too. */
inline constexpr int framePeriodMs = 33;
inline constexpr double framePeriodSeconds = framePeriodMs / 1000.0;
} // namespace family
