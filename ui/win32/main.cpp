// kinetrim.exe: the Windows front end. One modal dialog from the resource
// template IDD_MAIN, bound to the shared dialog logic; the optional first
// command-line argument is the input path.
#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/wide_text.h"
#include "ui/dialog_logic.h"
#include "ui/win32/resource.h"

#ifdef KINETRIM_DIALOG_TEST_JOB
// A test build of the dialog (tests/ui/win32) runs a job of its own.
namespace kinetrim::ui {
std::string dialogTestJob(const std::filesystem::path& input, const std::filesystem::path& output,
                          ProgressSink& progress, JobHooks& hooks);
}
#endif

namespace {

#ifdef KINETRIM_DIALOG_TEST_JOB
constexpr kinetrim::ui::JobRunner kDialogJob = kinetrim::ui::dialogTestJob;
#else
constexpr kinetrim::ui::JobRunner kDialogJob = kinetrim::ui::runJob;
#endif

using kinetrim::ui::Box;
using kinetrim::ui::Control;
using kinetrim::ui::PathText;

// Large enough for any path the file dialogs can return, so that a chosen
// path is never cut.
constexpr DWORD kFileBufferChars = 32768;

// The timer that shows a running job's progress, and how often it fires.
constexpr UINT_PTR kJobTimer = 1;
constexpr UINT kJobTickMs = 30;

// The browse dialogs' file types as OPENFILENAME wants them: name, patterns,
// each ended by a NUL, the list by one more (the string's own).
std::wstring filterList() {
    std::wstring list;
    for (const kinetrim::ui::BrowseFilter& filter : kinetrim::ui::kBrowseFilters) {
        // The texts are ASCII.
        list.append(filter.name.begin(), filter.name.end());
        list.push_back(L'\0');
        list.append(filter.patterns.begin(), filter.patterns.end());
        list.push_back(L'\0');
    }
    return list;
}

int controlId(Control control) {
    switch (control) {
        case Control::InputPath:
            return IDC_INPUT_PATH;
        case Control::BrowseInput:
            return IDC_BROWSE_INPUT;
        case Control::OutputPath:
            return IDC_OUTPUT_PATH;
        case Control::BrowseOutput:
            return IDC_BROWSE_OUTPUT;
        case Control::Optimize:
            return IDC_OPTIMIZE;
    }
    return IDC_INPUT_PATH;
}

std::wstring widen(std::string_view ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// The dialog's state: set at start-up and when the dialog initialises.
class Win32Dialog final : public kinetrim::ui::DialogView {
public:
    Win32Dialog(HINSTANCE instance, HICON icon, PathText initial_input_path)
        : instance_(instance),
          icon_(icon),
          initial_input_path_(std::move(initial_input_path)),
          logic_(*this, kDialogJob) {}

    INT_PTR handle(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

private:
    PathText boxText(Box box) override;
    void setBoxText(Box box, const PathText& text) override;
    void setOptimizeEnabled(bool enabled) override { EnableWindow(GetDlgItem(dialog_, IDC_OPTIMIZE), enabled); }
    void focus(Control control) override {
        SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog_, controlId(control))), TRUE);
    }
    // Posted, so that it takes effect after the dialog manager's own initial focus.
    void focusWhenShown(Control control) override {
        PostMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog_, controlId(control))), TRUE);
    }
    bool chooseInputFile(PathText& path) override { return chooseFile(false, path); }
    bool chooseOutputFile(PathText& path) override { return chooseFile(true, path); }
    void showWarning(std::string_view text) override {
        // No caption: the platform's default one is shown.
        MessageBoxW(dialog_, widen(text).c_str(), nullptr, MB_ICONWARNING | MB_OK);
    }
    bool askYesNo(std::string_view text) override {
        // Not the dialog's own caption, which names the dialog window alone.
        return MessageBoxW(dialog_, kinetrim::wideFromUtf8(text).c_str(), L"Kinetrim",
                           MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2) == IDYES;
    }
    void setResultText(std::string_view text) override {
        SetDlgItemTextW(dialog_, IDC_RESULT, kinetrim::wideFromUtf8(text).c_str());
    }
    void setRange(std::uint32_t maximum) override {
        // PBM_SETRANGE32: PBM_SETRANGE would cut the maximum to 16 bits.
        bar_shift_ = kinetrim::ui::barShift(maximum);
        SendDlgItemMessageW(dialog_, IDC_PROGRESS, PBM_SETRANGE32, 0, static_cast<LPARAM>(maximum >> bar_shift_));
    }
    void setPosition(std::uint32_t position) override {
        SendDlgItemMessageW(dialog_, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(position >> bar_shift_), 0);
    }
    void setText(std::string_view text) override { SetDlgItemTextW(dialog_, IDC_PERCENT, widen(text).c_str()); }
    void watchJob(bool on) override {
        if (on)
            SetTimer(dialog_, kJobTimer, kJobTickMs, nullptr);
        else
            KillTimer(dialog_, kJobTimer);
    }

    bool chooseFile(bool save, PathText& path);
    void drop(HDROP drop);

    HINSTANCE instance_;
    HICON icon_;
    PathText initial_input_path_;
    HWND dialog_ = nullptr;
    unsigned bar_shift_ = 0;
    kinetrim::ui::DialogLogic logic_;
};

