#pragma once

// The window's Open Sans faces (built into the program as resources), added to the process's
// font database once, which then lists the system's fonts: the longest steps of a window's first
// layout, so the program starts them on a thread of its own as soon as the application exists
// and the window waits for them just before its first widgets.
class ApplicationFonts
{
public:
    // Adds the faces and fills the font database, or waits while another thread does; returns
    // once both are done.
    static void add();
};
