/*
 * Finds the shared reference data and reports what is missing from it. The folder and the required
 * switch are read from the environment at each call, with values compiled in by the build as
 * fallback. An empty string from missingShared means everything was found; for a list, the first
 * missing path ends the search.
 */
#include "tests/support/SharedData.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace mpc::test {

namespace fs = std::filesystem;

fs::path sharedDir() {
    if (const char* dir = std::getenv("MPC_SHARED_DIR"); dir != nullptr && *dir != '\0') return dir;
    return MPC_TEST_SHARED_DIR;
}

bool sharedRequired() {
    const char* value = std::getenv("MPC_REQUIRE_SHARED");
    if (value == nullptr) return MPC_TEST_REQUIRE_SHARED != 0;
    std::string v(value);
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
    return !(v.empty() || v == "0" || v == "off" || v == "false" || v == "no");
}

std::string missingShared(const fs::path& path) {
    const fs::path full = sharedDir() / path;
    std::error_code ec;
    if (fs::exists(full, ec)) return std::string();
    // Climbs while the parent is missing too: if only /data exists, /data/a/b.bin is reported as
    // /data/a.
    fs::path outer = full;
    while (outer.has_relative_path() && !outer.parent_path().empty() && !fs::exists(outer.parent_path(), ec))
        outer = outer.parent_path();
    std::string line = "shared data missing: " + outer.string();
    if (outer != full) line += " (wanted " + full.string() + ")";
    return line;
}

std::string missingShared(const std::vector<fs::path>& paths) {
    for (const fs::path& p : paths)
        if (std::string line = missingShared(p); !line.empty()) return line;
    return std::string();
}

} // namespace mpc::test
