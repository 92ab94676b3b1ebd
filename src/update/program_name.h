// The start-up's rule for the program's own name: what of the command line is the argument
// string. The run derives it from the whole command line itself, since the toolchain's own
// start-up cuts the name differently for some bytes.
#ifndef UPDATER_PROGRAM_NAME_H
#define UPDATER_PROGRAM_NAME_H

#include "update/platform.h"

// Returns the argument string of a whole command line: what follows the program's own name
// and the separators after it. The name ends at the first byte from 1 to 32 outside double quotes;
// each quote toggles inside and outside, and a lead byte (IsDBCSLeadByte) takes the byte after
// it along. Returns a pointer into commandLine (an empty string when nothing follows).
const char* SkipProgramName(const char* commandLine, const Platform* platform);

#endif
