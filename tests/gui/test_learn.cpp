// Learn in the window as a person meets it: a real processor plays audio
// between the editor's ticks, as a host does while the window is open, the
// buttons are pressed with JUCE mouse events, and the plan that comes out is
// the one the processor plays.

#include "analysis/LearnCore.h"
#include "analysis/Plan.h"
#include "analysis/TickRule.h"
#include "cli/Commands.h"
#include "cli/Synth.h"
#include "editor/CorvanelEditor.h"
#include "offline/Playback.h"
#include "picture/GraphDrawing.h"
#include "tests/gui/EditorFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <vector>

using namespace guitest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 528; // three blocks make about one tick's worth of audio

/** Pink noise (Kellett's three-pole approximation), optionally through an
    RBJ peaking filter that puts a bump on it. */
class PinkNoise
{
public:
    explicit PinkNoise (double bumpHz = 0.0, double bumpDb = 0.0, double q = 1.4)
    {
        if (bumpHz <= 0.0)
            return;
        const double a = std::pow (10.0, bumpDb / 40.0);
        const double w = 2.0 * juce::MathConstants<double>::pi * bumpHz / rate;
        const double alpha = std::sin (w) / (2.0 * q);
        const double a0 = 1.0 + alpha / a;
        b0 = (1.0 + alpha * a) / a0;
        b1 = -2.0 * std::cos (w) / a0;
        b2 = (1.0 - alpha * a) / a0;
        a1 = -2.0 * std::cos (w) / a0;
        a2 = (1.0 - alpha / a) / a0;
    }

    float next()
    {
        const double white = random.nextDouble() * 2.0 - 1.0;
        p0 = 0.99765 * p0 + white * 0.0990460;
        p1 = 0.96300 * p1 + white * 0.2965164;
        p2 = 0.57000 * p2 + white * 1.0526913;
        const double x = 0.05 * (p0 + p1 + p2 + white * 0.1848);
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return (float) y;
    }

private:
    juce::Random random{ 11 };
    double p0 = 0.0, p1 = 0.0, p2 = 0.0;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;
};

class Learning : public Editor
{
protected:
    Learning() { processor.prepareToPlay (rate, blockSize); }

    /** Opens the window with the test as its clock. */
    CorvanelEditor& openStopped (float scale = 1.0f)
    {
        auto& e = open (scale);
        holdClock();
        return e;
    }

