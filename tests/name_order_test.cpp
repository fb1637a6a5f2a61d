// The listing order and the name matching of the platform layer, the same
// on every build: NTFS's, that is UTF-16 code units compared after mapping
// each through the upper-case table of Windows' NTFS, ties broken by the
// bytes.

#include <gtest/gtest.h>

#include <string>

#include "platform/names.h"
#include "platform/platform.h"
#ifndef _WIN32
#include "tests/support/ntfs_image.h"
#endif

namespace {

using platform::CompareNamesIgnoringCase;
using platform::ListsBefore;

struct Pair {
    const char* first;
    const char* second;
    const char* why;
};

TEST(NameOrder, EachPairListsFirstBeforeSecond) {
    // The table is aligned by hand.
    // clang-format off
    const Pair pairs[] = {
        {"a.mtl", "a.mtl.mtl", "a name before the longer names it starts"},
        {"a", "a.mtl", "the empty rest first"},
        {"A.MTL", "b.mtl", "letters compared upper-cased"},
        {"b.mtl", "C.mtl", "letters compared upper-cased"},
        {"10.mtl", "9.mtl", "digits as characters, not numbers"},
        {"Zeta.mtl", "_x.mtl", "'_' after 'Z' once lower case is gone"},
        {"b.mtl", "_x.mtl", "'_' after every letter"},
        {".mtl", "0.mtl", "'.' before digits"},
        {"AB", "Ab", "equal but for case: by the bytes"},
        {"Ab", "aB", "equal but for case: by the bytes"},
        {"aB", "ab", "equal but for case: by the bytes"},
        {"élan.mtl", "Über.mtl", "É (U+00C9) before Ü (U+00DC)"},
        {"Über.mtl", "über.mtl", "equal but for case: by the bytes"},
        {"cafz.mtl", "café.mtl", "É after every ASCII letter"},
        {"ÿ.mtl", "ž.mtl", "ÿ upper-cases to Ÿ (U+0178), before Ž (U+017D)"},
        {"b.mtl", "ā.mtl", "ā (U+0101) is Ā (U+0100), after ASCII"},
        {"αlpha.mtl", "Ωmega.mtl", "Α (U+0391) before Ω (U+03A9)"},
        {"σigma.mtl", "Τau.mtl", "σ upper-cases to Σ (U+03A3), before Τ (U+03A4)"},
        {"Τau.mtl", "ςigma.mtl", "NTFS keeps the final sigma ς (U+03C2), after Τ (U+03A4)"},
        {"λίθοφ.mtl", "λίθος.mtl", "Φ (U+03A6) before ς (U+03C2)"},
        {"Jale.mtl", "ıyi.mtl", "NTFS keeps the dotless ı (U+0131), after J"},
        {"Ǆ1.mtl", "ǅ0.mtl", "NTFS keeps the title-case ǅ (U+01C5), after Ǆ (U+01C4)"},
        {"ა.mtl", "ᄀ.mtl", "Georgian Mkhedruli kept (U+10D0), before Hangul jamo (U+1100)"},
        {"Ꭰ1.mtl", "ꭰ0.mtl", "a Cherokee small letter kept (U+AB70), after its capital (U+13A0)"},
        {"ɡ1.mtl", "Ɡ0.mtl", "ɡ (U+0261) is older than its capital (U+A7AC), and kept"},
        {"Ωmega.mtl", "ωmega.mtl", "equal but for case: by the bytes"},
        {"Ωmega.mtl", "テクスチャ.mtl", "Greek before katakana"},
        {"テクスチャ.mtl", "日本.mtl", "katakana (U+30C6) before kanji (U+65E5)"},
        {"日本.mtl", "🎨paint.mtl", "an emoji is a surrogate pair from U+D83C"},
        {"🎨paint.mtl", "ｄefault.mtl", "code units, not code points: U+D83C before U+FF24"},
        // The edges of the plane and beyond it.
        {"a.mtl", "\U00010000.mtl", "U+10000 is the pair D800 DC00, not one unit"},
        {"\uFFFD.mtl", "\uFFFF.mtl", "U+FFFF is one unit, the last of the plane"},
        {"\U00010000.mtl", "\U0010FFFF.mtl", "D800 DC00 before DBFF DFFF"},
        {"\U0010FFFF.mtl", "ｄefault.mtl", "U+10FFFF is DBFF DFFF, before U+FF24"},
        {"\U0010FFFF.mtl", "\uFFFF.mtl", "DBFF before FFFF"},
        {"日本.mtl", "\U00010000.mtl", "U+65E5 before D800"},
        {"z.mtl", "ｄefault.mtl", "full-width ｄ is Ｄ (U+FF24), not D"},
        {"日本.mtl", "\x80.mtl", "a byte that is no UTF-8 counts as U+DC80 + byte"},
        {"\xff.mtl", "ｄefault.mtl", "U+DCFF before U+FF24"},
        {"\x80" "a", "\x80" "b", "invalid names are ordered too"},
        {"a.mtl", "\xE0\x80\x80.mtl", "an overlong form of U+0000 is no character: its bytes count from U+DCE0"},
        {"\xE0\x80\x80.mtl", "ｄefault.mtl", "U+DCE0 before U+FF24"},
#ifdef _WIN32
        // The three-byte form of a surrogate is the unpaired surrogate an
        // NTFS name may hold.
        {"\xED\xA0\x80.mtl", "\xF4\x8F\xBF\xBF.mtl", "U+D800 before DBFF DFFF"},
        {"\xEE.mtl", "\xED\xBF\xBF.mtl", "U+DCEE before U+DFFF"},
#else
        // Here it is not well-formed: its bytes count from U+DCED, as
        // mtlinfo's JSON shows them.
        {"\xC3.mtl", "\xED\xA0\x80.mtl", "U+DCC3 before U+DCED"},
        {"\xED\xBF\xBF.mtl", "\xEE.mtl", "U+DCED before U+DCEE"},
        {"\xF4\x8F\xBF\xBF.mtl", "\xED\xA0\x80.mtl", "U+10FFFF is DBFF DFFF, before U+DCED"},
        {"\xED\xA0\x80.mtl", "\xED\xBF\xBF.mtl", "DCED DCA0 before DCED DCBF"},
#endif
    };
    // clang-format on
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(std::string(pair.first) + " / " + pair.second + ": " + pair.why);
        EXPECT_TRUE(ListsBefore(pair.first, pair.second));
        EXPECT_FALSE(ListsBefore(pair.second, pair.first));
    }
}

