// Replays the fuzz seeds and every input the fuzzer ever broke the program with
// through the same rules as the fuzz target, on the ordinary build.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "load_check.h"

namespace varnolt::fuzzing {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FilesIn(const fs::path& directory) {
    std::vector<fs::path> files;
    if (!fs::is_directory(directory)) return files;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class KeptInputs : public ::testing::Test {
protected:
    KeptInputs() {
        std::string pattern = (fs::temp_directory_path() / "varnolt-fuzz-inputs-XXXXXX").string();
        directory_ = mkdtemp(pattern.data());
    }
    ~KeptInputs() override { fs::remove_all(directory_); }

    // Returns how many files were checked.
    std::size_t CheckAll(const char* folder) {
        const std::vector<fs::path> files = FilesIn(fs::path(VARNOLT_FUZZ_INPUTS) / folder);
        for (const fs::path& file : files) {
            SCOPED_TRACE(file.filename().string());
            EXPECT_EQ(CheckScriptBytes(Contents(file), directory_), "");
        }
        return files.size();
    }

    fs::path directory_;
};

TEST_F(KeptInputs, SeedsLoadOrAreRefusedCleanly) {
    EXPECT_GT(CheckAll("corpus"), 0u) << "no seeds found";
}

TEST_F(KeptInputs, PastFindingsLoadOrAreRefusedCleanly) {
    CheckAll("regressions");
}

}  // namespace
}  // namespace varnolt::fuzzing