    /** About 33 ms of audio through the processor, then one tick of the window. */
    void playTick (const std::function<float()>& source)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < 3; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const float x = source();
                block.setSample (0, i, x);
                block.setSample (1, i, x);
            }
            processor.processBlock (block, midi);
        }
        editor().timerCallback();
    }

    void play (int ticks, const std::function<float()>& source)
    {
        for (int i = 0; i < ticks; ++i)
            playTick (source);
    }

    corvanel::Plan suggested() { return processor.plans().snapshot().suggested; }

    void forgetPlans() { processor.restorePlans ({}, {}); }

    static float silence() { return 0.0f; }

    /** The same moves in the same places, gains to a tenth of a decibel. At 48 and 32 kHz the window's and the
        tool's plans agree to the letter; at 22.05 kHz their gains have been seen to differ in the last hundredths
        of a decibel. */
    static void expectSamePlan (const corvanel::Plan& a, const corvanel::Plan& b)
    {
        for (size_t i = 0; i < a.eq.size(); ++i)
        {
            EXPECT_EQ (a.eq[i].on, b.eq[i].on) << i;
            EXPECT_NEAR (a.eq[i].freq, b.eq[i].freq, 0.01f) << i;
            EXPECT_NEAR (a.eq[i].gain, b.eq[i].gain, 0.1f) << i;
        }
        for (size_t k = 0; k < a.mb.size(); ++k)
        {
            EXPECT_EQ (a.mb[k].on, b.mb[k].on) << k;
            EXPECT_EQ (a.mb[k].dynamic, b.mb[k].dynamic) << k;
            EXPECT_NEAR (a.mb[k].gain, b.mb[k].gain, 0.1f) << k;
        }
        EXPECT_EQ (a.supOn, b.supOn);
        EXPECT_EQ (a.supSensitivityDb, b.supSensitivityDb);
        EXPECT_EQ (a.lowCutHz, b.lowCutHz);
        EXPECT_EQ (a.deEssOn, b.deEssOn);
        EXPECT_NEAR (a.deEssFreqHz, b.deEssFreqHz, 0.01f);
    }

    /** The offline tool's plan for the audio (mono, as a 32-bit float file, so it reads exactly what the window is
        given), learned from the start of the file at Forgiveness 3 dB. */
    std::string toolLearns (const std::vector<float>& audio, double sampleRate, const char* mode)
    {
        const auto wav = home.folder.getChildFile ("learn.wav");
        wav.deleteFile();
        {
            std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (wav);
            std::unique_ptr<juce::AudioFormatWriter> writer (
                juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 2, 32, {}, 0));
            if (writer == nullptr)
                return "no writer";
            stream.release();
            const float* channels[] = { audio.data(), audio.data() };
            if (!writer->writeFromFloatArrays (channels, 2, (int) audio.size()))
                return "not written";
        }

        const auto planFile = home.folder.getChildFile ("plan.txt");
        std::ostringstream out, err;
        const int status = qmz::cli::runTool ({ "learn", wav.getFullPathName().toStdString(), "--from", "0", "--mode",
                                                mode, "--forgiveness", "3", "-o",
                                                home.folder.getChildFile ("out.wav").getFullPathName().toStdString(),
                                                "--plan-out", planFile.getFullPathName().toStdString() },
                                              out, err);
        EXPECT_EQ (status, 0) << err.str();
        return planFile.loadFileAsString().trimEnd().toStdString();
    }

    /** The window's plan: the processor prepared at the rate, the mode's first target at Forgiveness 3 dB, Learn
        pressed as the audio starts and the window ticking in the tool's rhythm until Learn stops by itself. */
    std::string windowLearns (const std::vector<float>& audio, double sampleRate, float mode)
    {
        constexpr int toolBlock = qmz::cli::blockSize;
        setChoiceDirect ("mode", mode);
        setChoiceDirect ("target", 0.0f);
        setChoiceDirect ("tol", 1.0f);
        processor.prepareToPlay (sampleRate, toolBlock);
        auto& ed = openStopped();
        corvanel::AudioTicks ticks (sampleRate);
        ed.setTimeSource ([&ticks] { return ticks.now(); });
        clickCentre (ed.learnButton);
        EXPECT_TRUE (ed.clock.learn.isListening());

        juce::AudioBuffer<float> block (2, toolBlock);
        juce::MidiBuffer midi;
        for (std::int64_t pos = 0; pos + toolBlock <= (std::int64_t) audio.size() && ed.clock.learn.isListening();
             pos += toolBlock)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, audio.data() + pos, toolBlock);
            processor.processBlock (block, midi);
            while (ticks.nextDue (pos + toolBlock))
                ed.timerCallback();
        }
        EXPECT_FALSE (ed.clock.learn.isListening()) << "Learn stops by itself on the 300th analysed tick";
        return corvanel::planToString (applied());
    }
};

