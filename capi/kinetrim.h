/*
 * kinetrim.h - the C interface of libkinetrim
 *
 * One call turns a PNG, APNG, GIF or WebP file image in memory into the smallest APNG
 * that shows exactly the same frames, the same bytes the command line
 * kinetrim-cli writes for that input with the same options, and a report of
 * what was done as the JSON object `kinetrim-cli --json` writes for a file.
 *
 * Thread safety: the library has no process-wide state. Any number of calls
 * may run at once on different threads, each with its own kt_result; the
 * bytes a call returns do not depend on what else runs, nor on the thread
 * count it is given. A kt_options is only read and may be shared.
 *
 * Failures: no call prints, aborts or throws. Every failure, an allocation
 * failure among them, is a return value of 1 with a blame and a reason in the
 * kt_result. Untrusted input is expected: a file that is damaged, hostile or
 * over a limit fails with its blame, and is never reported as a success.
 *
 * ABI: kt_options only grows at its end. A caller sets struct_size to the
 * sizeof it was compiled with (kt_options_init does, from the caller's
 * header), so that a newer library reads an older caller's options, with
 * defaults for what it lacks, and an older library refuses a newer caller's
 * only when it sets a field the library does not know. kt_result keeps its
 * layout for the SONAME's major version; the enum values are fixed. The
 * library's SONAME is libkinetrim.so.1; a minor version adds fields and
 * functions only.
 */
#ifndef KINETRIM_H
#define KINETRIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(KINETRIM_BUILDING_LIBRARY)
#define KT_API __declspec(dllexport)
#elif defined(__GNUC__)
#define KT_API __attribute__((visibility("default")))
#else
#define KT_API
#endif

/* The version of this header; kt_version() gives the library's. */
#define KT_VERSION_MAJOR 1
#define KT_VERSION_MINOR 1

/* Who is to blame for a failure. The numbers are fixed. */
typedef enum kt_blame {
    KT_BLAME_NONE = 0,          /* success */
    KT_BLAME_BAD_FILE = 1,      /* the input is no valid PNG, APNG, GIF or WebP, or is damaged beyond use */
    KT_BLAME_OVER_PIXELS = 2,   /* the canvas is over max_pixels */
    KT_BLAME_OVER_MEMORY = 3,   /* the frames would not fit the memory budget, even one at a time */
    KT_BLAME_OVER_DEADLINE = 4, /* the deadline passed before the output was complete */
    KT_BLAME_OUT_OF_MEMORY = 5, /* an allocation failed */
    KT_BLAME_BAD_OPTIONS = 6,   /* a NULL input, an unknown struct_size, target or fit step, a value out of range */
    KT_BLAME_INTERNAL = 7,      /* a check of the library's own invariants failed: a bug */
    KT_BLAME_UNMET = 8          /* what was asked cannot be met: no lossy output within max_size or
                                   keeping its quality, no fit to the target's rules */
} kt_blame;

typedef struct kt_options {
    /* sizeof(kt_options) as the caller was compiled; set by kt_options_init. */
    size_t struct_size;
    /* Encoder threads for this call: 0 is one per core. The output is the
     * same for every count. Default 1: engines that spread files over the
     * cores want one thread per call. */
    unsigned threads;
    /* Nonzero: maximum compression (--max), much slower. Builds without the
     * stronger encoders write the default output (the report says so). */
    int max;
    /* Nonzero: the output is decoded again and compared with the input frame
     * by frame before it is returned (--verify); a mismatch is
     * KT_BLAME_INTERNAL. */
    int verify;
    /* The largest canvas taken, in pixels (width * height). 0: the default,
     * 2^27. */
    uint64_t max_pixels;
    /* The memory this call may plan for, in bytes: the decoded frames are
     * held at once while they fit, else decoded twice and encoded as they
     * come; a file that would not fit even then fails. 0: half of the
     * physical memory. */
    uint64_t memory;
    /* Wall-clock seconds from the start of the call, checked between
     * frames; 0: none. */
    double deadline;
    /* A platform's rules (the names of --target: "line", "discord", ...):
     * the encoding is fitted to them and the output checked, the verdict in
     * the report. NULL: none. */
    const char* target;
    /* With a target, the visible changes that may be made to meet its rules
     * (--fit): "all", or a list of "plays", "pad", "timing", "frames",
     * "resize", "colours" joined by commas. NULL: none. */
    const char* fit;
    /* Lossy output (--lossy, --colours, --max-size, --dither): the frames
     * mapped to one shared palette. It is asked for by any of: a quality
     * floor from 1 to 100 that the worst frame must keep (lossy); a palette
     * size from 2 to 256 (colours; alone, kept whatever its quality); a
     * budget in bytes (max_size: lossless when that fits, else the most
     * colours that fit, and a failure when none does); dithering. 0 each:
     * lossless. */
    unsigned lossy;
    unsigned colours;
    uint64_t max_size;
    int dither;

    /* Since 1.1. */

    /* The ancillary chunks copied into the output besides the colour
     * chunks (--keep), every one in file order: a list of "tEXt", "zTXt",
     * "iTXt", "pHYs", "tIME", "eXIf" joined by commas, or "all". NULL:
     * none. */
    const char* keep;
    /* Nonzero: the colour chunks (cHRM, gAMA, iCCP, sRGB, cICP, mDCV, cLLI)
     * are dropped too (--strip); colour-managed viewers may then show other
     * colours. */
    int strip;
    /* Nonzero: the frames are decoded twice and never held all at once
     * (--stream), as is done anyway when they would not fit `memory`; the
     * output is the same. */
    int stream;
    /* With a target: an output that fails its rules is not returned
     * (--target-strict); the call fails with KT_BLAME_UNMET. */
    int target_strict;
} kt_options;

