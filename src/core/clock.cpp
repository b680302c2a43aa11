/*
 * Reads the steady clock, which never steps back, and the system clock, both as seconds in a
 * double.
 */
#include "core/clock.h"

#include <chrono>

namespace korvane {

double monotonic_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double wall_clock_seconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace korvane
