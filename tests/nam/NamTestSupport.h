// Helpers shared by the model engine's tests: where the shared reference
// material is, raw float64 files, and temporary files of a test's making.
#pragma once

#include "tests/support/SharedData.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace namtest {

// The shared folder's nam/ (models, vectors). It may be missing: a test
// that reads it checks what it needs with MPC_NEED_SHARED first.
inline std::filesystem::path sharedNamDir() {
    return mpc::test::shared("nam");
}

// Whether the fixed-size layer kernels give the general path's values bit
// for bit on this build: everywhere but on x86-64 compiled with FMA
// (-march=native), where GCC fuses each path's products and sums as it
// sees fit.
#if defined(__x86_64__) && defined(__FMA__)
inline constexpr bool kFixedShapesExact = false;
#else
inline constexpr bool kFixedShapesExact = true;
#endif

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
