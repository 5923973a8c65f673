// kinetrim-inspect.exe: prints the state of a running kinetrim.exe dialog,
// read from outside through window messages, one "key=value" line each (UTF-8):
//   dialog, input, output, percent, optimize (1 enabled / 0), focus (control
//   id), range, position, centre.ID (screen point of a control), and for every other visible window of the process
//   (a message box, a file dialog) "window=CAPTION", its "text=" lines and a
//   file dialog's types as "filter.N=" lines.
// Exit code 0 when the dialog was found, 1 otherwise.
// With --hold it opens an invisible window and waits until it is killed.
#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

namespace {

constexpr UINT kTimeoutMs = 2000;

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

LRESULT ask(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(w, message, wp, lp, SMTO_ABORTIFHUNG, kTimeoutMs, &result);
    return static_cast<LRESULT>(result);
}

std::wstring textOf(HWND w) {
    const LRESULT length = ask(w, WM_GETTEXTLENGTH, 0, 0);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied = ask(w, WM_GETTEXT, static_cast<WPARAM>(length + 1), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
}

void line(const char* key, const std::string& value) {
    std::printf("%s=%s\n", key, value.c_str());
}

struct Search {
    DWORD process;
    HWND dialog;
};

BOOL CALLBACK printChild(HWND child, LPARAM) {
    wchar_t cls[64] = {};
    GetClassNameW(child, cls, 64);
    if (lstrcmpiW(cls, L"Static") == 0 && IsWindowVisible(child)) {
        const std::wstring text = textOf(child);
        if (!text.empty()) line("text", utf8(text));
    }
    return TRUE;
}

BOOL CALLBACK printOtherWindow(HWND w, LPARAM lp) {
    const auto* search = reinterpret_cast<const Search*>(lp);
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    if (process != search->process || w == search->dialog || !IsWindowVisible(w)) return TRUE;
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    if (lstrcmpW(cls, L"#32770") != 0) return TRUE;
    line("window", utf8(textOf(w)));
    EnumChildWindows(w, printChild, 0);
    // A file dialog's types, in order ("filter.N=").
    HWND types = GetDlgItem(w, 0x470);  // cmb1
    const LRESULT count = types != nullptr ? ask(types, CB_GETCOUNT, 0, 0) : 0;
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = ask(types, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        if (length < 0) continue;
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        const LRESULT copied = ask(types, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
        line(("filter." + std::to_string(i)).c_str(), utf8(text));
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc == 2 && lstrcmpW(argv[1], L"--hold") == 0) {
        // Keeps wine's desktop process alive between the dialogs a test
        // starts; without a window on the desktop it shuts down, and a
        // program started meanwhile waits for it.
        HWND keeper = CreateWindowExW(0, L"Static", L"kinetrim-inspect hold", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
        MSG message;
        while (keeper != nullptr && GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
        return 0;
    }
    HWND dialog = FindWindowW(L"#32770", L"Kinetrim 1.2");
    if (dialog == nullptr) {
        line("dialog", "missing");
        return 1;
    }
    line("dialog", "found");
    line("input", utf8(textOf(GetDlgItem(dialog, 1001))));
    line("output", utf8(textOf(GetDlgItem(dialog, 1002))));
    line("percent", utf8(textOf(GetDlgItem(dialog, 1006))));
    line("result", utf8(textOf(GetDlgItem(dialog, 1008))));
    line("optimize", IsWindowEnabled(GetDlgItem(dialog, 1007)) ? "1" : "0");
    DWORD process = 0;
    const DWORD thread = GetWindowThreadProcessId(dialog, &process);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    const int focus = GetGUIThreadInfo(thread, &info) && info.hwndFocus ? GetDlgCtrlID(info.hwndFocus) : 0;
    line("focus", std::to_string(focus));
    HWND bar = GetDlgItem(dialog, 1005);
    line("range",
         std::to_string(ask(bar, PBM_GETRANGE, TRUE, 0)) + ".." + std::to_string(ask(bar, PBM_GETRANGE, FALSE, 0)));
    line("position", std::to_string(ask(bar, PBM_GETPOS, 0, 0)));
    // Screen centres of the controls, for pointing at them.
    for (int id : {1001, 1002, 1003, 1004, 1007}) {
        RECT r{};
        GetWindowRect(GetDlgItem(dialog, id), &r);
        const std::string key = "centre." + std::to_string(id);
        line(key.c_str(), std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2));
    }
    Search search{process, dialog};
    EnumWindows(printOtherWindow, reinterpret_cast<LPARAM>(&search));
    std::fflush(stdout);
    return 0;
}
