/*
 * Finds the host window around a plug-in window on X11, gives it back the input focus and sends it
 * synthetic key events. Requests go over one private display connection held by Xlib, whose
 * function pointers are looked up at run time. A null display means X cannot be used, and the
 * public methods test for it, directly or through one another, before they make a request.
 * noteHostFocus must run while the focus is still outside our window, because hostWindow prefers
 * the window stored there and otherwise climbs the window tree. handBack and forwardKey both take
 * their target from hostWindow.
 */
#include "family/ui/HostKeyboard.h"

// Xlib's names (KeyPress, Window, None...) clash with JUCE's: this file keeps
// to Xlib and the standard library.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

namespace family
{

namespace
{
    // A window that went away between a look and a use raises an X error, and the
    // process's handler (the host's) may end the process over it: these calls
    // run with a handler that only notes it.
    int ignoreErrors (Display*, XErrorEvent*)
    {
        return 0;
    }
} // namespace

// The function pointers may be called only while display is non-null, since the constructor opens
// it only after every lookup has succeeded.
struct HostKeyboard::Xlib
{
    void* library = nullptr;
    Display* display = nullptr;

    decltype (&::XOpenDisplay) openDisplay = nullptr;
    decltype (&::XCloseDisplay) closeDisplay = nullptr;
    decltype (&::XGetInputFocus) getInputFocus = nullptr;
    decltype (&::XSetInputFocus) setInputFocus = nullptr;
    decltype (&::XQueryTree) queryTree = nullptr;
    decltype (&::XFree) release = nullptr;
    decltype (&::XInternAtom) internAtom = nullptr;
    decltype (&::XGetWindowProperty) getWindowProperty = nullptr;
    decltype (&::XKeysymToKeycode) keysymToKeycode = nullptr;
    decltype (&::XSendEvent) sendEvent = nullptr;
    decltype (&::XSync) sync = nullptr;
    decltype (&::XSetErrorHandler) setErrorHandler = nullptr;
    decltype (&::XDefaultRootWindow) defaultRootWindow = nullptr;

    template <typename F>
    bool find (F& function, const char* name)
    {
        // The pointer types come from the Xlib headers through decltype, so the calls are
        // type-checked without linking to the library.
        function = reinterpret_cast<F> (dlsym (library, name));
        return function != nullptr;
    }

    Xlib()
    {
        library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            return;
        // The chain stops at the first name not found and leaves the later pointers null; display
        // then stays null too, which keeps the whole object idle.
        const bool all = find (openDisplay, "XOpenDisplay") && find (closeDisplay, "XCloseDisplay") &&
                         find (getInputFocus, "XGetInputFocus") && find (setInputFocus, "XSetInputFocus") &&
                         find (queryTree, "XQueryTree") && find (release, "XFree") &&
                         find (internAtom, "XInternAtom") && find (getWindowProperty, "XGetWindowProperty") &&
                         find (keysymToKeycode, "XKeysymToKeycode") && find (sendEvent, "XSendEvent") &&
                         find (sync, "XSync") && find (setErrorHandler, "XSetErrorHandler") &&
                         find (defaultRootWindow, "XDefaultRootWindow");
        if (all)
            display = openDisplay (nullptr);
    }

    ~Xlib()
    {
        // The display closes first: closeDisplay points into the library that dlclose may unload.
        if (display != nullptr)
            closeDisplay (display);
        if (library != nullptr)
            dlclose (library);
    }

    Xlib (const Xlib&) = delete;
    Xlib& operator= (const Xlib&) = delete;

    /** Runs f with X errors ignored, and waits until the server has done it. */
    template <typename F>
    void quietly (F&& f)
    {
        // The error handler is process-wide and errors arrive after the request that caused them.
        // The sync must therefore come before the old handler is restored, or a late error would
        // reach that one.
        const auto before = setErrorHandler (ignoreErrors);
        f();
        sync (display, False);
        setErrorHandler (before);
    }

    /** Whether window exists, and its parent: 0 for the root's children. */
    bool look (::Window window, ::Window& parent)
    {
        ::Window root = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        Status found = 0;
        parent = 0;
        quietly ([&] { found = queryTree (display, window, &root, &parent, &children, &count); });
        if (children != nullptr)
            release (children);
        // The root counts as no parent, so a climb through parents ends at the top-level window. A
        // failed query gives 0 as well; only the return value tells the two apart.
        if (found == 0 || parent == root)
            parent = 0;
        return found != 0;
    }

    /** The parent of window, 0 when it is a top-level window or gone. */
    ::Window parentOf (::Window window)
    {
        ::Window parent = 0;
        look (window, parent);
        return parent;
    }