PathText Win32Dialog::boxText(Box box) {
    // The whole text, however long.
    HWND edit = GetDlgItem(dialog_, box == Box::Input ? IDC_INPUT_PATH : IDC_OUTPUT_PATH);
    const int length = GetWindowTextLengthW(edit);
    if (length <= 0) return PathText();
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(edit, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
}

void Win32Dialog::setBoxText(Box box, const PathText& text) {
    // The edit control answers with EN_CHANGE, which runs onEditChange.
    SetDlgItemTextW(dialog_, box == Box::Input ? IDC_INPUT_PATH : IDC_OUTPUT_PATH, text.c_str());
}

bool Win32Dialog::chooseFile(bool save, PathText& path) {
    std::vector<wchar_t> file(kFileBufferChars, L'\0');
    // Opened in the folder of the box's path; the save dialog offers its name.
    const std::wstring folder = std::filesystem::path(path).parent_path().wstring();
    if (save && path.size() < kFileBufferChars) std::copy(path.begin(), path.end(), file.begin());
    OPENFILENAMEW ofn{};
    // The original structure size, without the places bar fields.
    ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
    ofn.hwndOwner = dialog_;
    ofn.hInstance = instance_;
    const std::wstring filters = filterList();
    ofn.lpstrFilter = filters.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = kFileBufferChars;
    ofn.lpstrTitle = save ? L"Animated PNG Output" : L"Animated PNG Input";
    if (!folder.empty()) ofn.lpstrInitialDir = folder.c_str();
    // No "Open as read-only": the input is only read anyway.
    ofn.Flags =
        OFN_HIDEREADONLY | (save ? (OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT) : (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST));
    ofn.lpstrDefExt = L"png";
    const BOOL confirmed = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    if (!confirmed) return false;
    file.back() = L'\0';
    path = file.data();
    return true;
}

void Win32Dialog::drop(HDROP drop) {
    std::vector<PathText> paths;
    if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) != 0) {
        // Only the first file is used; its path may be of any length.
        const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
        std::wstring path(static_cast<std::size_t>(length) + 1, L'\0');
        const UINT copied = DragQueryFileW(drop, 0, path.data(), length + 1);
        path.resize(copied <= length ? copied : 0);
        paths.push_back(std::move(path));
    }
    DragFinish(drop);
    logic_.onDrop(paths);
}

INT_PTR Win32Dialog::handle(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            // First: setting the boxes below already runs the handlers.
            dialog_ = dialog;
            SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
            logic_.onInit(initial_input_path_);
            DragAcceptFiles(dialog, TRUE);
            return TRUE;  // the dialog manager sets its default focus
        case WM_COMMAND: {
            const WORD code = HIWORD(wparam);
            const WORD id = LOWORD(wparam);
            if (code == BN_CLICKED) {
                if (id == IDC_BROWSE_INPUT) {
                    logic_.onBrowseInput();
                } else if (id == IDC_BROWSE_OUTPUT) {
                    logic_.onBrowseOutput();
                } else if (id == IDC_OPTIMIZE) {
                    logic_.onOptimize();
                } else {
                    // Neither OK nor Cancel is handled, so Escape does not close the dialog.
                    return FALSE;
                }
                return TRUE;
            }
            if (code == EN_CHANGE && (id == IDC_INPUT_PATH || id == IDC_OUTPUT_PATH)) {
                logic_.onEditChange();
                return TRUE;
            }
            return FALSE;
        }
        case WM_DROPFILES:
            drop(reinterpret_cast<HDROP>(wparam));
            return TRUE;
        case WM_TIMER:
            if (wparam != kJobTimer) return FALSE;
            logic_.onJobTick();
            return TRUE;
        case WM_CLOSE:
            // A running job is cancelled and waited for once the window is gone.
            logic_.onClose();
            DragAcceptFiles(dialog, FALSE);
            EndDialog(dialog, IDCANCEL);
            PostQuitMessage(0);
            return TRUE;
        default:
            return FALSE;
    }
}

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    auto* state = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (state == nullptr) return FALSE;
    return state->handle(dialog, message, wparam, lparam);
}

// The first argument after the program's name, or empty when there is none
// or the command line cannot be split.
PathText commandLineInputPath() {
    return kinetrim::ui::initialInputPath(kinetrim::wideArguments());
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&controls);
    HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP));
    Win32Dialog state(instance, icon, commandLineInputPath());
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, dialogProc, reinterpret_cast<LPARAM>(&state));
    return 0;
}
