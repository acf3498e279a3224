// Linked into the sanitized builds of the programs that show windows. The GL
// driver and other plugins that GTK, GIO and WebKit load are closed again
// while the program exits, before the leak check runs; a leak of theirs then
// shows as "<unknown module>", which no suppression can name. Keeping every
// module loaded lets the check name the library, so tests/lsan.supp can
// suppress the system's own one-time allocations and ours still fail the run.
#include <dlfcn.h>

extern "C" int dlclose(void*) noexcept { return 0; }
