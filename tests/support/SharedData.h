#pragma once
// Where the shared reference material (models, vectors) is, and what a test
// that needs a missing part of it does: it skips, saying what is missing, or,
// when the build requires the shared data (MPC_REQUIRE_SHARED, on in CI),
// fails with that one line.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mpc::test {

// MPC_SHARED_DIR from the environment when set, else the folder the build was
// configured with (CMake's MPC_SHARED_DIR). It need not exist.
std::filesystem::path sharedDir();
inline std::filesystem::path shared(const std::filesystem::path& relative) {
    return sharedDir() / relative;
}

// MPC_REQUIRE_SHARED from the environment when set (empty, 0, OFF, FALSE or
// NO: not required), else the build's setting (CMake's MPC_REQUIRE_SHARED).
bool sharedRequired();

// Empty when the path (or every path) exists; relative paths are taken under
// sharedDir(). Else one line naming the outermost folder or file missing.
std::string missingShared(const std::filesystem::path& path);
std::string missingShared(const std::vector<std::filesystem::path>& paths);

} // namespace mpc::test

// Skips the running test, or fails it when the shared data is required,
// unless `what` (a path or a vector of paths) exists. Use in a test body or
// in SetUp.
#define MPC_NEED_SHARED(what)                                                                                \
    do {                                                                                                     \
        if (const std::string mpcMissing = ::mpc::test::missingShared(what); !mpcMissing.empty()) {          \
            if (::mpc::test::sharedRequired()) GTEST_FAIL() << mpcMissing << " (MPC_REQUIRE_SHARED is on)";  \
            GTEST_SKIP() << mpcMissing                                                                       \
                         << " (set MPC_SHARED_DIR; MPC_REQUIRE_SHARED=ON makes this a failure)";             \
        }                                                                                                    \
    } while (false)
