// Message boxes of other processes, as the test and benchmark drivers watch them: top-level
// windows of the dialog class "#32770", told apart by the process that owns them. Plain Win32.
#ifndef UPDATER_TESTS_E2E_MESSAGE_BOXES_H
#define UPDATER_TESTS_E2E_MESSAGE_BOXES_H

#include <windows.h>

#include <string>

// A box of process processId (0: of any process but this one) that is up, or 0. Only a shown
// box counts: MessageBox creates its dialog hidden, sets its caption, text and buttons, and
// shows it only then, so a hidden one is not yet what the user gets to see and press.
HWND FindMessageBox(DWORD processId);

// The box's caption and its text (the static text control, id 0xFFFF).
void ReadMessageBox(HWND box, std::string* caption, std::string* text);

// Presses the box's OK, as a click does: the box's own thread handles it.
void PressOk(HWND box);

// Creates and destroys one window; false when that failed, as it may in a wineserver that has
// just started.
bool WarmUpWindows();

#endif
