#pragma once

// FluidSynth and libpulse, opened when sound starts, on the engine's thread, rather than
// with the program: with them come some forty libraries more (SDL, JACK, codecs), whose
// loading would delay the window. Only their headers are used at build time.

#include <fluidsynth.h>
#include <pulse/pulseaudio.h>
#include <sndfile.h>

#include <string>

namespace Audio {

// clang-format off
#define PIROLUNE_FLUIDSYNTH_FUNCTIONS(X)                                                        \
    X(new_fluid_settings) X(delete_fluid_settings) X(fluid_settings_setnum)                     \
    X(fluid_settings_setint) X(fluid_settings_setstr) X(fluid_set_log_function)                 \
    X(new_fluid_synth) X(delete_fluid_synth) X(fluid_synth_sfload)                              \
    X(fluid_synth_program_change) X(fluid_synth_get_program) X(fluid_synth_noteon)              \
    X(fluid_synth_noteoff) X(fluid_synth_all_sounds_off) X(fluid_synth_write_float)             \
    X(fluid_synth_get_active_voice_count) X(fluid_synth_handle_midi_event)                      \
    X(fluid_synth_set_channel_type) X(fluid_synth_bank_select)                                  \
    X(new_fluid_player) X(delete_fluid_player) X(fluid_player_add_mem) X(fluid_player_play)     \
    X(fluid_player_set_playback_callback) X(fluid_player_get_status)                            \
    X(fluid_player_get_current_tick) X(fluid_player_get_total_ticks)                            \
    X(fluid_midi_event_get_type) X(fluid_midi_event_get_velocity) X(fluid_midi_event_set_channel)

#define PIROLUNE_PULSE_FUNCTIONS(X)                                                             \
    X(pa_mainloop_new) X(pa_mainloop_free) X(pa_mainloop_get_api) X(pa_mainloop_iterate)        \
    X(pa_mainloop_wakeup) X(pa_proplist_new) X(pa_proplist_sets) X(pa_proplist_free)            \
    X(pa_context_new_with_proplist) X(pa_context_set_state_callback) X(pa_context_connect)      \
    X(pa_context_get_state) X(pa_context_errno) X(pa_context_disconnect) X(pa_context_unref)    \
    X(pa_stream_new_with_proplist) X(pa_stream_set_state_callback)                              \
    X(pa_stream_set_write_callback) X(pa_stream_connect_playback) X(pa_stream_get_state)        \
    X(pa_stream_begin_write) X(pa_stream_write) X(pa_stream_cork) X(pa_stream_flush)            \
    X(pa_stream_get_buffer_attr) X(pa_stream_set_underflow_callback)                            \
    X(pa_stream_writable_size) X(pa_stream_update_timing_info) X(pa_stream_get_timing_info)     \
    X(pa_stream_disconnect) X(pa_stream_unref) X(pa_operation_unref) X(pa_strerror)             \
    X(pa_usec_to_bytes) X(pa_frame_size) X(pa_gettimeofday) X(pa_timeval_add)

#define PIROLUNE_SNDFILE_FUNCTIONS(X)                                                           \
    X(sf_open_virtual) X(sf_close) X(sf_command) X(sf_writef_short) X(sf_writef_float)          \
    X(sf_strerror)
// clang-format on

// The functions used, each by its own name.
struct Libraries {
#define PIROLUNE_DECLARE(name) decltype(&::name) name = nullptr;
    PIROLUNE_FLUIDSYNTH_FUNCTIONS(PIROLUNE_DECLARE)
    PIROLUNE_PULSE_FUNCTIONS(PIROLUNE_DECLARE)
#undef PIROLUNE_DECLARE
};

// Opens both libraries once, from any thread; null, and why, when one cannot be had.
const Libraries *OpenLibraries(std::string &why);

// libsndfile, for writing audio files, opened only when one is written.
struct FileLibrary {
#define PIROLUNE_DECLARE(name) decltype(&::name) name = nullptr;
    PIROLUNE_SNDFILE_FUNCTIONS(PIROLUNE_DECLARE)
#undef PIROLUNE_DECLARE
};

const FileLibrary *OpenFileLibrary(std::string &why);

} // namespace Audio
