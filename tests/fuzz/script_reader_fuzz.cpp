// libFuzzer target: any bytes as the script file, through the in-memory
// parsers and the program's own load path (see load_check.h for the rules).
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "load_check.h"

namespace {

// One directory per fuzzing process, reused by every input.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnolt-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchDirectory directory;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string broken = varnolt::fuzzing::CheckScriptBytes(bytes, directory.Path());
    if (!broken.empty()) {
        std::fprintf(stderr, "broken rules:\n%s", broken.c_str());
        std::abort();
    }
    return 0;
}
