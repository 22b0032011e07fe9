// The support tests' stand-in for the engine's _quit.
#pragma once

// Called by _quit with the exit status before the process ends; lets a
// test observe or stall the exit path. Null by default.
extern void (*quit_stub_hook)(int status);
