#include "CliTestSupport.h"
#include "ExportCheck.h"
#include "analysis/Plan.h"
#include "offline/Export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

// The PipeWire export run by PipeWire itself: a private daemon (with WirePlumber and a D-Bus session of its own)
// loads the exported drop-in from its conf.d folder as a user's would, noise is played into the virtual sink with
// pw-play and recorded from the virtual source with pw-record, and the recording's transfer function is held against
// the chain's own render of the static correction. Skipped where PipeWire is not installed, unless
// QMZ_REQUIRE_PIPEWIRE is set (scripts/validate.sh sets it).
namespace
{
using namespace exportcheck;
namespace fs = std::filesystem;

bool installed (const char* program)
{
    return std::system ((std::string ("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class PipeWireExport : public clitest::CliTest
{
};

TEST_F (PipeWireExport, TheRealDaemonRunsTheExportedCorrection)
{
    for (const char* program : { "pipewire", "wireplumber", "pw-play", "pw-record", "dbus-run-session" })
        if (!installed (program))
        {
            if (std::getenv ("QMZ_REQUIRE_PIPEWIRE") != nullptr)
                FAIL() << program << " is not installed (Debian: pipewire pipewire-bin wireplumber dbus).";
            GTEST_SKIP() << program << " is not installed";
        }

    constexpr double rate = 48000.0;
    corvanel::Plan plan;
    plan.eq[0] = { true, 180.0f, -5.0f, 1.5f };
    plan.eq[1] = { true, 3000.0f, 4.0f, 2.5f };
    plan.lowCutHz = 70.0f;
    plan.mb[2] = { true, -2.5f, false, -24.0f, 2.0f };
    // A dynamic band whose threshold the test noise stays under: the export carries it at rest, as it sounds here.
    plan.mb[5] = { true, 3.0f, true, -6.0f, 3.0f };
    plan.supOn = true;
    plan = corvanel::planFromString (corvanel::planToString (plan));
    std::ofstream (dir / "voice.plan") << corvanel::planToString (plan) << "\n";

    const auto conf = dir / "home" / "config" / "pipewire" / "pipewire.conf.d" / "qm-zuvavu.conf";
    fs::create_directories (conf.parent_path());
    const auto r = clitest::runInProcess (
        { "export", (dir / "voice.plan").string(), "--format", "pipewire", "--strength", "80", "-o", conf.string() });
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_NE (r.out.find ("Note: The suppressor"), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("Note: The 7-20 kHz band's compression"), std::string::npos) << r.out;
    ASSERT_TRUE (fs::is_regular_file (conf.parent_path() / "qm-zuvavu-ir.wav"));

    // Noise in both channels, a quarter second of silence before and one second after for the response's tail.
    auto noise = whiteNoise (1 << 17, 5, 0.2);
    noise.insert (noise.begin(), 12000, 0.0);
    noise.resize (noise.size() + 48000, 0.0);
    const std::vector<float> channel (noise.begin(), noise.end());
    clitest::writeAudio (dir / "noise.wav", { channel, channel }, rate, 32);

    const auto runtime = dir / "runtime";
    fs::create_directories (runtime);
    fs::permissions (runtime, fs::perms::owner_all);
    {
        std::ofstream script (dir / "run.sh");
        script << "set -u\n"
                  "cd "
               << clitest::shellQuote (dir.string())
               << "\n"
                  "export XDG_RUNTIME_DIR="
               << clitest::shellQuote (runtime.string())
               << "\n"
                  "pipewire >pipewire.log 2>&1 & daemon=$!\n"
                  "for i in $(seq 50); do [ -S \"$XDG_RUNTIME_DIR/pipewire-0\" ] && break; sleep 0.1; done\n"
                  "wireplumber >wireplumber.log 2>&1 & session=$!\n"
                  "for i in $(seq 50); do pw-cli ls Node 2>/dev/null | grep -q qm_zuvavu.correction && break; "
                  "sleep 0.1; done\n"
                  "sleep 1\n"
                  "pw-record --target qm_zuvavu.correction --rate 48000 --channels 2 --format f32 out.wav "
                  ">record.log 2>&1 & recorder=$!\n"
                  "sleep 1\n"
                  "pw-play --target qm_zuvavu.input noise.wav >play.log 2>&1; played=$?\n"
                  "sleep 1\n"
                  "kill -INT $recorder; wait $recorder\n"
                  "kill $session $daemon; wait $session $daemon\n"
                  "exit $played\n";
    }
    const auto command = "timeout 120 dbus-run-session -- bash " + clitest::shellQuote ((dir / "run.sh").string()) +
                         " >" + clitest::shellQuote ((dir / "session.log").string()) + " 2>&1";
    const int status = std::system (command.c_str());
    const auto logs = [&]
    {
        std::string text;
        for (const char* log : { "session.log", "pipewire.log", "wireplumber.log", "record.log", "play.log" })
            text += std::string ("---- ") + log + "\n" + clitest::readText (dir / log);
        return text;
    };
    ASSERT_EQ (status, 0) << logs();
    const auto recorded = clitest::readAudio (dir / "out.wav");
    ASSERT_EQ (recorded.channels.size(), 2u) << logs();
    const std::vector<double> y (recorded.channels[0].begin(), recorded.channels[0].end());
    ASSERT_GT (y.size(), noise.size()) << logs();

    // Where the played noise starts in the recording: the peak of the cross-correlation, taken a little early so
    // that the whole response lies inside the window (an early start only delays it, which the powers ignore).
    const size_t n = powerOfTwoAtLeast (y.size() + noise.size());
    auto X = transform (noise, n), Y = transform (y, n);
    for (size_t k = 0; k < n; ++k)
        Y[k] *= std::conj (X[k]);
    qmz::offline::fft (Y, true);
    size_t lag = 0;
    for (size_t i = 0; i < y.size(); ++i)
        if (Y[i].real() > Y[lag].real())
            lag = i;
    const size_t start = lag > 256 ? lag - 256 : 0;
    ASSERT_LE (start + noise.size(), y.size()) << "the recording stops before the noise ends";
    const std::vector<double> aligned (y.begin() + (long) start, y.begin() + (long) (start + noise.size()));

    const auto ir = qmz::offline::designImpulseResponse (plan, { 80.0f, rate, false });
    const auto c = compare (noise, aligned, qmz::offline::renderStatic (plan, 80.0f, rate, 65536), ir.preampDb, rate);
    EXPECT_LT (c.worstDb, 0.2) << "at " << c.atHz << " Hz";
    RecordProperty ("worst_db", std::to_string (c.worstDb));
    std::cout << "PipeWire against the chain's static render, 30 Hz to 16 kHz: worst " << c.worstDb << " dB at "
              << c.atHz << " Hz\n";
}
} // namespace
