#include "Synth.h"

#include "Libraries.h"

#include <algorithm>

namespace Audio {

namespace {

// The keys sound on MIDI channel 1, as in the file. Playback goes to a channel of its own,
// so that a key and the melody striking the same note never end each other's sound.
constexpr int KeyChannel = 0;
constexpr int PlaybackChannel = 1;
constexpr int DrumChannel = 9;
constexpr int Velocity = 127;
// Events take effect between blocks of this many frames, FluidSynth's own block size.
constexpr int Block = 64;

} // namespace

std::unique_ptr<Synth> Synth::Load(const std::string &soundFont, std::string &why, int sampleRate)
{
    const Libraries *lib = OpenLibraries(why);
    if (!lib)
        return nullptr;
    // FluidSynth would print its own errors; the caller says once why there is no sound.
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        lib->fluid_set_log_function(level, nullptr, nullptr);

    std::unique_ptr<Synth> synth(new Synth(*lib));
    synth->m_settings = lib->new_fluid_settings();
    if (!synth->m_settings) {
        why = "the synthesizer cannot start";
        return nullptr;
    }
    lib->fluid_settings_setnum(synth->m_settings, "synth.sample-rate", sampleRate);
    // Samples are read when a program first needs them: a large font then costs memory
    // only for the instruments that are played.
    lib->fluid_settings_setint(synth->m_settings, "synth.dynamic-sample-loading", 1);
    // The player keeps time by the frames rendered, so that it plays the same offline;
    // and it must not reset the synthesizer, which would silence the keys' notes.
    lib->fluid_settings_setstr(synth->m_settings, "player.timing-source", "sample");
    lib->fluid_settings_setint(synth->m_settings, "player.reset-synth", 0);

    synth->m_synth = lib->new_fluid_synth(synth->m_settings);
    if (!synth->m_synth) {
        why = "the synthesizer cannot start";
        return nullptr;
    }
    // Nothing here plays drums, yet MIDI's channel 10 would have the font's drum kit read
    // when the font loads (11 MB of FluidR3's samples); as a melodic channel of bank 0 it
    // shares the piano the keys start with.
    lib->fluid_synth_set_channel_type(synth->m_synth, DrumChannel, CHANNEL_TYPE_MELODIC);
    lib->fluid_synth_bank_select(synth->m_synth, DrumChannel, 0);
    if (lib->fluid_synth_sfload(synth->m_synth, soundFont.c_str(), 1) == FLUID_FAILED) {
        why = "no General MIDI SoundFont at " + soundFont;
        return nullptr;
    }
    return synth;
}

Synth::~Synth()
{
    if (m_player)
        m_lib->delete_fluid_player(m_player);
    if (m_synth)
        m_lib->delete_fluid_synth(m_synth);
    if (m_settings)
        m_lib->delete_fluid_settings(m_settings);
}

void Synth::playNote(std::uint8_t note, std::int16_t program, std::uint8_t lengthTicks)
{
    if (program != m_keyProgram) {
        m_lib->fluid_synth_program_change(m_synth, KeyChannel, program);
        m_keyProgram = program;
    }
    // FluidSynth itself releases the note still sounding; only the latest release counts.
    m_lib->fluid_synth_noteon(m_synth, KeyChannel, note, Velocity);
    m_releaseAt[note] = m_clock + FramesOf(lengthTicks);
}

void Synth::play(const std::vector<std::uint8_t> &midiFile)
{
    stop();
    m_player = m_lib->new_fluid_player(m_synth);
    if (!m_player)
        return;
    m_lib->fluid_player_set_playback_callback(m_player, &Synth::onPlayerEvent, this);
    m_playbackNotes = 0;
    m_playbackTicks = 0;
    m_playbackStart = m_clock;
    if (m_lib->fluid_player_add_mem(m_player, midiFile.data(), midiFile.size()) != FLUID_OK ||
        m_lib->fluid_player_play(m_player) != FLUID_OK) {
        m_lib->delete_fluid_player(m_player);
        m_player = nullptr;
        if (onPlaybackEnd)
            onPlaybackEnd();
    }
}

void Synth::stop()
{
    if (!m_player)
        return;
    m_lib->delete_fluid_player(m_player);
    m_player = nullptr;
    m_lib->fluid_synth_all_sounds_off(m_synth, PlaybackChannel);
}

int Synth::onPlayerEvent(void *self, fluid_midi_event_t *event)
{
    auto *synth = static_cast<Synth *>(self);
    synth->m_lib->fluid_midi_event_set_channel(event, PlaybackChannel);
    const int type = synth->m_lib->fluid_midi_event_get_type(event);
    if (type == 0x90 && synth->m_lib->fluid_midi_event_get_velocity(event) > 0 &&
        synth->onPlaybackNote)
        synth->onPlaybackNote(synth->m_playbackNotes++);
    return synth->m_lib->fluid_synth_handle_midi_event(synth->m_synth, event);
}

void Synth::render(float *interleaved, int frames)
{
    for (int done = 0; done < frames;) {
        releaseDueNotes();
        // Blocks end on multiples of Block, so that timing does not depend on how the
        // output happens to cut the stream.
        const int block = std::min<std::int64_t>(frames - done, Block - m_clock % Block);
        float *at = interleaved + done * Channels;
        m_lib->fluid_synth_write_float(m_synth, block, at, 0, Channels, at, 1, Channels);
        m_clock += block;
        done += block;
        endPlaybackIfDone();
    }
}

void Synth::renderFile(float *interleaved, int frames)
{
    // Events still take effect at FluidSynth's own block boundaries; only the calls are
    // fewer, each of which costs FluidSynth a lock and a clock reading.
    if (frames % Block != 0 || m_clock % Block != 0 ||
        std::any_of(m_releaseAt.begin(), m_releaseAt.end(), [](auto at) { return at >= 0; })) {
        render(interleaved, frames);
        return;
    }
    m_lib->fluid_synth_write_float(m_synth, frames, interleaved, 0, Channels, interleaved, 1,
                                   Channels);
    m_clock += frames;
    endPlaybackIfDone();
}

void Synth::releaseDueNotes()
{
    for (std::size_t note = 0; note < m_releaseAt.size(); ++note) {
        if (m_releaseAt[note] >= 0 && m_releaseAt[note] <= m_clock) {
            m_lib->fluid_synth_noteoff(m_synth, KeyChannel, static_cast<int>(note));
            m_releaseAt[note] = -1;
        }
    }
}

void Synth::endPlaybackIfDone()
{
    // The player of FluidSynth 2.3 may stay "playing" past the end of the track, so the
    // end is also told by its clock. It loads the file on its first tick, at the start of
    // FluidSynth's next block of its own, which more than a block after play() has passed.
    if (!m_player || m_clock - m_playbackStart <= Block)
        return;
    // The total walks every event of the file: asked once, not at every block, or a long
    // melody would cost time in the square of its length.
    if (m_playbackTicks <= 0)
        m_playbackTicks = m_lib->fluid_player_get_total_ticks(m_player);
    if (m_lib->fluid_player_get_status(m_player) != FLUID_PLAYER_DONE &&
        m_lib->fluid_player_get_current_tick(m_player) < m_playbackTicks)
        return;
    m_lib->delete_fluid_player(m_player);
    m_player = nullptr;
    if (onPlaybackEnd)
        onPlaybackEnd();
}

bool Synth::silent() const
{
    return !m_player && m_lib->fluid_synth_get_active_voice_count(m_synth) == 0 &&
           std::all_of(m_releaseAt.begin(), m_releaseAt.end(), [](auto at) { return at < 0; });
}

void Synth::hush()
{
    stop();
    m_lib->fluid_synth_all_sounds_off(m_synth, -1);
    std::fill(m_releaseAt.begin(), m_releaseAt.end(), -1);
}

int Synth::keyProgram() const
{
    int soundFont = 0, bank = 0, program = -1;
    m_lib->fluid_synth_get_program(m_synth, KeyChannel, &soundFont, &bank, &program);
    return program;
}

} // namespace Audio