TEST(NameOrder, NoNameListsBeforeItself) {
    for (const char* name : {"", "a.mtl", "Über.mtl", "🎨", "\xff"}) {
        EXPECT_FALSE(ListsBefore(name, name)) << name;
    }
}

struct Match {
    const char* a;
    const char* b;
    bool same;
};

TEST(NameMatch, IgnoresCaseAsNtfsDoes) {
    const Match matches[] = {
        {"default.mtl", "DEFAULT.MTL", true},
        {"Default.Mtl", "default.mtl", true},
        {"ÉLAN.MTL", "élan.mtl", true},
        {"ΩMEGA", "ωmega", true},
        {"ΣΊΣΥΦΟΣ", "σίσυφοσ", true},
        {"ΣΊΣΥΦΟΣ", "σίσυφος", false},  // NTFS keeps the final sigma
        {"ǅ", "Ǆ", false},              // and the title case ǅ
        {"ı", "I", false},              // and the dotless ı
        {"ｄefault.mtl", "default.mtl", false},
        {"dеfault.mtl", "default.mtl", false},  // Cyrillic е
        {"ā.mtl", "a.mtl", false},
        {"straße", "STRASSE", false},  // ß has no one-letter upper case
        {"a.mtl", "a.mtl.mtl", false},
        {"\x80", "\x81", false},
    };
    for (const Match& match : matches) {
        SCOPED_TRACE(std::string(match.a) + " / " + match.b);
        EXPECT_EQ(CompareNamesIgnoringCase(match.a, match.b) == 0, match.same);
        EXPECT_EQ(CompareNamesIgnoringCase(match.b, match.a) == 0, match.same);
    }
    // Its sign is the listing order's.
    EXPECT_LT(CompareNamesIgnoringCase("élan.mtl", "Über.mtl"), 0);
    EXPECT_GT(CompareNamesIgnoringCase("_x.mtl", "Zeta.mtl"), 0);
}

