#pragma once

namespace korvane {

// Seconds on the monotonic clock: for deltas and ordering of captured chunks.
double monotonic_seconds();

// Seconds since the epoch: for display, files and the relay wire.
double wall_clock_seconds();

} // namespace korvane
