#include "core/output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kinetrim {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> tempCounter{0};

// The temporary files that exist, for the signal handler. Process-wide by
// nature: a signal ends every job at once. The lock is held while a
// temporary file is created or renamed, so the handler, which keeps it until
// the process has ended, never misses one.
std::mutex liveLock;
OutputFile* liveFirst = nullptr;

// The caller holds liveLock. The list stores the object's own address, which is why an OutputFile
// cannot be copied.
void linkLive(OutputFile& output) noexcept {
    output.live_prev = nullptr;
    output.live_next = liveFirst;
    if (liveFirst != nullptr) liveFirst->live_prev = &output;
    liveFirst = &output;
}

void unlinkLive(OutputFile& output) noexcept {
    if (output.live_prev != nullptr)
        output.live_prev->live_next = output.live_next;
    else if (liveFirst == &output)
        liveFirst = output.live_next;
    if (output.live_next != nullptr) output.live_next->live_prev = output.live_prev;
    output.live_prev = output.live_next = nullptr;
}

#ifdef _WIN32
int errnoOf(DWORD error) noexcept {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

#endif

std::FILE* createExclusive(const fs::path& path) noexcept {
#ifdef _WIN32
    // Shared for deletion: a signal's end removes the file while it is
    // still open (it goes when the process's handles close). A run that
    // finds it stale opens it unshared, which fails while this run holds it.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errnoOf(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = ENOMEM;
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) _close(fd);
    return f;
#else
    // 0666 under the umask: the permissions a plain "wb" open would give.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // Held while the file is open: a lock that can be had marks a
    // temporary file whose run has ended (see removeStaleTempFiles).
    ::flock(fd, LOCK_EX | LOCK_NB);
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) ::close(fd);
    return f;
#endif
}

// Whether `name` is `output` followed by ".kt", digits and ".tmp".
bool isTempNameOf(const fs::path::string_type& name, const fs::path::string_type& output) {
    using Char = fs::path::value_type;
    static constexpr Char kMiddle[] = {'.', 'k', 't', 0}, kEnd[] = {'.', 't', 'm', 'p', 0};
    const std::basic_string_view<Char> middle(kMiddle), end(kEnd);
    if (name.size() <= output.size() + middle.size() + end.size()) return false;
    const std::basic_string_view<Char> n(name);
    if (n.substr(0, output.size()) != output || n.substr(output.size(), middle.size()) != middle ||
        n.substr(n.size() - end.size()) != end)
        return false;
    for (Char c : n.substr(output.size() + middle.size(), n.size() - output.size() - middle.size() - end.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

// Removes `path` if no run holds it open (whose lock it would hold); true
// when removed.
bool removeIfAbandoned(const fs::path& path) noexcept {
#ifdef _WIN32
    // Opened unshared: that fails while a run holds the file open.
    const HANDLE h =
        CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILE_DISPOSITION_INFO remove = {TRUE};
    const bool removed = SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove) != 0;
    CloseHandle(h);
    return removed;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st = {};
    const bool removable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                           ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removable;
#endif
}

// Temporary files of the output `name` in `folder` left by runs that ended
// without cleaning up (killed): older than a minute and held by no run.
std::size_t removeStaleTempFiles(const fs::path& folder, const fs::path::string_type& name) noexcept {
    std::size_t removed = 0;
    try {
        std::error_code ec;
        const auto now = fs::file_time_type::clock::now();
        for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (!isTempNameOf(it->path().filename().native(), name)) continue;
            std::error_code type_ec;
            if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
            const auto written = it->last_write_time(type_ec);
            if (type_ec || now - written < std::chrono::minutes(1)) continue;
            if (removeIfAbandoned(it->path())) ++removed;
        }
    } catch (...) {
        // Out of memory: the stale files stay, as they would without this.
    }
    return removed;
}

void removeFile(const fs::path& path) noexcept {
    std::error_code ec;
    fs::remove(path, ec);
}

// Removes the empty folders from `deepest` up to and including `top`.
void removeCreatedFolders(const fs::path& deepest, const fs::path& top) noexcept {
    try {
        for (fs::path p = deepest; !p.empty(); p = p.parent_path()) {
            std::error_code ec;
            // A folder that is not empty cannot be removed, which ends the walk and keeps its
            // parents. With deepest x/a/b and top x/a, b goes, then a, and x is never tried.
            if (!fs::remove(p, ec) || p == top) break;
        }
    } catch (...) {
    }
}

// What the front end says before a signal ends the process.
std::atomic<SignalReport> signalReport{nullptr};
std::atomic<void*> signalReportContext{nullptr};

// Removes every temporary file and ends the process, with the lock held so
// that no other thread creates or renames one meanwhile.
[[noreturn]] void removeTempFilesAndExit(int status) noexcept {
    liveLock.lock();
    for (OutputFile* o = liveFirst; o != nullptr; o = o->live_next) {
#ifdef _WIN32
        _wunlink(o->temp_path.c_str());
#else
        ::unlink(o->temp_path.c_str());
#endif
    }
    const SignalReport report = signalReport.load();
    if (report != nullptr) report(status - 128, signalReportContext.load());
#ifdef _WIN32
    ExitProcess(static_cast<UINT>(status));
#else
    ::_exit(status);
#endif
}

#ifdef _WIN32
// Windows runs this on a thread of its own, so waiting for liveLock here cannot block the thread
// that holds it. Events not handled here go on to the next handler.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            removeTempFilesAndExit(128 + 2);
        case CTRL_CLOSE_EVENT:
            removeTempFilesAndExit(128 + 1);
        default:
            return FALSE;
    }
}
#endif