TEST(NameMatch, SuffixInAnyCase) {
    EXPECT_TRUE(platform::EndsWithIgnoringCase("a.MTL", ".mtl"));
    EXPECT_TRUE(platform::EndsWithIgnoringCase("日本.Mtl", ".mtl"));
    EXPECT_TRUE(platform::EndsWithIgnoringCase(".mtl", ".mtl"));
    EXPECT_FALSE(platform::EndsWithIgnoringCase("a.mtlx", ".mtl"));
    EXPECT_FALSE(platform::EndsWithIgnoringCase("a.ｍｔｌ", ".mtl"));
    EXPECT_FALSE(platform::EndsWithIgnoringCase("mtl", ".mtl"));
}

// How a Windows program matches the wildcards of a file argument, letter
// case ignored as NTFS ignores it.
TEST(NameMatch, WildcardsOfAFileArgument) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"stone.mtl", "*.mtl", true},
        {"Slate.MTL", "s*.mtl", true},
        {"ÉLAN.mtl", "é*", true},
        {".mtl", "*.mtl", true},
        {"stone.mtl", "stone.mtl", true},
        {"pack.mtlx", "*.mtl", false},  // Windows' short name PACK~1.MTL is no name of it
        {"wood.mtl", "s*.mtl", false},
        {"wood.mtl", "?ood.mtl", true},
        {"wood.mtl", "??ood.mtl", false},
        {"wood.mtl", "w??d.*", true},
        {"🎨.mtl", "??.mtl", true},  // two code units
        {"🎨.mtl", "?.mtl", false},
        {"a.b.mtl", "*.*.mtl", true},
        {"abab.mtl", "*ab.mtl", true},  // the star gives back what the rest needs
        {"abac.mtl", "*ab.mtl", false},
        {"x", "*.*", true},  // as cmd's users expect
        {"pack", "pack.*", true},
        {"pack.mtl", "pack.*", true},
        {"pack", "pack.mtl", false},
        {"", "*", true},
        {"a", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::MatchesWildcards(c.name, c.pattern), c.matches) << c.name << " / " << c.pattern;
    }
}

struct Decoding {
    std::string utf8;
    std::u16string units;
    bool roundTrips;  // encoding the units gives the same bytes back
};

