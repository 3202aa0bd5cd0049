#pragma once

#include "analysis/Plan.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/** The processor's plans: the suggestion Learn made last, the plan in effect, the one it replaced (for Undo), and
    the lock under which they cross threads.

    Threads: the message thread changes and reads them; the audio thread only ever tries the lock, once per block,
    through tryCopyApplied(), and never waits. Every other call holds the lock just for a copy. */
class PlanStore
{
public:
    struct Snapshot
    {
        corvanel::Plan suggested, applied;
        bool undoAvailable = false;
    };

    Snapshot snapshot() const;
    corvanel::Plan applied() const;

    /** Learn finished with this plan: it becomes the suggestion. */
    void suggest (const corvanel::Plan& plan);

    /** The suggestion takes effect; the plan it replaces is kept for Undo. */
    void applySuggestion();

    /** Swaps the applied and the replaced plans when Undo is available; returns whether anything changed. */
    bool undo();

    /** The empty plan takes effect; the one it replaces is kept for Undo. */
    void clear();

    /** Both plans as a saved project holds them, with nothing to undo. */
    void restore (const corvanel::Plan& suggested, const corvanel::Plan& applied);

    /** Where the user stands (see corvanel::nextStepOf). */
    corvanel::NextStep nextStep (bool listening) const;

    /** Audio thread: copies the applied plan into `into` unless the lock is held at this moment; returns whether it
        did. */
    bool tryCopyApplied (corvanel::Plan& into) noexcept;

    /** Runs whileHeld with the lock held: what the tests use to show that the audio thread never waits for it. */
    template <typename Work>
    void hold (Work&& whileHeld) const
    {
        const juce::SpinLock::ScopedLockType held (lock);
        whileHeld();
    }

private:
    mutable juce::SpinLock lock;
    corvanel::Plan suggested, current, replaced;
    bool undoAvailable = false;

    // The window asks for the next step on every frame; the plans' text forms are compared only after a change.
    std::uint64_t changes = 0;
    mutable std::uint64_t stepAt = ~std::uint64_t{ 0 };
    mutable corvanel::NextStep step = corvanel::NextStep::nothingSuggested;
};
