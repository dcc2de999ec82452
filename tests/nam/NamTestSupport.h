// Helpers shared by the model engine's tests: where the shared reference
// material is, raw float64 files, and temporary files of a test's making.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace namtest {

// The shared folder (MPC_SHARED_DIR, else ../shared beside the source tree)
// or an empty path when it is not there.
inline std::filesystem::path sharedNamDir() {
    std::filesystem::path base;
    if (const char* s = std::getenv("MPC_SHARED_DIR"); s && *s)
        base = s;
    else
        base = std::filesystem::path(NAM_TEST_SOURCE_DIR) / ".." / "shared";
    const auto dir = base / "nam";
    std::error_code ec;
    return std::filesystem::is_directory(dir / "vectors", ec) ? dir : std::filesystem::path();
}

inline std::vector<double> readF64(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> v(raw.size() / sizeof(double));
    std::copy(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(v.size() * sizeof(double)),
              reinterpret_cast<char*>(v.data()));
    return v;
}

// A file under the test's own temporary folder, removed with the object.
class TempFile {
public:
    TempFile(const std::string& name, const std::string& bytes) {
        path_ = std::filesystem::temp_directory_path() /
                ("namtest_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++) + "_" + name);
        std::ofstream out(path_, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    static int& counter() {
        static int c = 0;
        return c;
    }
    std::filesystem::path path_;
};

} // namespace namtest
