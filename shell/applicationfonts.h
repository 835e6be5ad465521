#pragma once

// The window's Open Sans faces (built into the program as resources), added to the process's
// font database once. The first addition also reads the system's fonts, the longest step of
// a window's first layout, so the program starts it on a thread of its own as soon as the
// application exists and the window waits for it just before its first widgets.
class ApplicationFonts
{
public:
    // Adds the faces, or waits while another thread adds them; returns once they are there.
    static void add();
};