//==============================================================================
// The whole workflow: the user's own target learned from plain pink noise,
// then the same noise with a bump at 400 Hz, Learn pressed and left to run
// until it stops by itself.
TEST_F (Learning, ABumpAt400HzIsCutAndUndoTakesThePlanBackAndForth)
{
    setChoiceDirect ("avg", 0.0f);
    setChoiceDirect ("tol", 1.0f);
    auto& e = openStopped();

    PinkNoise plain, bumped (400.0, 6.0);
    play (160, [&] { return plain.next(); });
    e.learnMine();
    ASSERT_EQ (choice ("target"), 5.0f);
    EXPECT_EQ (e.statusText, corvanel::learnMineDoneMessage);

    play (60, [&] { return bumped.next(); });
    clickCentre (e.learnButton);
    ASSERT_TRUE (e.clock.learn.isListening());
    int ticks = 0;
    while (e.clock.learn.isListening() && ticks < 400)
    {
        playTick ([&] { return bumped.next(); });
        ++ticks;
        if (e.clock.learn.isListening())
        {
            ASSERT_TRUE (corvanel::isEmptyPlan (applied())) << "Learn changes nothing while it listens";
        }
    }
    EXPECT_EQ (ticks, 300) << "Learn stops by itself on the 300th analysed tick";
    EXPECT_EQ (e.learnButton.getButtonText(), "Learn");
    show ("learned");

    const auto plan = applied();
    ASSERT_TRUE (corvanel::plansEqual (plan, suggested())) << "a plan that does something is applied at once";
    // The plan's drawn response: a cut around the bump, little elsewhere (the EQ or the broad multiband band
    // may take it).
    EXPECT_LT (graph::planCurveDb (plan, 1.0, 400.0f, rate), -1.5) << corvanel::planToString (plan);
    for (const float hz : { 60.0f, 2500.0f, 10000.0f })
        EXPECT_GT (graph::planCurveDb (plan, 1.0, hz, rate), -1.0) << hz << " Hz";
    EXPECT_EQ (e.statusText, juce::String::fromUTF8 (corvanel::learnMessage (plan, 3.0f, 300).c_str()));
    EXPECT_TRUE (e.statusText.startsWith ("Learned from 10 s and applied: ")) << e.statusText;
    EXPECT_EQ (processor.parameters.state.getProperty ("planApplied").toString().toStdString(),
               corvanel::planToString (plan));

    e.timerCallback(); // the next tick enables Undo
    clickCentre (e.undoButton);
    EXPECT_TRUE (corvanel::isEmptyPlan (applied())) << "Undo takes it back";
    clickCentre (e.undoButton);
    EXPECT_TRUE (corvanel::plansEqual (applied(), plan)) << "Undo again puts it back";
}

// The window and the offline tool plan alike. The window's ticks are driven
// by audio time at the tool's block size, the rhythm in which the tool plays
// a file, so both analysers measure the very same frames; the tool reads the
// same samples from a float file, and both plans are compared as the text
// the tool writes and the project keeps.
TEST_F (Learning, TheWindowAndTheOfflineToolLearnTheSamePlan)
{
    PinkNoise bumped (400.0, 6.0);
    std::vector<float> audio ((size_t) (11.0 * rate));
    for (auto& x : audio)
        x = bumped.next();

    const auto toolPlan = toolLearns (audio, rate, "music");
    const auto windowPlan = windowLearns (audio, rate, 0.0f);
    EXPECT_FALSE (corvanel::isEmptyPlan (applied()));
    EXPECT_LT (graph::planCurveDb (applied(), 1.0, 400.0f, rate), -1.5) << windowPlan;
    EXPECT_EQ (windowPlan, toolPlan);
    EXPECT_EQ (processor.parameters.state.getProperty ("planApplied").toString().toStdString(), toolPlan);
}