// The components of `path` below the folder `below`, or false when it
// leaves the folder (`link` then set).
bool partsBelow(const fs::path& below, const fs::path& path, std::vector<fs::path>& parts, bool& link) {
    const fs::path relative = path.lexically_relative(below);
    for (const fs::path& part : relative) {
        if (part == "." || part.empty()) continue;
        if (part == "..") {
            link = true;
            return false;
        }
        parts.push_back(part);
    }
    return true;
}

#ifdef _WIN32
// A symbolic link, a junction or a mount point: a reparse point that names
// another place (not, say, a file kept in the cloud).
bool namesAnotherPlace(DWORD attributes, DWORD tag) noexcept {
    // Tag 0 is no tag Windows gives; wine marks a folder that is a link of
    // the host system that way, in the folder's listing only.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (tag == 0 || IsReparseTagNameSurrogate(tag));
}

bool isLinkByName(const fs::path& path) noexcept {
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return namesAnotherPlace(found.dwFileAttributes, found.dwReserved0);
}

// Windows has no openat. Each folder from `below` down is opened in turn as
// itself (FILE_FLAG_OPEN_REPARSE_POINT: a link is not followed) and kept
// open without FILE_SHARE_DELETE, so that none of them can be renamed or
// removed, and so swapped, until the file is open; a component that is a
// link is refused. Returns the file's handle, or INVALID_HANDLE_VALUE with
// errno set, or with `link` set.
HANDLE openBelow(const fs::path& below, const fs::path& path, bool& link) noexcept {
    link = false;
    std::vector<HANDLE> held;
    HANDLE file = INVALID_HANDLE_VALUE;
    auto release = [&] {
        for (HANDLE h : held) CloseHandle(h);
    };
    try {
        std::vector<fs::path> parts;
        if (!partsBelow(below, path, parts, link)) return INVALID_HANDLE_VALUE;
        if (parts.empty()) {
            errno = EISDIR;
            return INVALID_HANDLE_VALUE;
        }
        fs::path at = below;
        for (std::size_t i = 0; i <= parts.size(); ++i) {
            const bool folder = i < parts.size();
            // The folder walked is opened as named; what lies below it as itself.
            const DWORD flags = (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0) | (i > 0 ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
            const HANDLE h = CreateFileW(at.c_str(), folder ? FILE_READ_ATTRIBUTES : GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                const DWORD error = GetLastError();
                link = i > 0 && isLinkByName(at);
                release();
                errno = errnoOf(error);
                return INVALID_HANDLE_VALUE;
            }
            FILE_ATTRIBUTE_TAG_INFO tag = {};
            const bool known = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) != 0;
            if (i > 0 && ((known && namesAnotherPlace(tag.FileAttributes, tag.ReparseTag)) || isLinkByName(at))) {
                CloseHandle(h);
                link = true;
                release();
                return INVALID_HANDLE_VALUE;
            }
            if (!folder) {
                file = h;
                break;
            }
            if (known && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                CloseHandle(h);
                release();
                errno = ENOENT;
                return INVALID_HANDLE_VALUE;
            }
            held.push_back(h);
            at /= parts[i];
        }
    } catch (...) {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        release();
        errno = ENOMEM;
        return INVALID_HANDLE_VALUE;
    }
    release();
    return file;
}
#else
// Opens `path`, which lies under the folder `below`, one component at a
// time from that folder's descriptor, following no symbolic link on the
// way: a folder or the file swapped for a link since the walk found it is
// not read through. The folder itself is opened as named. Returns the
// descriptor (O_NONBLOCK), or -1 with errno set, or with `link` set when a
// component is a link or the path leaves the folder.
int openBelow(const fs::path& below, const fs::path& path, bool& link) noexcept {
    link = false;
    std::vector<fs::path> parts;
    try {
        if (!partsBelow(below, path, parts, link)) return -1;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    if (parts.empty()) {
        errno = EISDIR;
        return -1;
    }
    int folder = ::open(below.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const int flags =
            last ? O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int next = ::openat(folder, parts[i].c_str(), flags);
        const int error = errno;
        if (next < 0) {
            struct stat st = {};
            link = ::fstatat(folder, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        }
        ::close(folder);
        if (next < 0) {
            errno = error;
            return -1;
        }
        folder = next;
    }
    return folder;
}
#endif

}  // namespace

bool isSymbolicLink(const fs::path& path) noexcept {
#ifdef _WIN32
    const HANDLE h =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        FILE_ATTRIBUTE_TAG_INFO tag = {};
        const bool link = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) != 0 &&
                          namesAnotherPlace(tag.FileAttributes, tag.ReparseTag);
        CloseHandle(h);
        if (link) return true;
    }
    return isLinkByName(path);
