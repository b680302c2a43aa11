#pragma once

// Start-up: from the entry point to the event loop and out again.

#include <QString>

namespace korvane {

// Settles the working directory, makes the application object, names it,
// sets its icon, switches to the dark theme, builds and shows the main
// window with the configuration path from the command line, schedules the
// application-menu step and runs the event loop. Returns the loop's result.
// Errors of construction propagate to the caller.
int run(int argc, char **argv);

// macOS drops the Services entry from its application menu here; elsewhere
// there is no such menu and the step does nothing. Never fails.
void _disable_macos_services_menu();

// The icon file the application uses, looked up from the executable's
// directory: "Korvane/resources" there when that folder exists, else
// "resources"; empty when that folder holds no regular file "Korvane.png".
QString window_icon_path(const QString &exe_dir);

} // namespace korvane
