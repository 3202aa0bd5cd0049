// The open window's cost as a user meets it: a host process that loads the
// built VST3 bundle, opens the plug-in's window through IPlugView, plays pink
// noise (or silence) through processBlock in real time on an audio thread, 48
// kHz in 512-sample blocks, and reports the share of one core the whole
// process took over a fixed span, from its own /proc times, with the X
// server's share beside it. scripts/window-cpu.sh runs it on a virtual display
// for each case.
//
//   qmz_window_cpu [--scale S] [--signal pink|silence] [--window open|closed|frame]
//                  [--seconds N] [--settle N] [--bundle PATH]
//
// "frame" opens the host's own frame without the plug-in's view in it: this
// host's frame is a JUCE window, which refreshes on a timer of its own (a
// GTK or Qt host's frame does not), so the plug-in's own share is an open
// case less the frame case. --bundle measures another build beside this one.
#include "bench/host/PinkNoise.h"
#include "tests/host/HostRig.h"
#include "tests/support/MessagePump.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// The CPU seconds (user and system, all threads) a process has used, from /proc/<pid>/stat.
std::optional<double> cpuSecondsOf (const std::string& pid)
{
    std::ifstream file ("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline (file, line))
        return std::nullopt;
    // The command name may hold spaces; the fields count from after its closing parenthesis.
    const auto close = line.rfind (')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields (line.substr (close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i)
    {
        if (i == 14)
            utime = std::strtoull (field.c_str(), nullptr, 10);
        else if (i == 15)
        {
            stime = std::strtoull (field.c_str(), nullptr, 10);
            break;
        }
    }
    return (double) (utime + stime) / (double) sysconf (_SC_CLK_TCK);
}

// The pid of the X server that serves DISPLAY, when it is an Xvfb (or Xorg) of this machine.
std::string xServerPid()
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr)
        return {};
    std::string number = display;
    if (const auto colon = number.find (':'); colon != std::string::npos)
        number = number.substr (colon);
    if (const auto dot = number.find ('.'); dot != std::string::npos)
        number = number.substr (0, dot);

    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName();
        if (!pid.containsOnly ("0123456789"))
            continue;
        std::ifstream file (("/proc/" + pid + "/cmdline").toStdString());
        std::string cmdline ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        std::string arg;
        for (const char c : cmdline)
        {
            if (c == '\0')
            {
                args.push_back (arg);
                arg.clear();
            }
            else
                arg += c;
        }
        if (args.empty())
            continue;
        const auto program = juce::File (juce::String (args[0])).getFileName();
        if (program != "Xvfb" && program != "Xorg" && program != "X")
            continue;
        for (const auto& a : args)
            if (a == number)
                return pid.toStdString();
    }
    return {};
}

// Ten seconds of the pink noise, looped by the player.
juce::AudioBuffer<float> pinkNoise()
{
    const auto noise = window_cpu::pinkNoise (sampleRate);
    juce::AudioBuffer<float> buffer (2, (int) noise[0].size());
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, noise[(size_t) c].data(), buffer.getNumSamples());
    return buffer;
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

// A host's audio thread: one block every 512 samples of wall time, the signal looped (or silence).
class RealTimePlayer
{
public:
    RealTimePlayer (juce::AudioPluginInstance& pluginIn, bool pink)
        : plugin (pluginIn), signal (pink ? pinkNoise() : juce::AudioBuffer<float> (2, blockSize * 16))
    {
        if (!pink)
            signal.clear();
        plugin.prepareToPlay (sampleRate, blockSize);
        thread = std::thread ([this] { run(); });
    }

    ~RealTimePlayer()
    {
        running.store (false);
        thread.join();
        plugin.releaseResources();
    }

    // The audio thread's own CPU seconds so far.
    double cpuSeconds() const { return audioCpu.load(); }
    long long blocks() const { return processed.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> (blockSize / sampleRate);
        auto due = std::chrono::steady_clock::now();
        int position = 0;
        while (running.load())
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, signal, c, position, blockSize);
            position = (position + blockSize) % (signal.getNumSamples() - blockSize);
            plugin.processBlock (block, midi);
            processed.fetch_add (1);
            audioCpu.store (threadCpuSeconds());
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (due);
        }
    }

    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> signal;
    std::atomic<bool> running{ true };
    std::atomic<long long> processed{ 0 };
    std::atomic<double> audioCpu{ 0.0 };
    std::thread thread;
};

const char* const windowNames[] = { "open", "closed", "frame" };

struct Options
{
    double scale = 1.0;
    bool pink = true;
    // In the order of windowNames.
    enum class Window
    {
        open,
        closed,
        frame
    } window = Window::open;
    std::string bundle = QMZ_VST3_BUNDLE;
    double seconds = 10.0;
    double settle = 3.0;
};

