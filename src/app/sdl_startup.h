#pragma once
// SDL for the run: video and game controllers on an X11 display, then audio on its own, so that
// a machine without sound still runs the game, silent.

// Video and game controllers; false, after one line on standard error, when SDL cannot start
// (without a display the line says how the game and the demo can be run).
bool StartSdlVideo();

// Audio, with ALSA's own error lines kept off standard error. When no driver works, or the one
// that SDL_AUDIODRIVER names is unknown, one line says so and SDL's silent driver stands in.
void StartSdlAudio();
