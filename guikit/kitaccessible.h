#pragma once

// What assistive technology (screen readers, through the platform's accessibility bridge) learns
// of the kit's own widgets, which Qt does not describe: the image buttons (with the busy
// indicator and the page dots) as buttons or exclusive choices with their names, states and a
// press action; the hidden build-details area as a button that opens them; a sheet as a modal
// dialog named by its title.
//
// The interfaces are found by class name and read the widgets through Qt's meta-object system
// only, so one installed factory serves every copy of the kit in the process (the shell's and a
// plug-in's). Every kit widget installs it when it is made; installing again does nothing.
namespace KitAccessible {
void install();
} // namespace KitAccessible