std::optional<Options::Window> windowNamed (const std::string& name)
{
    const auto* found = std::find (std::begin (windowNames), std::end (windowNames), name);
    if (found == std::end (windowNames))
        return std::nullopt;
    return (Options::Window) (found - std::begin (windowNames));
}

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--scale")
            o.scale = std::atof (value.c_str());
        else if (key == "--signal" && (value == "pink" || value == "silence"))
            o.pink = value == "pink";
        else if (key == "--window" && windowNamed (value))
            o.window = *windowNamed (value);
        else if (key == "--bundle")
            o.bundle = value;
        else if (key == "--seconds")
            o.seconds = std::atof (value.c_str());
        else if (key == "--settle")
            o.settle = std::atof (value.c_str());
        else
            return false;
    }
    return argc % 2 == 1 && o.scale >= 0.7 && o.scale <= 2.5 && o.seconds > 0.0 && o.settle >= 0.0;
}

/** The message loop as a host runs it: waiting in the system's poll until an
    event or a timer's message arrives, never polling on a short sleep (the
    tests' pump does, which alone takes some percent of a core). A timer of
    its own wakes the loop now and then, so that it ends on time. */
class MessageLoop : private juce::Timer
{
public:
    void runFor (double seconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        startTimer (100);
        while (juce::Time::getMillisecondCounterHiRes() < end)
            juce::detail::dispatchNextMessageOnSystemQueue (false);
        stopTimer();
    }

private:
    void timerCallback() override {}
};

// Like a host, the process reports X errors and goes on (a bare virtual display has no window manager).
int reportXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (!parse (argc, argv, options))
    {
        std::fprintf (stderr,
                      "usage: %s [--scale 0.7..2.5] [--signal pink|silence] [--window open|closed|frame] "
                      "[--seconds N] [--settle N] [--bundle PATH]\n",
                      argv[0]);
        return 2;
    }
    XSetErrorHandler (reportXError);
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::String error;
    auto plugin = testing_support::loadVst3 (options.bundle, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "could not load %s: %s\n", options.bundle.c_str(), error.toRawUTF8());
        return 1;
    }
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    plugin->setBusesLayout (stereo);

    const auto xPid = xServerPid();
    RealTimePlayer player (*plugin, options.pink);

    std::unique_ptr<testing_support::HostWindow> window;
    testing_support::HostFrame frame;
    if (options.window == Options::Window::frame)
    {
        frame.setSize (1228, 718);
        frame.setTopLeftPosition (20, 20);
        frame.addToDesktop (0);
        frame.setVisible (true);
    }
    if (options.window == Options::Window::open)
    {
        window = std::make_unique<testing_support::HostWindow> (*plugin);
        if (window->editor == nullptr)
        {
            std::fprintf (stderr, "the plug-in opened no window\n");
            return 1;
        }
        testing_support::pumpMessages (300);
        // The window opens at scale 1 (a fresh settings folder); the host drags it to the scale asked for.
        const int width = juce::roundToInt (window->editor->getWidth() * options.scale);
        const int height = juce::roundToInt (window->editor->getHeight() * options.scale);
        window->resize (width, height);
    }
    MessageLoop loop;
    loop.runFor (options.settle);

    const std::string self = std::to_string (getpid());
    const auto hostStart = cpuSecondsOf (self);
    const auto xStart = xPid.empty() ? std::nullopt : cpuSecondsOf (xPid);
    const double audioStart = player.cpuSeconds();
    const auto blocksStart = player.blocks();
    const auto wallStart = std::chrono::steady_clock::now();

    loop.runFor (options.seconds);

    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    const auto hostEnd = cpuSecondsOf (self);
    const auto xEnd = xPid.empty() ? std::nullopt : cpuSecondsOf (xPid);
    const double audio = player.cpuSeconds() - audioStart;
    const double blockRate = (double) (player.blocks() - blocksStart) / wall;

    auto percent = [wall] (double seconds) { return 100.0 * seconds / wall; };
    std::printf ("scale %.1f  %-7s  window %-6s  host %5.1f %%  (audio thread %4.1f %%)  X server ", options.scale,
                 options.pink ? "pink" : "silence", windowNames[(int) options.window], percent (*hostEnd - *hostStart),
                 percent (audio));
    if (xStart && xEnd)
        std::printf ("%4.1f %%", percent (*xEnd - *xStart));
    else
        std::printf ("  n/a");
    std::printf ("  over %.1f s, %.1f blocks/s\n", wall, blockRate);
    std::fflush (stdout);

    window.reset();
    testing_support::pumpMessages (100);
    return 0;
}
