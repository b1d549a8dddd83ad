#include "core/texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnolt::texts {
namespace {

// The printf conversions a text expects, in order ("%lld", "%s"; "%%" is none).
std::vector<std::string> Blanks(const char* text) {
    std::vector<std::string> blanks;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c != '%') continue;
        if (c[1] == '%') {
            ++c;
            continue;
        }
        std::string blank = "%";
        while (c[1] != '\0' && std::string("diouxXeEfgGcspn").find(c[1]) == std::string::npos) blank += *++c;
        if (c[1] != '\0') blank += *++c;
        blanks.push_back(blank);
    }
    return blanks;
}

// Every text exists in both tables (the list names each, or this does not
// build), with the same blanks in the same order: a text formatted with the
// arguments of the other language's would read memory it was never given.
TEST(Texts, BothLanguagesNameTheSameTextsWithTheSameBlanks) {
    int named = 0;
#define VARNOLT_SAME_BLANKS(name)                           \
    EXPECT_EQ(Blanks(zh::name), Blanks(en::name)) << #name; \
    EXPECT_NE(std::string(en::name), "") << #name;          \
    ++named;
    VARNOLT_TEXTS(VARNOLT_SAME_BLANKS)
#undef VARNOLT_SAME_BLANKS
    EXPECT_GT(named, 70);
    // The one warning that was English from the start stays as it was.
    EXPECT_STREQ(zh::kResolutionWarning, en::kResolutionWarning);
}

TEST(Texts, TheLanguageFollowsTheUsersInterfaceLanguage) {
    const struct {
        const char* language;  // LANGUAGE
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        Language expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, "zh_CN.UTF-8", Language::Chinese},
        {nullptr, nullptr, nullptr, "zh_TW.UTF-8", Language::Chinese},
        {nullptr, nullptr, nullptr, "zh_HK", Language::Chinese},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", Language::English},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", Language::English},
        {nullptr, nullptr, nullptr, "fr_FR", Language::English},
        {nullptr, nullptr, nullptr, "C", Language::English},
        {nullptr, nullptr, nullptr, "C.UTF-8", Language::English},
        {nullptr, nullptr, nullptr, "", Language::English},
        {nullptr, nullptr, nullptr, nullptr, Language::English},
        // "zhx" is no Chinese.
        {nullptr, nullptr, nullptr, "zhx_XX", Language::English},
        // LC_ALL rules the others, then LC_MESSAGES, then LANG.
        {nullptr, "en_GB.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", Language::English},
        {nullptr, "", "zh_CN.UTF-8", "en_US.UTF-8", Language::Chinese},
        // LANGUAGE's list comes first; the first Chinese or English one in it
        // decides.
        {"zh_CN", "C.UTF-8", nullptr, nullptr, Language::Chinese},
        {"de:zh_TW:en", nullptr, nullptr, "en_US.UTF-8", Language::Chinese},
        {"de:fr", nullptr, nullptr, "zh_CN.UTF-8", Language::English},
        {"", nullptr, nullptr, "zh_CN.UTF-8", Language::Chinese},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.lcAll ? c.lcAll : "-") + " " +
                     (c.lcMessages ? c.lcMessages : "-") + " " + (c.lang ? c.lang : "-"));
        EXPECT_EQ(LanguageFor(PosixUiLanguages(c.language, c.lcAll, c.lcMessages, c.lang)), c.expected);
    }
    // BCP 47 tags, as Qt and Windows give them.
    EXPECT_EQ(LanguageFor({"zh-Hans-CN"}), Language::Chinese);
    EXPECT_EQ(LanguageFor({"en-US"}), Language::English);
}

TEST(Texts, TheChosenLanguagesTextsAreInUse) {
    ASSERT_EQ(LanguageInUse(), Language::Chinese);
    EXPECT_STREQ(kRecordButton, zh::kRecordButton);
    UseLanguage(Language::English);
    EXPECT_STREQ(kRecordButton, en::kRecordButton);
    EXPECT_STREQ(kNoticeRecording, en::kNoticeRecording);
    UseLanguage(Language::Chinese);
    EXPECT_STREQ(kRecordButton, zh::kRecordButton);
}

}  // namespace
}  // namespace varnolt::texts