#else
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
#endif
}

std::FILE* openFile(const fs::path& path, const char* mode) noexcept {
#ifdef _WIN32
    wchar_t wmode[8] = {};
    // Stopping at seven characters leaves the terminating zero in place.
    for (int i = 0; i < 7 && mode[i] != '\0'; ++i) wmode[i] = static_cast<wchar_t>(mode[i]);
    return _wfopen(path.c_str(), wmode);
#else
    return std::fopen(path.c_str(), mode);
#endif
}

int openInputFile(const fs::path& path, std::FILE*& file, std::uint64_t& size, Failure& failure,
                  const fs::path& below) noexcept {
    file = nullptr;
    size = 0;
    auto cannot = [&](int error) {
        if (error == ENOENT)
            setFailure(failure, Blame::CannotRead, "no such file");
        else if (error == EISDIR)
            setFailure(failure, Blame::CannotRead, "a folder");
        else
            setSystemFailure(failure, Blame::CannotRead, "cannot open the input", error != 0 ? error : EIO);
        return 1;
    };
    auto notRegular = [&](bool folder) {
        setFailure(failure, Blame::CannotRead, folder ? "a folder" : "the input is not a regular file");
        return 1;
    };
    errno = 0;
#ifdef _WIN32
    std::FILE* f = nullptr;
    if (below.empty()) {
        f = openFile(path, "rb");
        if (f == nullptr) {
            std::error_code ec;
            return fs::is_directory(path, ec) ? notRegular(true) : cannot(errno);
        }
    } else {
        bool link = false;
        const HANDLE h = openBelow(below, path, link);
        if (link) {
            setFailure(failure, Blame::CannotRead,
                       "the file or a folder on its way is a symbolic link below the folder walked; not followed");
            return 1;
        }
        if (h == INVALID_HANDLE_VALUE) {
            std::error_code ec;
            return fs::is_directory(path, ec) ? notRegular(true) : cannot(errno);
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            return cannot(ENOMEM);
        }
        f = _fdopen(fd, "rb");
        if (f == nullptr) {
            const int error = errno;
            _close(fd);
            return cannot(error);
        }
    }
    struct _stat64 st = {};
    if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        std::fclose(f);
        return notRegular((st.st_mode & _S_IFMT) == _S_IFDIR);
    }
