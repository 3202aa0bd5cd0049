// The standalone program: the plug-in's window under a bar for a recording,
// in place of JUCE's stock standalone wrapper.

#include "plugin/PluginProcessor.h"
#include "standalone/AudioSettings.h"
#include "standalone/CommandLine.h"
#include "standalone/FilePlayer.h"
#include "standalone/ProgramSettings.h"
#include "standalone/ProgramView.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cstdio>
#include <iostream>

namespace qmz::standalone
{
namespace
{
    // A frame around a view it doesn't own: App deletes the window before the view, so the
    // reference stays good for as long as the window lives.
    class ProgramWindow : public juce::DocumentWindow
    {
    public:
        explicit ProgramWindow (ProgramView& viewIn)
            : juce::DocumentWindow ("QM Zuvavu", juce::Colours::black,
                                    juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
            , view (viewIn)
        {
            setUsingNativeTitleBar (true);
            // Non-owned because App holds the view in a unique_ptr and would otherwise delete it a
            // second time. With true the window takes its size from the view, which the centring
            // below then reads back.
            setContentNonOwned (&viewIn, true);
            centreWithSize (getWidth(), getHeight());
        }

        // Closing only asks the application to quit; the window itself is deleted later, in
        // shutdown().
        void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

        // With no component focused, keys come to the window: the space bar still plays and pauses.
        bool keyPressed (const juce::KeyPress& key) override { return view.keyPressed (key); }

    private:
        ProgramView& view;
    };

    // Owns every part of the program. initialise() builds them in order of dependence (settings,
    // processor, player, view, window), and shutdown() takes them down the other way round, since
    // each holds references to earlier ones.
    class App : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override { return true; }

        void initialise (const juce::String&) override
        {
            // Asked for its help or version, the program answers and ends before it opens anything.
            const auto programName = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
            const auto line = readCommandLine (getCommandLineParameterArray(), programName.toStdString());
            if (line.answer)
            {
                std::fputs (line.answer->c_str(), stdout);
                std::fflush (stdout);
                // quit() still leads to shutdown(), where settings would be null on this path; the
                // flag makes it return before it touches them.
                answeredCommandLine = true;
                setApplicationReturnValue (0);
                quit();
                return;
            }

            settings = std::make_unique<ProgramSettings>();
            processor = std::make_unique<CorvanelProcessor>();
            // An empty block means nothing was stored, and the processor keeps the state it was
            // built with.
            if (const auto state = settings->pluginState(); state.getSize() > 0)
                processor->setStateInformation (state.getData(), (int) state.getSize());
            // Comes after the stored state, which would otherwise overwrite the option. The
            // parameter takes a normalised value, so 1.0 is its top end. shutdown() stores it with
            // the rest of the state.
            if (line.live)
                if (auto* live = processor->parameters.getParameter (parameterIds::live))
                    live->setValueNotifyingHost (1.0f);

            player = std::make_unique<FilePlayer> (*processor);
            // Set before the device opens, so that the first block already comes from the chosen
            // source.
            player->setLiveInput (settings->liveInput());
            // The player must exist by now: openDevice() registers it as the callback, and audio
            // may run from here on, before there is a view.
            openDevice();

            view = std::make_unique<ProgramView> (*processor, *player, *settings);
            view->showAudioSettings = [this] { showSettings(); };
            view->liveRoute = [this] { return liveRoute(); };
            // Switching live input off leaves the device as it is; only switching it on may need
            // inputs opened.
            view->liveInputChanged = [this] (bool live)
            {
                if (live)
                    openInputs();
            };
            window = std::make_unique<ProgramWindow> (*view);
            window->setVisible (true);
            view->grabKeyboardFocus();

            for (const auto& sentence : line.notUnderstood)
                std::cerr << "QM Zuvavu: " << sentence << "\n";
            // A relative name is taken from the working directory: take.wav given in /music opens
            // /music/take.wav. An absolute path is used as it stands.
            if (line.recording.isNotEmpty())
                view->openFile (juce::File::getCurrentWorkingDirectory().getChildFile (line.recording.unquoted()));
        }

        // Saves first, while the processor and the device can still be asked for their state, then
        // stops the audio, then deletes the objects.
        void shutdown() override
        {
            if (answeredCommandLine)
                return;
            if (processor != nullptr)
            {
                juce::MemoryBlock state;
                processor->getStateInformation (state);
                settings->setPluginState (state);
            }
            // Null while no device setup was ever chosen explicitly; the stored one is then left
            // alone.
            if (auto xml = devices.createStateXml())
                settings->setAudioDevice (xml.get());
            settings->save();

            // Taking the callback out makes the player release the processor, so both must still
            // be alive here. After it no audio thread enters the player.
            devices.removeAudioCallback (player.get());
            devices.closeAudioDevice();
            // The dialog's content refers to the devices, the player and the settings, so it goes
            // before them. Nothing happens if it is already closed.
            settingsWindow.deleteAndZero();
            window = nullptr;
            view = nullptr;
            player = nullptr;
            processor = nullptr;
            settings = nullptr;
        }

