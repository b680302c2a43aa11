#pragma once

// Pieces shared by the byte view's source files; not part of its interface.

namespace korvane::detail {

// Raises a flag for the life of a scope, on every way out.
struct FlagGuard {
    bool &flag;
    explicit FlagGuard(bool &f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
    FlagGuard(const FlagGuard &) = delete;
    FlagGuard &operator=(const FlagGuard &) = delete;
};

} // namespace korvane::detail