// A host session at 32 or 22.05 kHz: the window plans from the bands the rate holds, as the tool does with a file
// at that rate, and places no EQ move above the layers' design limit. The material is a voice-like tilt with a
// bright, hissy top that reaches the rate's Nyquist frequency, so the broad top band is cut and whatever lies above
// the rate would read as a deep hole to fill.
TEST_F (Learning, AtLowHostRatesTheWindowPlansLikeTheToolAndNothingAboveTheLimit)
{
    for (const double lowRate : { 32000.0, 22050.0 })
    {
        SCOPED_TRACE (lowRate);
        const auto level = [] (double f)
        { return qmz::cli::bellDb (f, 500.0, 5.0, 0.7) + qmz::cli::shelfDb (f, 5000.0, 9.0); };
        const auto audio = qmz::cli::shapedNoise ((int) (11.0 * lowRate), lowRate, 21, level, 0.1);

        const auto toolPlan = toolLearns (audio, lowRate, "speech");
        const auto windowPlan = windowLearns (audio, lowRate, 1.0f);
        const auto plan = applied();
        expectSamePlan (plan, corvanel::planFromString (toolPlan));

        EXPECT_FALSE (corvanel::isEmptyPlan (plan));
        const int held = corvanel::measurableBands (lowRate);
        for (const auto& band : plan.eq)
            if (band.on)
            {
                EXPECT_LE (band.freq, corvanel::designLimitRatio * lowRate) << windowPlan;
                EXPECT_LE (band.freq, corvanel::centres()[(size_t) held - 1]) << windowPlan;
            }
        EXPECT_NE (editor().clock.picture.measurable, corvanel::numSpectrumBands);
        for (const auto& problem : editor().clock.picture.shownProblems)
            EXPECT_LE (problem.freq, corvanel::centres()[(size_t) held - 1]);
        forgetPlans();
    }
}

// A target shaped by mouse is what the next Learn plans against: the 1 kHz
// point of a flat "Mine" dragged up 6 dB, then plain pink noise learned. The
// plan is the one the Learn core makes with the shaped curve given directly,
// and it lifts the shaped band, which a plan against the flat curve does not.
TEST_F (Learning, ALearnAfterShapingPlansAgainstTheShapedCurve)
{
    const corvanel::Curve flat{ "", { { 20.0f, 0.0f }, { 20000.0f, 0.0f } } };
    setChoiceDirect ("mode", 0.0f);
    setChoiceDirect ("tol", 1.0f);
    processor.setReference (flat);
    setChoiceDirect ("target", 5.0f);
    auto& e = openStopped (2.0f);

    clickCentre (e.editButton);
    ASSERT_TRUE (e.shaping.editMode);
    const auto plot = e.shapingPlot();
    const float x = plot.xOf (CorvanelEditor::handleHz[5]);
    window->press (window->at (e, x, plot.yOf (0.0f)));
    window->drag (window->at (e, x, plot.yOf (6.0f)));
    window->release (window->at (e, x, plot.yOf (6.0f)));
    ASSERT_NEAR (e.shaping.db[graph::handleBand (5)], 6.0f, 0.05f);
    clickCentre (e.editButton); // the view closes; the shaped curve stays "Mine"
    ASSERT_EQ (choice ("target"), 5.0f);

    PinkNoise plain;
    play (60, [&] { return plain.next(); });
    clickCentre (e.learnButton);
    play (120, [&] { return plain.next(); });
    clickCentre (e.learnButton);
    ASSERT_FALSE (e.clock.learn.isListening());
    const auto plan = applied();

    // The curve as the user left it, taken here from the shaped bands: every other band, 20 Hz upward.
    corvanel::Curve shaped;
    for (size_t j = 0; j < e.shaping.db.size(); j += 2)
        shaped.points.push_back ({ 20.0f * std::exp2 ((float) j / 12.0f), e.shaping.db[j] });
    const auto plannedWith = [&] (const corvanel::Curve& target)
    {
        return corvanel::makeLearnPlan (corvanel::gatherLearnInput (e.clock.beforeSpectrum, target,
                                                                    corvanel::Mode::Music, 3.0f,
                                                                    e.clock.learn.frames()))
            .plan;
    };
    EXPECT_EQ (corvanel::planToString (plan), corvanel::planToString (plannedWith (shaped)));
    EXPECT_GT (graph::planCurveDb (plan, 1.0, 1000.0f, rate), 2.0) << corvanel::planToString (plan);
    EXPECT_LT (graph::planCurveDb (plannedWith (flat), 1.0, 1000.0f, rate), 1.0) << "pink noise fits a flat target";
}

