// A process id that no process can have: ids are multiples of 4, and this one is none. Unlike
// the id of a process that has just ended, which the system may hand out again at once, it is
// safe for "no such process" in a test. Scripts get it as ${no-process} (2147483632).
#ifndef UPDATER_TESTS_E2E_NO_PROCESS_H
#define UPDATER_TESTS_E2E_NO_PROCESS_H

#include <windows.h>

const DWORD kNoProcessId = 0x7FFFFFF0u;

#endif
