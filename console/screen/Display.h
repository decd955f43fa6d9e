#pragma once
// What the game's screen is shown on, as the terminal layer finds it and the screen uses it.

#include "console/screen/Charset.h"

struct WindowSize {
    int columns = 80;
    int rows = 25;
};

struct Display {
    // Typed and shown on a terminal, which echoes the entries itself.
    bool terminal = false;
    // The terminal takes ANSI colours and cursor moves (a dumb one does not).
    bool colours = false;
    Charset charset = Charset::utf8;
};
