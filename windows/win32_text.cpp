#include "windows/win32_text.h"

namespace varnolt::win32 {

std::wstring GeneralDateTime(const LocalTime& time) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(time.year);
    st.wMonth = static_cast<WORD>(time.month);
    st.wDay = static_cast<WORD>(time.day);
    st.wHour = static_cast<WORD>(time.hour);
    st.wMinute = static_cast<WORD>(time.minute);
    st.wSecond = static_cast<WORD>(time.second);

    wchar_t date[128] = {};
    if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 128) <= 0) date[0] = L'\0';
    std::wstring text = date;
    if (time.hour == 0 && time.minute == 0 && time.second == 0) return text;

    wchar_t clock[128] = {};
    if (GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, clock, 128) <= 0) clock[0] = L'\0';
    text += L' ';
    text += clock;
    return text;
}

}  // namespace varnolt::win32