#else
    // Without O_NONBLOCK, opening a pipe that has no writer would wait for one.
    int fd = -1;
    if (below.empty()) {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return cannot(errno);
    } else {
        bool link = false;
        fd = openBelow(below, path, link);
        if (link) {
            setFailure(failure, Blame::CannotRead,
                       "the file or a folder on its way is a symbolic link below the folder walked; not followed");
            return 1;
        }
        if (fd < 0) return cannot(errno);
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return notRegular(S_ISDIR(st.st_mode));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) {
        const int error = errno;
        ::close(fd);
        return cannot(error);
    }
#endif
    file = f;
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

int writeWholeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes, Failure& failure,
                   bool create_folders) noexcept {
    OutputFile file;
    if (openOutputFile(file, path, create_folders, &failure) != 0) return 1;
    errno = 0;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.file) == bytes.size();
    if (!ok) setSystemFailure(failure, Blame::CannotWrite, "cannot write the output", errno != 0 ? errno : EIO);
    return commitOutputFile(file, ok, &failure);
}

int readInputFile(const fs::path& path, ByteBlock& out, Failure& failure, const fs::path& below) noexcept {
    std::FILE* file = nullptr;
    std::uint64_t expected = 0;
    if (openInputFile(path, file, expected, failure, below) != 0) return 1;
    std::size_t used = 0;
    ByteBlock block;
    int status = expected >= SIZE_MAX ? 1 : allocateArray(block, std::max<std::uint64_t>(expected + 1, 1u << 16));
    while (status == 0) {
        if (used == block.count) {
            ByteBlock bigger;
            if (block.count > SIZE_MAX / 2 || allocateArray(bigger, std::uint64_t{block.count} * 2) != 0) {
                status = 1;
                break;
            }
            std::memcpy(bigger.data(), block.data(), used);
            block = std::move(bigger);
        }
        const std::size_t got = std::fread(block.data() + used, 1, block.count - used, file);
        used += got;
        if (got == 0) {
            if (std::ferror(file)) {
                std::fclose(file);
                setFailure(failure, Blame::CannotRead, "cannot read the input");
                return 1;
            }
            break;
        }
    }
    std::fclose(file);
    if (status != 0) {
        setFailure(failure, Blame::OutOfMemory, "not enough memory for reading the file");
        return 1;
    }
    out = std::move(block);
    out.count = used;  // the storage behind stays with the block
    return 0;
}

OutputFile::~OutputFile() {
    abandonOutputFile(*this);
}

int openOutputFile(OutputFile& output, const fs::path& final_path, bool create_folders, Failure* failure) noexcept {
    abandonOutputFile(output);
    auto cannot = [&](int error) {
        if (failure != nullptr)
            setSystemFailure(*failure, Blame::CannotWrite, "cannot create the output", error != 0 ? error : EIO);
        return 1;
    };
    try {
        output.final_path = final_path;
        output.missing_folder.clear();
        std::error_code ec;
        // A device or a pipe would be replaced by a plain file if renamed
        // over, and writing into one may wait forever: neither is an output.
        const auto status = fs::status(final_path, ec);
        if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
            if (failure != nullptr)
                setFailure(*failure, Blame::CannotWrite,
                           fs::is_directory(status) ? "the output is a folder" : "the output is not a regular file");
            return 1;
        }
        // A link stays a link: the file it points to is replaced, as writing
        // through it would.
        if (fs::is_symlink(fs::symlink_status(final_path, ec))) output.final_path = fs::weakly_canonical(final_path);
        fs::path folder = output.final_path.parent_path();
        const auto name = output.final_path.filename().native();
        if (name.empty()) return cannot(EISDIR);
        if (create_folders && !folder.empty() && !fs::exists(folder, ec)) {
            output.missing_folder = folder;
            while (!folder.empty() && !fs::exists(folder, ec) && folder != folder.parent_path())
                folder = folder.parent_path();
            if (!folder.empty() && !fs::is_directory(folder, ec)) return cannot(ENOTDIR);
        }
        output.stale_removed = removeStaleTempFiles(folder, name);
        const auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const unsigned n = tempCounter.fetch_add(1);
            fs::path temp_name = name;
            temp_name += ".kt" + std::to_string((stamp + n * 7919ull) % 1000000007ull) + ".tmp";
            fs::path candidate = folder.empty() ? temp_name : folder / temp_name;
            const std::lock_guard<std::mutex> hold(liveLock);
            errno = 0;
            std::FILE* f = createExclusive(candidate);
            if (f != nullptr) {
                output.temp_path = std::move(candidate);
                output.file = f;
                linkLive(output);
                return 0;
            }
            if (errno != EEXIST) return cannot(errno);
        }
        return cannot(EEXIST);
    } catch (...) {
        return cannot(ENOMEM);
    }
}

