// Feeds arbitrary names to the command line's output naming: a file found
// under a folder must get an output named NAME.opt.png beside it, or its own
// name below --dir at the same place, and never be refused for a link where
// none is.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/inputs.h"
#include "job/job.h"

namespace fs = std::filesystem;

namespace {

// Up to three NUL-separated strings: the folder's path, --dir (empty: none),
// and the file's path below the folder.
std::vector<std::string> split(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 3)
            parts.emplace_back();
        else
            parts.back().push_back(static_cast<char>(data[i]));
    }
    parts.resize(3);
    return parts;
}

// As a folder walk gives it: names only, no "." or "..", no empty names.
fs::path walked(const std::string& below) {
    fs::path p;
    for (const fs::path& part : fs::path(below)) {
        const std::string name = part.string();
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) continue;
        p /= part;
    }
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = split(data, size);
    const fs::path below = walked(parts[2]);
    if (below.empty()) return 0;
    // Under a folder that does not exist, so that no real link is met.
    const fs::path base = "/nonexistent-kinetrim-fuzz";
    const fs::path root = base / walked(parts[0]);
    const fs::path input = root / below;
    kinetrim::cli::CliOptions options;
    options.recursive = true;
    if (!walked(parts[1]).empty()) options.dir = (base / "out" / walked(parts[1])).string();

    kinetrim::cli::FileTask task;
    task.input = input;
    task.output = kinetrim::cli::outputPathFor(input, root, options);
    task.link_free_below = options.dir.empty() ? root : fs::path(options.dir);
    // Beside the input the rule's ending; into --dir the input's own name,
    // or its stem as .png when its name says no PNG.
    const std::string name = task.output.filename().string();
    if (options.dir.empty()) {
        if (name.size() < 8 || name.compare(name.size() - 8, 8, ".opt.png") != 0) __builtin_trap();
    } else if (kinetrim::hasPngExtension(input)) {
        if (task.output.filename() != input.filename()) __builtin_trap();
    } else if (task.output.extension() != ".png") {
        __builtin_trap();
    }
    if (task.output == input) __builtin_trap();
    const fs::path expected_folder =
        options.dir.empty() ? input.parent_path() : (fs::path(options.dir) / below).parent_path();
    if (task.output.parent_path().lexically_normal() != expected_folder.lexically_normal()) __builtin_trap();
    if (kinetrim::deriveOutputPath(std::string_view(input.string())) != kinetrim::deriveOutputPath(input).string())
        __builtin_trap();
    if (!kinetrim::cli::linkOnOutputPath(task).empty()) __builtin_trap();
    return 0;
}
