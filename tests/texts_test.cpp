#include "core/text/texts.h"
#include "core/text/text_columns.h"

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

// The code points of a UTF-8 text.
std::u32string CodePoints(const std::string& text) {
    std::u32string points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? lead : lead & (0x3Fu >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        points.push_back(point);
        i += length;
    }
    return points;
}

bool HasChinese(const std::string& text) {
    for (const char32_t point : CodePoints(text))
        if (point >= 0x2E80) return true;
    return false;
}

// Characters that only Simplified Chinese writes: every one of the Simplified
// table's texts that Traditional writes otherwise, and the commonest others a
// new text may bring. Those that are also Traditional words or names (台, 后,
// 余, 于, 占, 范) are left out.
constexpr const char* kSimplifiedOnly =
    "与个为们会关内写击创务动变号吗员围坏复头夹对将应开弃当录择损换数无时显杀标样没点盘确纳线结统缘脚议设试该"
    "误请读败软载输边过运这选采针锁错键长闭间隐档储让说还从网页区发图实现经认证测单项双签账户码权级释际须简条"
    "问题贴删备护库记忆据计节门阅随难丢两严习书买乱争产亲仅价众优传";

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

// The Traditional table names every text too, with the same blanks; a text
// that is English in the Simplified table (the resolution warning, the error
// title, the lines on stderr) or holds no Chinese is the same bytes; every
// other is written in Traditional characters, none of them Simplified only.
TEST(Texts, TraditionalChineseIsTheSameTextsInTraditionalCharacters) {
    const std::u32string simplifiedOnly = CodePoints(kSimplifiedOnly);
    ASSERT_GT(simplifiedOnly.size(), 100U);
#define VARNOLT_TRADITIONAL(name)                                                          \
    EXPECT_EQ(Blanks(zh_hant::name), Blanks(en::name)) << #name;                           \
    EXPECT_NE(std::string(zh_hant::name), "") << #name;                                    \
    if (!HasChinese(zh::name)) {                                                           \
        EXPECT_STREQ(zh_hant::name, zh::name) << #name;                                    \
    } else {                                                                               \
        EXPECT_TRUE(HasChinese(zh_hant::name)) << #name;                                   \
        for (const char32_t point : CodePoints(zh_hant::name))                             \
            EXPECT_EQ(simplifiedOnly.find(point), std::u32string::npos)                    \
                << #name << " writes U+" << std::hex << static_cast<unsigned long>(point); \
    }
    VARNOLT_TEXTS(VARNOLT_TRADITIONAL)
#undef VARNOLT_TRADITIONAL
    EXPECT_STREQ(zh_hant::kResolutionWarning, en::kResolutionWarning);
    // The buttons that texts name read as the boxes' buttons do.
    EXPECT_NE(std::string(zh_hant::kNoticeIdle).find(zh_hant::kRecordButton), std::string::npos);
    EXPECT_NE(std::string(zh_hant::kNoticePlay).find(zh_hant::kPlayButton), std::string::npos);
    EXPECT_NE(std::string(zh_hant::kNoticeLoad).find(zh_hant::kLoadButton), std::string::npos);
    EXPECT_NE(std::string(zh_hant::kRetryOrCancel).find(zh_hant::kCancelButton), std::string::npos);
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
        {nullptr, nullptr, nullptr, "zh_TW.UTF-8", Language::TraditionalChinese},
        {nullptr, nullptr, nullptr, "zh_HK", Language::TraditionalChinese},
        {nullptr, nullptr, nullptr, "zh_MO.UTF-8", Language::TraditionalChinese},
        {nullptr, nullptr, nullptr, "zh_TW.Big5@stroke", Language::TraditionalChinese},
        {nullptr, nullptr, nullptr, "zh_SG.UTF-8", Language::Chinese},
        {nullptr, nullptr, nullptr, "zh", Language::Chinese},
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
        {"de:zh_TW:en", nullptr, nullptr, "en_US.UTF-8", Language::TraditionalChinese},
        {"zh_HK:zh_CN", nullptr, nullptr, "en_US.UTF-8", Language::TraditionalChinese},
        {"zh_CN:zh_TW", nullptr, nullptr, "zh_TW.UTF-8", Language::Chinese},
        {"", nullptr, nullptr, "zh_TW.UTF-8", Language::TraditionalChinese},
        {nullptr, "zh_TW.UTF-8", nullptr, "zh_CN.UTF-8", Language::TraditionalChinese},
        {"de:fr", nullptr, nullptr, "zh_CN.UTF-8", Language::English},
        {"", nullptr, nullptr, "zh_CN.UTF-8", Language::Chinese},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.lcAll ? c.lcAll : "-") + " " +
                     (c.lcMessages ? c.lcMessages : "-") + " " + (c.lang ? c.lang : "-"));
        EXPECT_EQ(LanguageFor(PosixUiLanguages(c.language, c.lcAll, c.lcMessages, c.lang)), c.expected);
    }
    // BCP 47 tags, as Qt and Windows give them: the script, when named,
    // decides over the region.
    const struct {
        const char* tag;
        Language expected;
    } tags[] = {
        {"zh-Hans-CN", Language::Chinese},
        {"zh-Hans", Language::Chinese},
        {"zh-Hans-HK", Language::Chinese},
        {"zh-CN", Language::Chinese},
        {"zh-SG", Language::Chinese},
        {"zh-Hant-TW", Language::TraditionalChinese},
        {"zh-Hant", Language::TraditionalChinese},
        {"zh-Hant-CN", Language::TraditionalChinese},
        {"zh-TW", Language::TraditionalChinese},
        {"zh-HK", Language::TraditionalChinese},
        {"zh-MO", Language::TraditionalChinese},
        {"ZH-hant-tw", Language::TraditionalChinese},
        {"en-US", Language::English},
    };
    for (const auto& t : tags) EXPECT_EQ(LanguageFor({t.tag}), t.expected) << t.tag;
}

TEST(Texts, TheChosenLanguagesTextsAreInUse) {
    ASSERT_EQ(LanguageInUse(), Language::Chinese);
    EXPECT_STREQ(kRecordButton, zh::kRecordButton);
    UseLanguage(Language::English);
    EXPECT_STREQ(kRecordButton, en::kRecordButton);
    EXPECT_STREQ(kNoticeRecording, en::kNoticeRecording);
    UseLanguage(Language::TraditionalChinese);
    EXPECT_STREQ(kRecordButton, zh_hant::kRecordButton);
    EXPECT_STREQ(kOkButton, zh_hant::kOkButton);
    EXPECT_EQ(LanguageInUse(), Language::TraditionalChinese);
    UseLanguage(Language::Chinese);
    EXPECT_STREQ(kRecordButton, zh::kRecordButton);
}

// A progress line is blanked by the columns the terminal gave it: by bytes, a
// Chinese line's blanks would run past a narrow console's edge and wrap.
TEST(Texts, ColumnsCountWideCharactersTwiceAndMarksNotAtAll) {
    const struct {
        const char* text;
        std::size_t columns;
    } cases[] = {
        {"", 0},
        {"Pass 1 of 3, 12 s left", 22},
        {"回放中", 6},
        {"第 1 遍", 7},
        {"e\xcc\x81", 1},         // e and a combining acute
        {"\xef\xbc\xa1", 2},      // a full-width A
        {"\xf0\xa0\x80\x80", 2},  // a character beyond the first plane
    };
    for (const auto& c : cases) EXPECT_EQ(TextColumns(c.text), c.columns) << c.text;
}

}  // namespace
}  // namespace varnolt::texts
