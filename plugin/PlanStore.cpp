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
}

void PlanStore::applySuggestion()
{
    const juce::SpinLock::ScopedLockType held (lock);
    replaced = current;
    undoAvailable = true;
    current = suggested;
}

bool PlanStore::undo()
{
    const juce::SpinLock::ScopedLockType held (lock);
    if (!undoAvailable)
        return false;
    std::swap (current, replaced);
    return true;
}

void PlanStore::clear()
{
    const juce::SpinLock::ScopedLockType held (lock);
    replaced = current;
    undoAvailable = true;
    current = corvanel::Plan{};
}

void PlanStore::restore (const corvanel::Plan& newSuggested, const corvanel::Plan& newApplied)
{
    const juce::SpinLock::ScopedLockType held (lock);
    suggested = newSuggested;
    current = newApplied;
    undoAvailable = false;
}

int PlanStore::nextStep (bool listening) const
{
    const auto plans = snapshot();
    return corvanel::nextStepOf (listening, plans.suggested, plans.applied);
}

bool PlanStore::tryCopyApplied (corvanel::Plan& into) noexcept
{
    if (!lock.tryEnter())
        return false;
    into = current;
    lock.exit();
    return true;
}
