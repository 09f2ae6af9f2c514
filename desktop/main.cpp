// Entry point of the desktop window `zentavo`.
#include "window.h"

int main(int argc, char** argv) { return zentavo::desktop::run_window(argc, argv); }