typedef struct kt_result {
    /* On success, the output file image; NULL and 0 on a failure. */
    uint8_t* data;
    size_t size;
    /* The report, a NUL-terminated JSON object of report_size bytes, also
     * after most failures ("status": "failed"); NULL when even it could not
     * be made. Its "input" and "output" are null. */
    char* report;
    size_t report_size;
    kt_blame blame;
    /* Why it failed, for users ("canvas 70000x70000 is over the
     * 134217728-pixel limit"); "" on success. Never NULL after kt_optimize. */
    const char* reason;
    /* The library's; a caller does not touch it. */
    void* internal;
} kt_result;

/* Fills the `size` bytes at *opts with the defaults and sets struct_size
 * to `size`; called through kt_options_init, which passes the sizeof the
 * caller was compiled with. */
KT_API void kt_options_init_size(kt_options* opts, size_t size);

/* Fills *opts with the defaults and its struct_size. */
#define kt_options_init(opts) kt_options_init_size((opts), sizeof(kt_options))

/*
 * Optimizes the `size` bytes at `in`, a whole PNG, APNG, GIF or WebP file, with `opts`
 * (NULL: the defaults).
 *
 * Returns 0 with the output in out->data, or 1 with out->blame and
 * out->reason saying why. Either way *out must be given to kt_result_free
 * once done with; its former contents are not freed. When the optimized file
 * would not be smaller than the input, the output is the input's own bytes
 * (the report's "bytes_out" equals "bytes_in"), as the command line writes.
 *
 * `in` is not kept after the call returns. With out == NULL nothing is done
 * and 1 is returned.
 */
KT_API int kt_optimize(const uint8_t* in, size_t size, const kt_options* opts, kt_result* out);

/* Frees what kt_optimize put in *result and zeroes it. A zeroed result, or
 * one freed already, is left as it is. NULL is allowed. */
KT_API void kt_result_free(kt_result* result);

/*
 * The name kinetrim-cli --dir gives the output of `name` in the output
 * folder, for a batch that writes a tree of inputs into another tree: the
 * name itself while it ends in .png or .apng (in any letter case), else the
 * name with .png in place of its extension, or added when it has none. The
 * folders in `name` are kept: "art/walk.gif" gives "art/walk.png".
 *
 * Writes at most `capacity` bytes, the terminating NUL among them, to `out`
 * (which may be NULL when capacity is 0) and returns the length of the
 * whole name without its NUL, as snprintf does: a result of capacity or
 * more means it was cut. Returns 0 for a NULL or empty name, and when the
 * memory for it cannot be had.
 */
KT_API size_t kt_folder_output_name(const char* name, char* out, size_t capacity);

/* A short text for a blame: "bad file", "over the pixel limit", ... Never
 * NULL; "unknown" for a value not in kt_blame. */
KT_API const char* kt_blame_name(kt_blame blame);

/* The library's version, "1.1"; a static string. */
KT_API const char* kt_version(void);

#ifdef __cplusplus
}
#endif

#endif /* KINETRIM_H */
