#include "message_boxes.h"

#include <string.h>

#include <vector>

namespace {

const char kBoxClass[] = "#32770";
const int kBoxTextId = 0xFFFF;
const int kMaxBoxChars = 8192;

struct BoxSearch {
    DWORD processId; // 0: any process but this one
    HWND found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM parameter) {
    // EnumWindows hands back the pointer it was given as an LPARAM.
    BoxSearch* search =
        reinterpret_cast<BoxSearch*>(parameter); // NOLINT(performance-no-int-to-ptr)
    char className[64];
    if (GetClassNameA(window, className, sizeof className) == 0 ||
        strcmp(className, kBoxClass) != 0 || IsWindowVisible(window) == FALSE) {
        return TRUE;
    }
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    bool wanted =
        search->processId != 0 ? owner == search->processId : owner != GetCurrentProcessId();
    if (!wanted) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

} // namespace

HWND FindMessageBox(DWORD processId) {
    BoxSearch search = {processId, 0};
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void ReadMessageBox(HWND box, std::string* caption, std::string* text) {
    std::vector<char> buffer(kMaxBoxChars);
    int captionLength = GetWindowTextA(box, buffer.data(), kMaxBoxChars);
    caption->assign(buffer.data(), captionLength > 0 ? captionLength : 0);
    UINT textLength = GetDlgItemTextA(box, kBoxTextId, buffer.data(), kMaxBoxChars);
    text->assign(buffer.data(), textLength);
}

void PressOk(HWND box) {
    PostMessageA(box, WM_COMMAND, IDOK, 0);
}

bool WarmUpWindows() {
    HWND window = CreateWindowExA(0, "STATIC", "warm-up", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0,
                                  GetModuleHandleA(0), 0);
    if (window == 0) {
        return false;
    }
    DestroyWindow(window);
    return true;
}
