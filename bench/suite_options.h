// suite_options.h: the flags of this suite's benchmark binaries, read after
// Google Benchmark has taken its own.
// SPDX-License-Identifier: MIT

#ifndef ZELK_BENCH_SUITE_OPTIONS_H
#define ZELK_BENCH_SUITE_OPTIONS_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelk_bench {

struct SUITE_OPTIONS {
    // --zelk_smoke: the smallest sizes only, so that every benchmark runs
    // once in a few seconds; for CI, which checks that the suite still
    // builds and runs, not how fast anything is.
    bool smoke = false;
};

// Exits with a usage line on a flag it does not know.
inline SUITE_OPTIONS parse_suite_options(int argc, char** argv) {
    SUITE_OPTIONS options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--zelk_smoke") == 0) {
            options.smoke = true;
        } else {
            std::fprintf(stderr,
                         "%s: unknown flag %s\n"
                         "usage: %s [--zelk_smoke] [Google Benchmark flags]\n",
                         argv[0], argv[i], argv[0]);
            std::exit(2);
        }
    }
    return options;
}

}  // namespace zelk_bench

#endif  // ZELK_BENCH_SUITE_OPTIONS_H
