#pragma once

// The desktop window: starts the backend beside this program, shows a loading screen until it
// answers, then its pages in a web view; an error screen with the start-up log and a restart
// button when it fails.
namespace zentavo::desktop {

// Runs the window until it is closed (or the process is asked to end); the exit status.
int run_window(int argc, char** argv);

}  // namespace zentavo::desktop
