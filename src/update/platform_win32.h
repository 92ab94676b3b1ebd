// The real platform: the Platform table, and the DLL search calls, filled with the Win32 and
// msvcrt calls.
#ifndef UPDATER_PLATFORM_WIN32_H
#define UPDATER_PLATFORM_WIN32_H

#include "update/dll_search.h"
#include "update/update_run.h"

const Platform* Win32Platform();
// The DLL search calls over kernel32.
const DllSearchCalls* Win32DllSearchCalls();

#endif
