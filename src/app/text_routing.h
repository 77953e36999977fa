#pragma once
// Keys and text for the game's on-screen keyboard and text fields: while either takes input,
// key-down and text events go to the game-classes runtime instead of the input mapper. Key-ups
// always reach the input mapper, so that a key held when a text field opens is released.

#include <SDL_events.h>

class VarnholtRuntime;

// Hands a key-down or text event to the runtime while text input is active; true when the event
// is taken (it then goes nowhere else). F10 and F11 always stay with the shell's window modes.
bool RouteTextEvent(VarnholtRuntime& classes, const SDL_Event& e);
