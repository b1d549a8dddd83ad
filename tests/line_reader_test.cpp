#include "core/script/line_reader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace varnolt {
namespace {

// Hands out at most `step` bytes a call, so that line ends fall across reads.
class TricklingReader final : public FileReader {
public:
    TricklingReader(std::string bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {}
    std::ptrdiff_t Read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min({size, step_, bytes_.size() - pos_});
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    std::string Error() const override { return {}; }

private:
    std::string bytes_;
    std::size_t step_;
    std::size_t pos_ = 0;
};

std::vector<std::string> Lines(const std::string& bytes, std::size_t step) {
    TricklingReader file(bytes, step);
    LineReader reader(file);
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.Next(line) == LineReader::Result::Line) lines.emplace_back(line);
    return lines;
}

TEST(LineReader, SplitsOnEveryKindOfLineEndWhereverReadsFall) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"\r\n", {""}},
    };
    for (const Case& c : cases) {
        for (std::size_t step : {1u, 2u, 3u, 1u << 20}) {
            EXPECT_EQ(Lines(c.bytes, step), c.lines) << "step " << step;
        }
    }
}

TEST(LineReader, LinesLongerThanABlockSurviveRefills) {
    const std::string longLine(LineReader::kBlockSize + 17, 'x');
    EXPECT_EQ(Lines(longLine + "\r\nend", 4096), (std::vector<std::string>{longLine, "end"}));
}

}  // namespace
}  // namespace varnolt
