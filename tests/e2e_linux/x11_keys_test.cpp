#include <gtest/gtest.h>
// After the test framework, whose names X.h would clash with.
#include <X11/keysym.h>

#include "linux/x11_keys.h"

namespace varnolt::x11 {
namespace {

constexpr unsigned long kNoSymbol = 0;

// XTest and the raw events count buttons physically: 1 left, 2 middle, 3
// right. A swap here would replay every right click as a middle one.
TEST(X11Keys, EachKeyAndButtonHasItsX11Code) {
    const struct {
        Key key;
        unsigned button;
        unsigned long keysym;
    } keys[] = {
        {Key::Escape, kNotAButton, XK_Escape},
        {Key::LeftButton, 1, kNoSymbol},
        {Key::MiddleButton, 2, kNoSymbol},
        {Key::RightButton, 3, kNoSymbol},
    };
    for (const auto& c : keys) {
        EXPECT_EQ(ButtonNumberOfKey(c.key), c.button) << static_cast<int>(c.key);
        EXPECT_EQ(KeysymOfKey(c.key), c.keysym) << static_cast<int>(c.key);
    }
    const struct {
        Button button;
        Key key;
    } buttons[] = {{Button::Left, Key::LeftButton},
                   {Button::Middle, Key::MiddleButton},
                   {Button::Right, Key::RightButton}};
    // What a recording reads as a button is what a playback presses.
    for (const auto& c : buttons) EXPECT_EQ(ButtonNumber(c.button), ButtonNumberOfKey(c.key));
}

}  // namespace
}  // namespace varnolt::x11
