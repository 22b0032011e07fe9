// The support tests' stand-in for the engine's exit hook.
#pragma once

// Called by the stand-in with the exit status before the process ends; lets a
// test observe or stall the exit path. Null by default.
extern void (*quit_stub_hook)(int status);