        void systemRequestedQuit() override { quit(); }

        void anotherInstanceStarted (const juce::String&) override {}

    private:
        /** The device saved last time, or, on a first run, JACK when a JACK
            server is running and the system's default device otherwise.
            Without any device the program runs all the same. */
        void openDevice()
        {
            auto saved = settings->audioDevice();
            if (saved == nullptr)
                for (auto* type : devices.getAvailableDeviceTypes())
                    if (type->getTypeName() == "JACK")
                    {
                        // A device type has no names to give before it has been scanned.
                        type->scanForDevices();
                        const auto outputs = type->getDeviceNames (false);
                        // Without outputs saved stays null, and initialise() below goes to the
                        // default device.
                        if (!outputs.isEmpty())
                        {
                            // Built in the form in which AudioDeviceManager writes its own state,
                            // so that initialise() reads it like a stored setup.
                            saved = std::make_unique<juce::XmlElement> ("DEVICESETUP");
                            saved->setAttribute ("deviceType", type->getTypeName());
                            // A default index of -1 becomes 0, the first name, which the test
                            // above has shown to exist.
                            saved->setAttribute ("audioOutputDeviceName",
                                                 outputs[juce::jmax (0, type->getDefaultDeviceIndex (false))]);
                            const auto inputs = type->getDeviceNames (true);
                            if (settings->liveInput() && !inputs.isEmpty())
                                saved->setAttribute ("audioInputDeviceName",
                                                     inputs[juce::jmax (0, type->getDefaultDeviceIndex (true))]);
                        }
                    }
            // No input channels are asked for unless live input is on. The last argument lets JUCE
            // fall back to a default device when the saved one fails to open.
            devices.initialise (settings->liveInput() ? 2 : 0, 2, saved.get(), true);
            // With a device open, this calls the player's audioDeviceAboutToStart() before its
            // first block.
            devices.addAudioCallback (player.get());
        }

        ProgramView::LiveRoute liveRoute()
        {
            ProgramView::LiveRoute route;
            auto* device = devices.getCurrentAudioDevice();
            if (device == nullptr)
                return route;
            route.running = device->isPlaying();
            route.rate = device->getCurrentSampleRate();
            // What the device reports for its two directions; a backend that reports nothing has at least its
            // buffer each way.
            route.deviceSamples = device->getInputLatencyInSamples() + device->getOutputLatencyInSamples();
            // With a buffer of 256 samples and no latency reported, this gives 512.
            if (route.deviceSamples <= 0)
                route.deviceSamples = 2 * device->getCurrentBufferSizeSamples();
            const auto setup = devices.getAudioDeviceSetup();
            // Without the first test, two empty names would count as one device.
            route.sameDevice = setup.inputDeviceName.isNotEmpty() && setup.inputDeviceName == setup.outputDeviceName;
            return route;
        }

        /** Live input chosen in the bar: the device opens its default inputs when it has none open. */
        void openInputs()
        {
            auto setup = devices.getAudioDeviceSetup();
            if (setup.inputDeviceName.isEmpty())
                if (auto* type = devices.getCurrentDeviceTypeObject())
                {
                    const auto inputs = type->getDeviceNames (true);
                    if (!inputs.isEmpty())
                        setup.inputDeviceName = inputs[juce::jmax (0, type->getDefaultDeviceIndex (true))];
                }
            setup.useDefaultInputChannels = true;
            // True marks the setup as an explicit choice, so createStateXml() includes it when
            // shutdown() saves.
            devices.setAudioDeviceSetup (setup, true);
        }

        void showSettings()
        {
            if (settingsWindow != nullptr)
            {
                settingsWindow->toFront (true);
                return;
            }
            settingsWindow =
                view->launchDialog (std::make_unique<AudioSettings> (devices, *player, *settings), "Audio settings");
        }

        std::unique_ptr<ProgramSettings> settings;
        std::unique_ptr<CorvanelProcessor> processor;
        juce::AudioDeviceManager devices;
        std::unique_ptr<FilePlayer> player;
        std::unique_ptr<ProgramView> view;
        std::unique_ptr<ProgramWindow> window;
        // Turns null by itself when the dialog is deleted, which is how showSettings() knows
        // whether to open a new one.
        juce::Component::SafePointer<juce::DialogWindow> settingsWindow;
        bool answeredCommandLine = false;
    };
} // namespace
} // namespace qmz::standalone

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    // Ownership passes to JUCE's start-up code, which deletes the application after shutdown().
    return new qmz::standalone::App();
}
