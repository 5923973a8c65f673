// kinetrim._kinetrim: the C library (kinetrim.h) for Python, with the GIL
// released while it works. The public functions, their keywords and
// docstrings are in kinetrim/__init__.py; this layer only moves bytes and
// options across.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capi/kinetrim.h"
#include "core/failure.h"
#include "core/output_file.h"
#include "job/job.h"

namespace py = pybind11;

namespace {

// What one call returns to Python: (data, report, blame, reason); data is
// None after a failure.
py::tuple optimize(py::buffer data, unsigned threads, bool max, bool verify, std::optional<std::string> target,
                   std::uint64_t max_pixels, std::uint64_t memory, double deadline, std::optional<std::string> fit,
                   unsigned lossy, unsigned colours, std::uint64_t max_size, bool dither,
                   std::optional<std::string> keep, bool strip, bool stream, bool target_strict) {
    // Held for the call: the exporter keeps the memory where it is.
    const py::buffer_info in = data.request();
    if (in.ndim > 1 && !PyBuffer_IsContiguous(in.view(), 'C'))
        throw py::value_error("data must be a contiguous buffer of bytes");
    const auto size = static_cast<std::size_t>(in.size) * static_cast<std::size_t>(in.itemsize);
    kt_options opts;
    kt_options_init(&opts);
    opts.threads = threads;
    opts.max = max ? 1 : 0;
    opts.verify = verify ? 1 : 0;
    opts.max_pixels = max_pixels;
    opts.memory = memory;
    opts.deadline = deadline;
    opts.target = target ? target->c_str() : nullptr;
    opts.fit = fit ? fit->c_str() : nullptr;
    opts.lossy = lossy;
    opts.colours = colours;
    opts.max_size = max_size;
    opts.dither = dither ? 1 : 0;
    opts.keep = keep ? keep->c_str() : nullptr;
    opts.strip = strip ? 1 : 0;
    opts.stream = stream ? 1 : 0;
    opts.target_strict = target_strict ? 1 : 0;
    kt_result result;
    int status = 0;
    {
        py::gil_scoped_release unlocked;
        status = kt_optimize(static_cast<const std::uint8_t*>(in.ptr), size, &opts, &result);
    }
    struct Freed {
        kt_result& r;
        ~Freed() { kt_result_free(&r); }
    } freed{result};
    py::object bytes = py::none();
    if (status == 0) bytes = py::bytes(reinterpret_cast<const char*>(result.data), result.size);
    py::object report = py::none();
    if (result.report != nullptr) report = py::str(result.report, result.report_size);
    return py::make_tuple(bytes, report, kt_blame_name(result.blame), result.reason);
}

// The whole file, or (None, reason) when it cannot be read.
py::tuple readFile(const std::filesystem::path& path) {
    kinetrim::ByteBlock block;
    kinetrim::Failure failure;
    int status = 0;
    {
        py::gil_scoped_release unlocked;
        status = kinetrim::readInputFile(path, block, failure);
    }
    if (status != 0) return py::make_tuple(py::none(), std::string(failure.description()));
    return py::make_tuple(py::bytes(reinterpret_cast<const char*>(block.data()), block.count), py::none());
}

// Writes `data` to `path` through a temporary file beside it, as the command
// line writes its outputs (missing folders made at the end). None, or the
// reason it failed; nothing is left behind then.
std::optional<std::string> writeFile(const std::filesystem::path& path, py::bytes data) {
    const std::string_view view = data;
    const std::vector<std::uint8_t> bytes(view.begin(), view.end());
    kinetrim::Failure failure;
    int status = 0;
    {
        py::gil_scoped_release unlocked;
        status = kinetrim::writeWholeFile(path, bytes, failure, true);
    }
    if (status == 0) return std::nullopt;
    return std::string(failure.description());
}

// The command line's --dir name for `name`, through the C library.
std::string folderOutputName(const std::string& name) {
    std::string out(name.size() + 8, '\0');
    const std::size_t n = kt_folder_output_name(name.c_str(), out.data(), out.size());
    if (n >= out.size()) {
        out.assign(n + 1, '\0');
        kt_folder_output_name(name.c_str(), out.data(), out.size());
    }
    out.resize(n);
    return out;
}

}  // namespace

PYBIND11_MODULE(_kinetrim, m) {
    m.doc() = "The kinetrim C library; use the kinetrim package, not this module.";
    m.def("optimize", &optimize, py::arg("data"), py::arg("threads"), py::arg("max"), py::arg("verify"),
          py::arg("target"), py::arg("max_pixels"), py::arg("memory"), py::arg("deadline"), py::arg("fit"),
          py::arg("lossy"), py::arg("colours"), py::arg("max_size"), py::arg("dither"), py::arg("keep"),
          py::arg("strip"), py::arg("stream"), py::arg("target_strict"));
    m.def("read_file", &readFile, py::arg("path"));
    m.def("write_file", &writeFile, py::arg("path"), py::arg("data"));
    m.def(
        "output_path", [](const std::filesystem::path& input) { return kinetrim::deriveOutputPathFor(input); },
        py::arg("input"));
    m.def("folder_output_name", &folderOutputName, py::arg("name"));
    m.attr("library_version") = kt_version();
}