TEST(NameUnits, DecodeUtf8AndGiveEveryOtherByteAFixedUnit) {
    // The table is aligned by hand.
    // clang-format off
    const Decoding cases[] = {
        {"a.mtl", u"a.mtl", true},
        {"café", u"caf\u00E9", true},
        {"日本", u"\u65E5\u672C", true},
        {"🎨", u"\xD83C\xDFA8", true},
        {"\xED\xA0\x80", u"\xD800", true},  // an unpaired surrogate as the Windows build carries it
        {"\xED\xB3\xBF", u"\xDCFF", true},
        {"\x80", u"\xDC80", false},
        {"a\xFFz", u"a\xDCFFz", false},
        {"\xC0\xAF", u"\xDCC0\xDCAF", false},                  // overlong '/'
        {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80", false},  // above U+10FFFF
        {"\xE0\x80\x80", u"\xDCE0\xDC80\xDC80", false},              // overlong U+0000
        {"\xE0\x9F\xBF", u"\xDCE0\xDC9F\xDCBF", false},              // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", u"\xDCF0\xDC8F\xDCBF\xDCBF", false},  // overlong U+FFFF
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", true},                 // U+10FFFF, the last there is
        {"\xF0\x90\x80\x80", u"\xD800\xDC00", true},                 // U+10000, the first beyond the plane
        {"\xEF\xBF\xBF", u"\xFFFF", true},                             // U+FFFF, the last of the plane
        {"\xE0\xA0\x80", u"\x0800", true},                             // the first three-byte form
        {"\xE6\x97", u"\xDCE6\xDC97", false},                  // cut short
        {"\xE6\x97" "a", u"\xDCE6\xDC97" "a", false},
    };
    // clang-format on
    for (const Decoding& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(platform::Utf16FromUtf8(c.utf8), c.units);
        if (c.roundTrips) {
            EXPECT_EQ(platform::Utf8FromUtf16(c.units), c.utf8);
        }
    }
}

// What NTFS's table holds, and where it differs from Unicode's simple
// upper case (the second column where they differ).
TEST(UpperCase, AsTheNtfsTableOfWindowsHoldsIt) {
    // The table is aligned by hand.
    // clang-format off
    const std::pair<char16_t, char16_t> mappings[] = {
        {u'a', u'A'},     {u'z', u'Z'},     {u'A', u'A'},     {u'_', u'_'},     {0x00E9, 0x00C9}, {0x00FF, 0x0178},
        {0x00DF, 0x00DF}, {0x0101, 0x0100}, {0x01C6, 0x01C4}, {0x03C3, 0x03A3}, {0x03C9, 0x03A9}, {0x0451, 0x0401},
        {0x1F00, 0x1F08}, {0x1F80, 0x1F88}, {0x2170, 0x2160}, {0x24D0, 0x24B6}, {0xFF44, 0xFF24}, {0x30C6, 0x30C6},
        {0x2C65, 0x023A}, {0xA641, 0xA640}, {0xD83C, 0xD83C}, {0xDFA8, 0xDFA8}, {0xFFFF, 0xFFFF},
        // Kept as they are, where Unicode upper-cases them.
        {0x00B5, 0x00B5}, {0x0131, 0x0131}, {0x017F, 0x017F}, {0x01C5, 0x01C5}, {0x03C2, 0x03C2}, {0x03D0, 0x03D0},
        {0x10D0, 0x10D0}, {0xAB70, 0xAB70}, {0x0261, 0x0261}, {0xA7C1, 0xA7C1}, {0x1E9B, 0x1E9B},
    };
    // clang-format on
    for (const auto& mapping : mappings) {
        EXPECT_EQ(static_cast<unsigned>(platform::UpperCaseUnit(mapping.first)), static_cast<unsigned>(mapping.second))
            << std::hex << static_cast<unsigned>(mapping.first);
    }
}

#ifndef _WIN32
// Every unit as the $UpCase file of a volume that ntfs-3g's mkntfs formats
// holds it, which is the table Windows 8 and later write.
TEST(UpperCase, IsTheTableOfAFreshNtfsVolume) {
    const std::string missing = NtfsImage::MissingTools();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    NtfsImage volume;
    std::string why;
    ASSERT_TRUE(volume.Format(why)) << why;
    std::vector<char16_t> table;
    ASSERT_TRUE(volume.ReadUpCase(table, why)) << why;
    int differences = 0;
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
        const unsigned expected = table[unit];
        const unsigned ours = platform::UpperCaseUnit(static_cast<char16_t>(unit));
        if (ours != expected && ++differences <= 10) {
            ADD_FAILURE() << std::hex << "U+" << unit << ": NTFS " << expected << ", table " << ours;
        }
    }
    EXPECT_EQ(differences, 0);
}
#endif

}  // namespace