    bool exists (::Window window)
    {
        ::Window parent = 0;
        return look (window, parent);
    }

    bool isInside (::Window window, ::Window ours)
    {
        // A window counts as inside itself. None (0) never enters the loop, and a window that is
        // gone ends it after one failed query.
        for (auto w = window; w != 0; w = parentOf (w))
            if (w == ours)
                return true;
        return false;
    }

    bool isManaged (::Window window)
    {
        // True asks for the atom only if it already exists; if it doesn't, no window can carry the
        // property.
        const auto wmState = internAtom (display, "WM_STATE", True);
        if (wmState == 0)
            return false;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // A length of 0 fetches no content, as only the property's type matters: it stays 0 when
        // the property is absent or the window is gone.
        quietly (
            [&] {
                getWindowProperty (display, window, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items,
                                   &after, &data);
            });
        if (data != nullptr)
            release (data);
        return type != 0;
    }

    ::Window focus()
    {
        ::Window window = 0;
        int revert = 0;
        getInputFocus (display, &window, &revert);
        return window;
    }
};

HostKeyboard::HostKeyboard() : x (std::make_unique<Xlib>()) {}

// Defined here because unique_ptr needs the complete Xlib type to delete it.
HostKeyboard::~HostKeyboard() = default;

void HostKeyboard::noteHostFocus (unsigned long ours)
{
    if (x->display == nullptr || ours == 0)
        return;
    // When the focus is ours or at no real window, the window noted earlier is kept.
    const auto focus = x->focus();
    // None, PointerRoot and the root (where the focus goes back to when a
    // pop-up menu closes) are no window to give the keys back to.
    if (focus != None && focus != PointerRoot && focus != x->defaultRootWindow (x->display) &&
        !x->isInside (focus, ours))
        noted = focus;
}

bool HostKeyboard::hasFocus (unsigned long ours) const
{
    return x->display != nullptr && ours != 0 && x->isInside (x->focus(), ours);
}

unsigned long HostKeyboard::hostWindow (unsigned long ours) const
{
    if (x->display == nullptr || ours == 0)
        return 0;
    // The noted window is tested again at each use, as it may have been closed or moved inside
    // ours since.
    if (noted != 0 && !x->isInside (noted, ours) && x->exists (noted))
        return noted;
    ::Window managed = 0, highest = 0;
    // With ours in A, A in B and B in C, where only B carries WM_STATE, this gives B; if none
    // carries it, C. Directly under the root the loop never runs and the result is 0.
    for (auto w = x->parentOf (ours); w != 0; w = x->parentOf (w))
    {
        highest = w;
        if (managed == 0 && x->isManaged (w))
            managed = w;
    }
    return managed != 0 ? managed : highest;
}

bool HostKeyboard::handBack (unsigned long ours)
{
    if (!hasFocus (ours))
        return false;
    const auto host = hostWindow (ours);
    if (host == 0)
        return false;
    x->quietly ([&] { x->setInputFocus (x->display, host, RevertToParent, CurrentTime); });
    return true;
}

bool HostKeyboard::forwardKey (unsigned long ours, unsigned long keySymbol, int modifiers)
{
    // This also covers a missing display, for which hostWindow returns 0, so the calls below have
    // a connection.
    const auto host = hostWindow (ours);
    if (host == 0)
        return false;
    const auto code = x->keysymToKeycode (x->display, keySymbol);
    if (code == 0)
        return false;

    XEvent event{};
    auto& key = event.xkey;
    key.display = x->display;
    key.window = host;
    key.root = x->defaultRootWindow (x->display);
    key.subwindow = None;
    key.time = CurrentTime;
    key.same_screen = True;
    key.keycode = code;
    // Only the caller's flags set the state; nothing is derived from the key symbol. Modifiers 5
    // (shift and alt) become ShiftMask | Mod1Mask.
    key.state = ((modifiers & shift) != 0 ? ShiftMask : 0u) | ((modifiers & control) != 0 ? ControlMask : 0u) |
                ((modifiers & alt) != 0 ? Mod1Mask : 0u);
    x->quietly (
        [&]
        {
            // Both events share one structure and differ only in type. True lets an event travel
            // up to an ancestor when no client selected it on the host window itself.
            key.type = KeyPress;
            x->sendEvent (x->display, host, True, KeyPressMask, &event);
            key.type = KeyRelease;
            x->sendEvent (x->display, host, True, KeyReleaseMask, &event);
        });
    return true;
}

} // namespace family
