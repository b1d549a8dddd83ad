#include "core/texts.h"

namespace varnolt::texts {
namespace {

Language inUse = Language::Chinese;

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "zh", "zh-CN", "zh_TW.UTF-8", "zh@…": the language is what stands before
// the first separator.
bool IsLanguage(const std::string& tag, const std::string& language) {
    const std::string lower = Lower(tag);
    if (lower.rfind(language, 0) != 0) return false;
    if (lower.size() == language.size()) return true;
    const char next = lower[language.size()];
    return next == '-' || next == '_' || next == '.' || next == '@';
}

}  // namespace

void UseLanguage(Language language) {
    inUse = language;
#define VARNOLT_TEXT_CHOSEN(name) name = language == Language::Chinese ? zh::name : en::name;
    VARNOLT_TEXTS(VARNOLT_TEXT_CHOSEN)
#undef VARNOLT_TEXT_CHOSEN
}

Language LanguageInUse() {
    return inUse;
}

Language LanguageFor(const std::vector<std::string>& preferred) {
    for (const std::string& tag : preferred) {
        if (IsLanguage(tag, "zh")) return Language::Chinese;
        if (IsLanguage(tag, "en")) return Language::English;
    }
    return Language::English;
}

std::vector<std::string> PosixUiLanguages(const char* language, const char* lcAll, const char* lcMessages,
                                          const char* lang) {
    std::vector<std::string> languages;
    if (language != nullptr) {
        const std::string list = language;
        std::size_t start = 0;
        for (;;) {
            const std::size_t colon = list.find(':', start);
            const std::string item = list.substr(start, colon == std::string::npos ? colon : colon - start);
            if (!item.empty()) languages.push_back(item);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        if (!languages.empty()) return languages;
    }
    for (const char* value : {lcAll, lcMessages, lang})
        if (value != nullptr && *value != '\0') return {value};
    return languages;
}

}  // namespace varnolt::texts
