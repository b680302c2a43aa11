/*
 * Runs the program and turns any exception that escapes it into a stderr line and exit status 1.
 */
#include "app/app.h"

#include <cstdio>
#include <exception>

int main(int argc, char *argv[])
{
    try {
        return korvane::run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "korvane: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "korvane: start-up failed\n");
    }
    return 1;
}
