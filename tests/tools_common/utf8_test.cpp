// Strict UTF-8, the one rule of every host: which bytes are text, what the
// text shows of the rest, and the UTF-16 of MATLAB's char.
#include <gtest/gtest.h>

#include <string>

#include "tools/common/utf8.h"

namespace {

using ostrel::tools::isValidUtf8;
using ostrel::tools::utf16;
using ostrel::tools::validUtf8;

// One row feeds the same bytes to the three functions under test: valid is the answer of
// isValidUtf8, shown the text of validUtf8, and units the UTF-16 of that shown text. A rule
// changed in one function but not in the others fails the row.
struct Case {
    const char* label;
    std::string bytes;
    bool valid;
    std::string shown;     // validUtf8
    std::u16string units;  // utf16
};

TEST(Utf8, TheStrictRule) {
    // Each byte that belongs to no valid sequence is replaced on its own: the surrogate ED A0 80
    // gives three of these, and the cut-short E2 82 gives two, not one for the broken sequence.
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const Case cases[] = {
        {"empty", "", true, "", u""},
        {"ascii", "a/b.wfm", true, "a/b.wfm", u"a/b.wfm"},
        {"two bytes", "caf\xC3\xA9", true, "caf\xC3\xA9", u"caf\u00E9"},
        {"three bytes", "\xE2\x82\xAC", true, "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"largest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"latin-1 byte", "caf\xE9", false, "caf" + r, u"caf\uFFFD"},
        {"overlong slash", "\xC0\xAF", false, r + r, u"\uFFFD\uFFFD"},
        {"overlong three", "\xE0\x80\xAF", false, r + r + r, u"\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", false, r + r + r, u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, r + r + r + r, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut short", "a\xE2\x82", false, "a" + r + r, u"a\uFFFD\uFFFD"},
        {"lone continuation", "\x80z", false, r + "z", u"\uFFFDz"},
        {"NUL is text", std::string("a\0b", 3), true, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.label;
        EXPECT_EQ(validUtf8(c.bytes), c.shown) << c.label;
        EXPECT_TRUE(utf16(c.bytes) == c.units) << c.label;
        // Holds for the invalid rows too: whatever comes in, the shown text is itself valid, so a
        // second pass has nothing left to replace.
        EXPECT_TRUE(isValidUtf8(validUtf8(c.bytes))) << c.label;
    }
}

}  // namespace
