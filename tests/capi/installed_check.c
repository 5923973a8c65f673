/*
 * Built against the installed library through pkg-config, as a user builds:
 * each input is optimized with kt_optimize and compared with what
 * kinetrim-cli wrote for it, on four threads at once.
 *
 * installed_check CLI_OUTPUT_DIR INPUT...
 * The expected output of dir/name is in CLI_OUTPUT_DIR under the name
 * kinetrim-cli --dir gives it; an input without one must fail.
 */
#include <kinetrim.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs the library over a list of inputs on four threads and checks the outcome against files
   another program wrote earlier. main publishes the folder and input list in globals, then starts
   the workers, which draw indexes from next_input and pass the inputs to check. The lock guards
   next_input and the three counters, while the optimizing itself runs outside it so that calls
   overlap. main reads the counters without the lock, which is sound because the joins come first. */
static const char* expected_dir;
static char** inputs;
static int input_count;
static int next_input;
static int failures, compared, failed_alike;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

/* Returns 0 and hands the caller a malloc'd buffer to free, or 1 with the outputs untouched. An
   empty file still gives a buffer, with size 0. */
static int read_file(const char* path, unsigned char** data, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return 1;
    size_t cap = 65536, n = 0, got;
    unsigned char* buf = malloc(cap);
    while (buf != NULL && (got = fread(buf + n, 1, cap - n, f)) > 0) {
        n += got;
        /* Growing as soon as the buffer is full keeps cap - n above zero; a zero-length fread
           returns 0 and would look like the end of the file. A 65536-byte file doubles cap to
           131072 before the read that finds the end. */
        if (n == cap) {
            unsigned char* more = realloc(buf, cap *= 2);
            if (more == NULL) free(buf);
            buf = more;
        }
    }
    fclose(f);
    if (buf == NULL) return 1;
    *data = buf;
    *size = n;
    return 0;
}

static void expected_path(const char* input, char* out, size_t out_size) {
    const char* base = strrchr(input, '/');
    char name[1024];
    /* A result of 1024 or more means the name did not fit, so it is emptied rather than used cut
       short. */
    if (kt_folder_output_name(base != NULL ? base + 1 : input, name, sizeof name) >= sizeof name) name[0] = '\0';
    snprintf(out, out_size, "%s/%s", expected_dir, name);
}

static void check(const char* input) {
    unsigned char *in = NULL, *want = NULL;
    size_t in_size = 0, want_size = 0;
    char path[4096];
    if (read_file(input, &in, &in_size) != 0) {
        fprintf(stderr, "%s: cannot read\n", input);
        pthread_mutex_lock(&lock);
        ++failures;
        pthread_mutex_unlock(&lock);
        return;
    }
    expected_path(input, path, sizeof path);
    const int have_expected = read_file(path, &want, &want_size) == 0;

    kt_options opts;
    kt_options_init(&opts);
    kt_result result;
    const int status = kt_optimize(in, in_size, &opts, &result);
    int bad = 0;
    if (have_expected) {
        /* The sizes are compared first, so memcmp stays inside both buffers. */
        bad = status != 0 || result.size != want_size || memcmp(result.data, want, want_size) != 0;
        if (bad)
            fprintf(stderr, "%s: %s (%zu bytes, the command line wrote %zu)\n", input,
                    status != 0 ? result.reason : "other bytes", result.size, want_size);
    } else {
        bad = status == 0 || result.reason == NULL || result.reason[0] == '\0' || result.report == NULL ||
              strstr(result.report, "\"status\":\"failed\"") == NULL;
        if (bad) fprintf(stderr, "%s: the command line failed, the library did not fail alike\n", input);
    }
    if (status == 0 && (result.report == NULL || strstr(result.report, "\"status\":\"done\"") == NULL)) {
        fprintf(stderr, "%s: no report of success\n", input);
        bad = 1;
    }
    kt_result_free(&result);
    free(in);
    free(want);
    pthread_mutex_lock(&lock);
    failures += bad;
    if (have_expected)
        ++compared;
    else
        ++failed_alike;
    pthread_mutex_unlock(&lock);
}

static void* worker(void* unused) {
    (void)unused;
    for (;;) {
        pthread_mutex_lock(&lock);
        const int i = next_input++;
        pthread_mutex_unlock(&lock);
        /* Each thread ends by drawing one index past the list: three inputs leave next_input at 7. */
        if (i >= input_count) return NULL;
        check(inputs[i]);
    }
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: installed_check CLI_OUTPUT_DIR INPUT...\n");
        return 2;
    }
    char header_version[32];
    snprintf(header_version, sizeof header_version, "%d.%d", KT_VERSION_MAJOR, KT_VERSION_MINOR);
    if (strcmp(kt_version(), header_version) != 0 || KT_VERSION_MAJOR != 1) {
        fprintf(stderr, "version %s, header %d.%d\n", kt_version(), KT_VERSION_MAJOR, KT_VERSION_MINOR);
        return 1;
    }
    expected_dir = argv[1];
    inputs = argv + 2;
    input_count = argc - 2;
    pthread_t threads[4];
    for (int t = 0; t < 4; ++t) pthread_create(&threads[t], NULL, worker, NULL);
    for (int t = 0; t < 4; ++t) pthread_join(threads[t], NULL);
    printf("%d identical to the command line's output, %d failed as it did, %d wrong\n", compared, failed_alike,
           failures);
    /* Without a single comparison the run fails, so a wrong CLI_OUTPUT_DIR cannot pass on failing
       inputs alone. */
    return failures == 0 && compared > 0 ? 0 : 1;
}
