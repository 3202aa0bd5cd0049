/*
 * Moves plans between three slots under one spin lock: the suggestion, the plan in effect and the
 * one it replaced. Each change raises a counter that tells nextStep whether its remembered answer
 * still holds.
 */
#include "plugin/PlanStore.h"

#include <utility>

PlanStore::Snapshot PlanStore::snapshot() const
{
    const juce::SpinLock::ScopedLockType held (lock);
    return { suggested, current, undoAvailable };
}

corvanel::Plan PlanStore::applied() const
{
    const juce::SpinLock::ScopedLockType held (lock);
    return current;
}

void PlanStore::suggest (const corvanel::Plan& plan)
{
    const juce::SpinLock::ScopedLockType held (lock);
    suggested = plan;
    ++changes;
}

void PlanStore::applySuggestion()
{
    const juce::SpinLock::ScopedLockType held (lock);
    replaced = current;
    undoAvailable = true;
    current = suggested;
    ++changes;
}

bool PlanStore::undo()
{
    const juce::SpinLock::ScopedLockType held (lock);
    if (!undoAvailable)
        return false;
    // A swap, so a second Undo brings back what the first took away; undoAvailable stays true.
    std::swap (current, replaced);
    ++changes;
    return true;
}

void PlanStore::clear()
{
    const juce::SpinLock::ScopedLockType held (lock);
    replaced = current;
    undoAvailable = true;
    current = corvanel::Plan{};
    ++changes;
}

void PlanStore::restore (const corvanel::Plan& newSuggested, const corvanel::Plan& newApplied)
{
    const juce::SpinLock::ScopedLockType held (lock);
    suggested = newSuggested;
    current = newApplied;
    // The replaced plan is now out of undo's reach until applySuggestion or clear overwrites it.
    undoAvailable = false;
    ++changes;
}

corvanel::NextStep PlanStore::nextStep (bool listening) const
{
    if (listening)
        return corvanel::nextStepOf (true, {}, {});
    const juce::SpinLock::ScopedLockType held (lock);
    // stepAt starts at the largest 64-bit value and changes at 0, so the first call computes.
    if (stepAt != changes)
    {
        step = corvanel::nextStepOf (false, suggested, current);
        stepAt = changes;
    }
    return step;
}

bool PlanStore::tryCopyApplied (corvanel::Plan& into) noexcept
{
    // On a miss, into keeps the plan it had.
    if (!lock.tryEnter())
        return false;
    into = current;
    lock.exit();
    return true;
}
