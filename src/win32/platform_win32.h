// The real platform: the Platform table filled with the Win32 and msvcrt calls.
#ifndef UPDATER_PLATFORM_WIN32_H
#define UPDATER_PLATFORM_WIN32_H

#include "update/platform.h"

const Platform* Win32Platform();

#endif