int commitOutputFile(OutputFile& output, bool ok, Failure* failure) noexcept {
    auto cannot = [&](const char* what, int error) {
        if (failure != nullptr) setSystemFailure(*failure, Blame::CannotWrite, what, error != 0 ? error : EIO);
    };
    if (output.file == nullptr) {
        cannot("cannot write the output", EBADF);
        return 1;
    }
    errno = 0;
    if (std::fflush(output.file) != 0) ok = false;
    if (std::ferror(output.file) != 0) ok = false;
    // setFailure keeps the first failure, so a reason the caller recorded for its own failed write
    // survives this one.
    if (!ok) cannot("cannot write the output", errno);
    errno = 0;
    // Closing can report a write error that was held back, so it counts against the commit. The
    // stream is gone even when fclose fails, hence `file` is cleared either way. Windows also
    // needs the file closed before it can be renamed.
    if (std::fclose(output.file) != 0) {
        if (ok) cannot("cannot write the output", errno);
        ok = false;
    }
    output.file = nullptr;
    if (output.temp_path.empty()) return 1;
    const std::lock_guard<std::mutex> hold(liveLock);
    if (ok && !output.missing_folder.empty()) {
        try {
            // The first folder that does not exist yet: the top of what is created.
            fs::path top = output.missing_folder;
            std::error_code ec;
            while (!fs::exists(top.parent_path(), ec) && top.parent_path() != top) top = top.parent_path();
            // create_directories also returns false when the folders already exist, so `ec`
            // decides whether it failed.
            if (!fs::create_directories(output.missing_folder, ec) && ec) {
                cannot("cannot create the output's folder", ec.value());
                removeCreatedFolders(output.missing_folder, top);
                ok = false;
            } else if (errno = 0, replaceFile(output.temp_path, output.final_path) != 0) {
                cannot("cannot replace the output", errno);
                // The temporary file waited outside the new folders, so they are still empty and
                // can be removed.
                removeCreatedFolders(output.missing_folder, top);
                ok = false;
            } else {
                unlinkLive(output);
                output.temp_path.clear();
                return 0;
            }
        } catch (...) {
            cannot("cannot replace the output", ENOMEM);
            ok = false;
        }
    } else if (ok) {
        errno = 0;
        if (replaceFile(output.temp_path, output.final_path) == 0) {
            unlinkLive(output);
            output.temp_path.clear();
            return 0;
        }
        cannot("cannot replace the output", errno);
    }
    // Failures with a temporary file end here, still under the lock: the file is deleted, then
    // leaves the list.
    removeFile(output.temp_path);
    unlinkLive(output);
    output.temp_path.clear();
    return 1;
}

void abandonOutputFile(OutputFile& output) noexcept {
    if (output.file != nullptr) {
        std::fclose(output.file);
        output.file = nullptr;
    }
    if (!output.temp_path.empty()) {
        const std::lock_guard<std::mutex> hold(liveLock);
        removeFile(output.temp_path);
        unlinkLive(output);
        output.temp_path.clear();
    }
}

void removeTempFilesOnSignals() noexcept {
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    // Blocked here, the signals stay blocked in every thread started later,
    // and only the waiting thread takes them: it may lock and unlink as any
    // thread can, which a handler could not.
    static sigset_t signals;
    // The set is static because the detached thread goes on reading it after this function has
    // returned.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
    try {
        std::thread([] {
            int signal = 0;
            while (sigwait(&signals, &signal) != 0) {
            }
            removeTempFilesAndExit(128 + signal);
        }).detach();
    } catch (...) {
        // With no thread to take the signals, leaving them blocked would make the process ignore
        // Ctrl+C; unblocked, they end it in the default way.
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    }
#endif
}

void setSignalReport(SignalReport report, void* context) noexcept {
    signalReport.store(nullptr);
    signalReportContext.store(context);
    signalReport.store(report);
}

int replaceFile(const fs::path& from, const fs::path& to) noexcept {
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING the move would fail on an existing target, which rename on
    // POSIX simply replaces.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : 1;
#else
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : 1;
#endif
}

}  // namespace kinetrim