// Ways a Learn ends without a plan, or goes on when Done comes too early.
TEST_F (Learning, SilenceTooLittleMusicResetAndAModeChangeMakeNoPlan)
{
    enum class End
    {
        done,
        reset,
        mode
    };
    struct Case
    {
        const char* name;
        bool music;
        int ticks;
        End end;
        bool listensOn;
    };
    const Case cases[] = {
        { "silence only", false, 120, End::done, false }, // nothing heard: Done is the way out
        { "two seconds of music", true, 60, End::done, true }, { "89 ticks", true, 89, End::done, true },
        { "Reset halfway", true, 150, End::reset, false },     { "mode change halfway", true, 150, End::mode, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        forgetPlans();
        setChoiceDirect ("mode", 0.0f);
        auto& e = openStopped();
        PinkNoise bumped (400.0, 6.0);
        const std::function<float()> source =
            c.music ? std::function<float()> ([&] { return bumped.next(); }) : std::function<float()> (silence);

        clickCentre (e.learnButton);
        play (c.ticks, source);
        EXPECT_EQ (e.clock.learn.frames(), c.music ? c.ticks : 0) << "silence holds the count";
        if (!c.music)
        {
            juce::Thread::sleep (450); // the hold shows after 0.4 s without sound
            playTick (source);
            EXPECT_EQ (e.statusText, "Waiting for music. Learning holds until it plays again.");
        }

        switch (c.end)
        {
            case End::done:
                clickCentre (e.learnButton);
                break;
            case End::reset:
                clickCentre (e.resetButton);
                break;
            case End::mode:
                pick (e.modeSwitch, 1);
                break;
        }
        EXPECT_EQ (e.clock.learn.isListening(), c.listensOn);
        if (c.listensOn)
        {
            EXPECT_EQ (e.statusText, corvanel::learnTooShortMessage);
            EXPECT_EQ (e.learnButton.getButtonText(), "Done");
        }
        else
        {
            EXPECT_EQ (e.learnButton.getButtonText(), "Learn");
            if (c.end == End::done)
            {
                EXPECT_EQ (e.statusText, CorvanelEditor::learnNothingHeardMessage);
            }
        }

        // Whatever plays next makes no plan, and a Learn that goes on keeps counting.
        PinkNoise more (400.0, 6.0);
        play (20, [&] { return more.next(); });
        if (c.listensOn)
        {
            EXPECT_EQ (e.clock.learn.frames(), (c.music ? c.ticks : 0) + 20);
        }
        EXPECT_TRUE (corvanel::isEmptyPlan (suggested()));
        EXPECT_TRUE (corvanel::isEmptyPlan (applied()));
    }
}

// Done after exactly three seconds of music makes the plan.
TEST_F (Learning, DoneAfterNinetyTicksMakesThePlan)
{
    setChoiceDirect ("tol", 1.0f);
    auto& e = openStopped (2.0f);
    PinkNoise bumped (400.0, 6.0);
    clickCentre (e.learnButton);
    play (90, [&] { return bumped.next(); });
    clickCentre (e.learnButton);
    EXPECT_FALSE (e.clock.learn.isListening());
    const auto plan = suggested();
    ASSERT_FALSE (corvanel::isEmptyPlan (plan));
    EXPECT_TRUE (corvanel::plansEqual (applied(), plan));
    EXPECT_TRUE (e.statusText.startsWith ("Learned from 3 s and applied: ")) << e.statusText;
}

// Without sound, or with too short a history, the mix cannot become the target.
TEST_F (Learning, LearningTheMixAsMineNeedsSound)
{
    auto& e = openStopped();
    setChoiceDirect ("target", 2.0f);
    e.learnMine();
    EXPECT_EQ (e.statusText, corvanel::learnMineNoSignalMessage);
    EXPECT_EQ (choice ("target"), 2.0f);

    PinkNoise plain;
    play (20, [&] { return plain.next(); });
    e.learnMine();
    EXPECT_EQ (e.statusText, corvanel::learnMineNoSignalMessage) << "fewer than 30 frames";

    play (15, [&] { return plain.next(); });
    e.learnMine();
    EXPECT_EQ (e.statusText, corvanel::learnMineDoneMessage);
    EXPECT_EQ (choice ("target"), 5.0f);
    const auto curve = processor.currentCurve (5);
    EXPECT_EQ (curve.name, "Mine");
    ASSERT_EQ (curve.points.size(), 60u);
    EXPECT_NEAR (curve.points.back().first, 18245.0f, 5.0f);
}
} // namespace

