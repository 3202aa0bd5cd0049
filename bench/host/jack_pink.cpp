// A track playing into a real host: a JACK client that plays the measuring
// hosts' pink noise into two ports in real time until it is interrupted.
// scripts/window-cpu.sh plays it into the plug-in inside jalv.
//
//   qmz_jack_pink LEFT_PORT RIGHT_PORT
#include "bench/host/PinkNoise.h"

#include <jack/jack.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace
{
// Set from a signal handler, so it has the one integer type the language lets a handler write.
volatile std::sig_atomic_t stop = 0;

struct Player
{
    std::array<std::vector<float>, 2> noise;
    std::array<jack_port_t*, 2> ports{};
    // Index of the next sample to play, always below the noise length and shared by both channels.
    size_t position = 0;
};

// Runs on JACK's real-time thread, so it only copies from noise made beforehand and neither
// allocates nor locks.
int process (jack_nframes_t frames, void* arg)
{
    auto& player = *static_cast<Player*> (arg);
    const size_t length = player.noise[0].size();
    for (size_t c = 0; c < 2; ++c)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (player.ports[c], frames));
        // The modulo loops the noise inside a block: with 480000 samples, position 479900 and 256
        // frames, i = 100 reads sample 0 and the next block starts at 156.
        for (jack_nframes_t i = 0; i < frames; ++i)
            out[i] = player.noise[c][(player.position + i) % length];
    }
    // Moved on only after both channels are written, which keeps left and right in step.
    player.position = (player.position + frames) % length;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s LEFT_PORT RIGHT_PORT\n", argv[0]);
        return 2;
    }
    jack_client_t* client = jack_client_open ("qmz_pink", JackNoStartServer, nullptr);
    if (client == nullptr)
    {
        std::fprintf (stderr, "qmz_jack_pink: no JACK server to play into\n");
        return 1;
    }
    Player player;
    // Filled before activation, because process takes a remainder by its length.
    player.noise = window_cpu::pinkNoise ((double) jack_get_sample_rate (client));
    player.ports = { jack_port_register (client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0),
                     jack_port_register (client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0) };
    if (player.ports[0] == nullptr || player.ports[1] == nullptr ||
        jack_set_process_callback (client, process, &player) != 0 || jack_activate (client) != 0)
    {
        std::fprintf (stderr, "qmz_jack_pink: could not start playing\n");
        jack_client_close (client);
        return 1;
    }
    // JACK connects only ports of an active client, so this follows jack_activate.
    if (jack_connect (client, jack_port_name (player.ports[0]), argv[1]) != 0 ||
        jack_connect (client, jack_port_name (player.ports[1]), argv[2]) != 0)
    {
        std::fprintf (stderr, "qmz_jack_pink: could not connect to %s and %s\n", argv[1], argv[2]);
        jack_client_close (client);
        return 1;
    }
    std::signal (SIGINT, [] (int) { stop = 1; });
    std::signal (SIGTERM, [] (int) { stop = 1; });
    while (stop == 0)
        pause();
    // Ends the callbacks before player, which they point into, is destroyed.
    jack_client_close (client);
    return 0;
}
