// The updater's GUI entry: the whole run happens in RestrictDllSearchThenRun.
#include <windows.h>

#include "update/update_run.h"
#include "win32/platform_win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The toolchain's start-up cuts the program's name differently for some bytes, so the
    // run derives its argument string from the whole command line itself. The DLL search is
    // restricted first, before any box can be shown.
    return RestrictDllSearchThenRun(Win32Platform());
}

// The start-up's fix-ups of data that the linker imported from a DLL without the import being
// declared ("pseudo-relocations"): the exe is linked with --disable-auto-import, so it has
// none, and the runtime's own fix-up code (with what it pulls in, about 1.3 KB) is not needed.
extern "C" void _pei386_runtime_relocator() {}
