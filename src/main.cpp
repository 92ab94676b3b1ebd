// The updater's GUI entry: the whole run happens in RunUpdater.
#include <windows.h>

#include "update/platform_win32.h"
#include "update/update_run.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The toolchain's start-up cuts the program's name differently for some bytes, so the
    // run derives its argument string from the whole command line itself. The DLL search is
    // restricted first, before any box can be shown.
    return RunUpdater(Win32Platform());
}
