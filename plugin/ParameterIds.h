#pragma once

/** The host parameters' ids and the keys of the saved state, written once. The processor builds its parameters and
    its state from these; the offline tool and the tests reach the same parameters and state through them, so that a
    misspelt id is a compile error instead of a null pointer. Hosts store the ids in their projects: they never
    change. */
namespace parameterIds
{
inline constexpr const char* target = "target";
inline constexpr const char* mode = "mode";
inline constexpr const char* tol = "tol";
inline constexpr const char* avg = "avg";
inline constexpr const char* view = "view";
inline constexpr const char* useEq = "useEq";
inline constexpr const char* useSup = "useSup";
inline constexpr const char* useMb = "useMb";
inline constexpr const char* match = "match";
inline constexpr const char* inGain = "inGain";
inline constexpr const char* outGain = "outGain";
inline constexpr const char* gainMatch = "gainMatch";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* delta = "delta";
// Added after the first fourteen, so that hosts keep their indices and a state without it loads as Studio.
inline constexpr const char* live = "live";

// All fifteen, in the order the processor adds them.
inline constexpr const char* all[] = { target, mode,   tol,     avg,       view,   useEq, useSup, useMb,
                                       match,  inGain, outGain, gainMatch, bypass, delta, live };
} // namespace parameterIds

/** The names of the choice parameters' choices, as hosts and the window show them (Forgiveness's come from
    corvanel::forgivenessDb, the targets' from the curves). */
namespace parameterChoices
{
inline constexpr const char* mode[] = { "Music", "Speech" };
inline constexpr const char* average[] = { "Off", "3 s", "5 s", "10 s" };
inline constexpr const char* view[] = { "Before", "After" };
// The window's names for the "live" switch's two states.
inline constexpr const char* latency[] = { "Studio", "Live" };
} // namespace parameterChoices

/** The saved state: the tree's tag and the properties the processor writes beside the parameters (the plans' and the
    user's curve's text forms). The theme's key belongs to the shared kit's ThemeState. */
namespace stateKeys
{
inline constexpr const char* tree = "STATE";
inline constexpr const char* planSuggestion = "planSuggestion";
inline constexpr const char* planApplied = "planApplied";
inline constexpr const char* referenceCurve = "referenceCurve";
inline constexpr const char* referenceName = "referenceName";
} // namespace stateKeys
