// Looks at a window of another Windows program as a person at the till would: nothing outside
// Wine reads a Qt program's widgets, so this runs inside the prefix beside the program.
//
//   winprobe copy TITLE FILE   the window titled TITLE is brought to the front and given
//                              Ctrl+C (a Windows message box copies its title, text and buttons);
//                              the clipboard's text is written to FILE as UTF-8
//   winprobe key TITLE KEY     the window is brought to the front and KEY is pressed in it
//                              (enter, escape)
//
// Exit status: 0 done, 1 no such window within 30 s or nothing copied, 2 wrong arguments.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD waitMillis = 30000;

HWND findWindow(const wchar_t *title)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < waitMillis) {
        if (HWND window = FindWindowW(nullptr, title); window && IsWindowVisible(window))
            return window;
        Sleep(50);
    }
    return nullptr;
}

void press(const WORD *keys, int count)
{
    // Down in order, up in reverse: Ctrl is held while C goes down and up.
    INPUT inputs[8] = {};
    int n = 0;
    for (int i = 0; i < count; ++i) {
        inputs[n].type = INPUT_KEYBOARD;
        inputs[n++].ki.wVk = keys[i];
    }
    for (int i = count - 1; i >= 0; --i) {
        inputs[n].type = INPUT_KEYBOARD;
        inputs[n].ki.wVk = keys[i];
        inputs[n++].ki.dwFlags = KEYEVENTF_KEYUP;
    }
    SendInput(n, inputs, sizeof(INPUT));
}

bool bringToFront(HWND window)
{
    SetForegroundWindow(window);
    const DWORD start = GetTickCount();
    while (GetForegroundWindow() != window) {
        if (GetTickCount() - start > 5000)
            return false;
        Sleep(20);
    }
    // The program takes the activation before the keys.
    Sleep(200);
    return true;
}

std::wstring clipboardText()
{
    std::wstring text;
    if (!OpenClipboard(nullptr))
        return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto *units = static_cast<const wchar_t *>(GlobalLock(data))) {
            text = units;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

bool writeUtf8(const wchar_t *path, const std::wstring &text)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string utf8(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), bytes, nullptr,
                        nullptr);
    FILE *file = _wfopen(path, L"wb");
    if (!file)
        return false;
    const bool written = fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size();
    return fclose(file) == 0 && written;
}

int copyText(const wchar_t *title, const wchar_t *path)
{
    HWND window = findWindow(title);
    if (!window || !bringToFront(window))
        return 1;
    // Emptied first, so that what is read is the window's copy and nothing older.
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
    const WORD keys[] = {VK_CONTROL, 'C'};
    press(keys, 2);
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 5000) {
        const std::wstring text = clipboardText();
        if (!text.empty())
            return writeUtf8(path, text) ? 0 : 1;
        Sleep(50);
    }
    return 1;
}

int pressKey(const wchar_t *title, const wchar_t *name)
{
    WORD key = 0;
    if (wcscmp(name, L"enter") == 0)
        key = VK_RETURN;
    else if (wcscmp(name, L"escape") == 0)
        key = VK_ESCAPE;
    else
        return 2;
    HWND window = findWindow(title);
    if (!window || !bringToFront(window))
        return 1;
    press(&key, 1);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc == 4 && wcscmp(argv[1], L"copy") == 0)
        return copyText(argv[2], argv[3]);
    if (argc == 4 && wcscmp(argv[1], L"key") == 0)
        return pressKey(argv[2], argv[3]);
    fwprintf(stderr, L"usage: winprobe copy TITLE FILE | winprobe key TITLE enter|escape\n");
    return 2;
}
