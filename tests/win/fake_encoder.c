/* A stand-in for ffmpeg in the Windows video tests: copies its standard input
   to the file named by its last argument (a file: URL), or, with
   FAKE_ENCODER_FAIL set, reads a little, prints a last line and fails. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    const char* last = argc > 1 ? argv[argc - 1] : "";
    const char* record = getenv("FAKE_ENCODER_ARGS");
    if (record) {
        FILE* args = fopen(record, "wb");
        if (args) {
            for (int i = 1; i < argc; ++i) fprintf(args, "%s\n", argv[i]);
            fclose(args);
        }
    }
    if (strncmp(last, "file:", 5) != 0) {
        fprintf(stderr, "fake encoder: the output is not a file: URL\n");
        return 2;
    }
    _setmode(_fileno(stdin), _O_BINARY);
    FILE* out = fopen(last + 5, "wb");
    if (!out) {
        fprintf(stderr, "fake encoder: cannot open the output\n");
        return 2;
    }
    static char buffer[65536];
    size_t n;
    if (getenv("FAKE_ENCODER_FAIL")) {
        n = fread(buffer, 1, 100, stdin);
        fwrite(buffer, 1, n, out);
        fclose(out);
        fprintf(stderr, "starting\nfake encoder: disk on fire\n");
        return 1;
    }
    while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) fwrite(buffer, 1, n, out);
    return fclose(out) == 0 ? 0 : 3;
}