// Every action is answered on the message line, ahead of whatever stands
// there (the listening line, the prompt, the applied plan's summary), for a
// few seconds; a hold while listening shows at once. What is checked is the
// line the window draws, at both scales.
TEST_F (Learning, EveryActionIsAnsweredOnTheMessageLine)
{
    setChoiceDirect ("avg", 0.0f);
    setChoiceDirect ("tol", 1.0f);
    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        processor.clearPlan();
        auto& e = openStopped (scale);
        double shift = 0.0; // the test moves the window's clock on by hand
        e.setTimeSource ([&shift] { return juce::Time::getMillisecondCounterHiRes() / 1000.0 + shift; });
        const auto palette = family::FamilyPalette::light();
        const auto drawn = [&] { return graph::messageLine (e.graphRecord(), palette); };

        // Learn with nothing playing: the hold shows at once, in the listening colour.
        clickCentre (e.learnButton);
        ASSERT_TRUE (e.clock.learn.isListening());
        // (The window's first tick may still find audio a previous window left in the processor.)
        for (int quiet = 0; quiet < 5 && !e.graphRecord().held; ++quiet)
        {
            shift += 0.5;
            e.timerCallback();
        }
        EXPECT_EQ (drawn().text, "Waiting for music. Learning holds until it plays again.");
        EXPECT_EQ (drawn().colour, palette.accent);

        // Done too early.
        PinkNoise noise (400.0, 6.0);
        play (30, [&] { return noise.next(); });
        EXPECT_EQ (drawn().text, "Listening...  press Done when you have heard enough.");
        clickCentre (e.learnButton);
        ASSERT_TRUE (e.clock.learn.isListening());
        EXPECT_EQ (drawn().text, corvanel::learnTooShortMessage);

        // Learn runs out by itself: the answer, not yet the plan's summary.
        for (int ticks = 0; e.clock.learn.isListening() && ticks < 400; ++ticks)
            playTick ([&] { return noise.next(); });
        ASSERT_FALSE (e.clock.learn.isListening());
        ASSERT_FALSE (corvanel::isEmptyPlan (applied()));
        EXPECT_TRUE (drawn().text.startsWith ("Learned from 10 s and applied: ")) << drawn().text;
        show ("learned");

        // Undo twice puts the plan back; still each press is answered.
        e.timerCallback();
        clickCentre (e.undoButton);
        e.timerCallback();
        clickCentre (e.undoButton);
        ASSERT_FALSE (corvanel::isEmptyPlan (applied()));
        EXPECT_EQ (drawn().text, "Undone.");

        e.learnMine();
        EXPECT_EQ (drawn().text, corvanel::learnMineDoneMessage);
        clickCentre (e.editButton);
        EXPECT_EQ (drawn().text, "Drag a point to reshape the target. Save keeps it under a name.");
        clickCentre (e.editButton);

        // A few seconds on, the standing text returns: the applied plan's summary.
        shift += 5.0;
        playTick ([&] { return noise.next(); });
        EXPECT_EQ (drawn().text, juce::String::fromUTF8 (corvanel::planSummaryLine (applied()).c_str()));
    }
}
