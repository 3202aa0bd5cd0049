#pragma once

#include <memory>

namespace family
{

/** The keyboard of a plug-in window that sits inside a host's window, on X11.

    JUCE takes the X input focus for its window on every click, and keeps it:
    from then on the keys the host's shortcuts need (the space bar, Home) reach
    the plug-in, which has no use for them, and no longer the host. This gives
    the focus back to the window that had it before the pointer came in (else
    to the host's top-level window), and sends the host a key that reached
    the plug-in but that nothing in it used.

    Windows are X window ids; ours is the plug-in's own top-level X window,
    the child of the host's. It speaks to the X server on a connection of its
    own, opened through libX11 loaded at run time (as JUCE loads it), so it
    costs nothing where there is no X display: every call then does nothing
    and says so. Message thread only. */
class HostKeyboard
{
public:
    /** Modifier flags for forwardKey. */
    static constexpr int shift = 1, control = 2, alt = 4;

    HostKeyboard();
    ~HostKeyboard();

    HostKeyboard (const HostKeyboard&) = delete;
    HostKeyboard& operator= (const HostKeyboard&) = delete;

    /** Remembers the window that has the keyboard now, unless it is ours or
        inside ours. */
    void noteHostFocus (unsigned long ours);

    /** Whether the keyboard is at our window or inside it. */
    bool hasFocus (unsigned long ours) const;

    /** When the keyboard is ours, gives it to the host's window. Returns
        whether it did. */
    bool handBack (unsigned long ours);

    /** Sends a press and a release of the key with this X key symbol and these
        modifiers to the host's window. Returns whether it did. */
    bool forwardKey (unsigned long ours, unsigned long keySymbol, int modifiers);

    /** The host's window the keyboard goes back to: the one noted, when it
        still exists, else the nearest window above ours that the window
        manager knows as a top-level window, else the highest one. 0 when
        there is no display or ours has no host above it. */
    unsigned long hostWindow (unsigned long ours) const;

private:
    struct Xlib;
    std::unique_ptr<Xlib> x;
    unsigned long noted = 0;
};

} // namespace family
