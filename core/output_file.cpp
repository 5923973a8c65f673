#include "core/output_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kinetrim {

namespace {

std::atomic<unsigned> tempCounter{0};

std::FILE* createExclusive(const std::filesystem::path& path) noexcept {
#ifdef _WIN32
    const int fd = _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* f = _wfdopen(fd, L"wb");
    if (f == nullptr) _close(fd);
    return f;
#else
    // 0666 under the umask: the permissions a plain "wb" open would give.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) ::close(fd);
    return f;
#endif
}

void removeFile(const std::filesystem::path& path) noexcept {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace

std::FILE* openFile(const std::filesystem::path& path, const char* mode) noexcept {
#ifdef _WIN32
    wchar_t wmode[8] = {};
    for (int i = 0; i < 7 && mode[i] != '\0'; ++i) wmode[i] = static_cast<wchar_t>(mode[i]);
    return _wfopen(path.c_str(), wmode);
#else
    return std::fopen(path.c_str(), mode);
#endif
}

OutputFile::~OutputFile() {
    abandonOutputFile(*this);
}

int openOutputFile(OutputFile& output, const std::filesystem::path& final_path, Failure* failure) noexcept {
    abandonOutputFile(output);
    auto cannot = [&](int error) {
        if (failure != nullptr) setSystemFailure(*failure, Blame::CannotWrite, "cannot create the output", error);
        return 1;
    };
    try {
        output.final_path = final_path;
        std::error_code ec;
        const auto status = std::filesystem::status(final_path, ec);
        if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
            // A device or a pipe (say /dev/null) would be replaced by a plain
            // file if renamed over; write into it directly instead.
            errno = 0;
            output.file = openFile(final_path, "wb");
            return output.file != nullptr ? 0 : cannot(errno != 0 ? errno : EIO);
        }
        // A link stays a link: the file it points to is replaced, as writing
        // through it would.
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(final_path, ec)))
            output.final_path = std::filesystem::weakly_canonical(final_path);
        std::filesystem::path folder = output.final_path.parent_path();
        const auto name = output.final_path.filename().native();
        if (name.empty()) return cannot(EISDIR);
        const auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const unsigned n = tempCounter.fetch_add(1);
            std::filesystem::path temp_name = name;
            temp_name += ".kt" + std::to_string((stamp + n * 7919ull) % 1000000007ull) + ".tmp";
            std::filesystem::path candidate = folder.empty() ? temp_name : folder / temp_name;
            errno = 0;
            std::FILE* f = createExclusive(candidate);
            if (f != nullptr) {
                output.temp_path = std::move(candidate);
                output.file = f;
                return 0;
            }
            if (errno != EEXIST) return cannot(errno != 0 ? errno : EIO);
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
    if (!ok) cannot("cannot write the output", errno);
    errno = 0;
    if (std::fclose(output.file) != 0) {
        if (ok) cannot("cannot write the output", errno);
        ok = false;
    }
    output.file = nullptr;
    if (output.temp_path.empty()) return ok ? 0 : 1;  // written in place (a device or pipe)
    if (ok) {
        errno = 0;
        if (replaceFile(output.temp_path, output.final_path) == 0) {
            output.temp_path.clear();
            return 0;
        }
        cannot("cannot replace the output", errno);
    }
    removeFile(output.temp_path);
    output.temp_path.clear();
    return 1;
}

void abandonOutputFile(OutputFile& output) noexcept {
    if (output.file != nullptr) {
        std::fclose(output.file);
        output.file = nullptr;
    }
    if (!output.temp_path.empty()) {
        removeFile(output.temp_path);
        output.temp_path.clear();
    }
}

int replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
#ifdef _WIN32
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : 1;
#else
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : 1;
#endif
}

}  // namespace kinetrim
