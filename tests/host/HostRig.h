#pragma once

// The host's side of the plug-in as the host tests and the window's CPU meter
// use it: the built VST3 bundle loaded through the VST3 interface, and the
// plug-in's window (its IPlugView, through JUCE's hosting) in a frame on the
// desktop.

#include "tests/support/MessagePump.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace testing_support
{

/** The first plug-in of a VST3 bundle, made for 48 kHz and 512-sample blocks;
    nullptr with error set when it does not load. */
inline std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::String& bundle, juce::String& error,
                                                            juce::PluginDescription* descriptionOut = nullptr)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);
    if (types.isEmpty())
    {
        error = "no plug-in found in " + bundle;
        return nullptr;
    }
    if (descriptionOut != nullptr)
        *descriptionOut = *types[0];
    return format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
}

/** The host's window around a plug-in's view. It is opaque, as a GTK or Qt
    host's frame is: a frame with an alpha channel would make the X server
    composite everything inside it, a second copy of every pixel the view
    draws that no real host's frame costs. */
class HostFrame : public juce::Component
{
public:
    HostFrame() { setOpaque (true); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

/** The host's side of one open window: the plug-in's view inside a frame on
    the desktop. */
struct HostWindow
{
    explicit HostWindow (juce::AudioPluginInstance& plugin) : editor (plugin.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        frame.setSize (editor->getWidth(), editor->getHeight());
        frame.addAndMakeVisible (*editor);
        frame.setTopLeftPosition (20, 20);
        frame.addToDesktop (0);
        frame.setVisible (true);
    }

    ~HostWindow()
    {
        // JUCE's embedding of the plug-in's X window answers a resize with an
        // asynchronous call that holds a bare pointer to itself; one still
        // queued when the embedding goes would run on freed memory. Let the
        // queue drain first, as a host's event loop would between a resize and
        // a close.
        pumpMessages (100);
        // The editor goes first, as a host closes the view before its frame.
        editor.reset();
        frame.removeFromDesktop();
    }

    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;

    /** The host drags the window's corner to a size. */
    void resize (int width, int height)
    {
        frame.setSize (width, height);
        editor->setSize (width, height);
    }

    HostFrame frame;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

} // namespace testing_support
