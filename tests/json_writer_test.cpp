// mtlinfo's JSON strings, unit by unit: a name the system gives in UTF-16
// may hold surrogates that pair with nothing (Windows file names do), which
// no reader could get back from UTF-8; each is written as its own escape,
// and only a high one followed by a low one makes a character.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "mtlinfo/json_writer.h"
#include "platform/platform.h"

namespace {

#ifndef _WIN32
// What the writer puts on standard output for one string.
std::string Written(const std::u16string& units) {
    std::fflush(stdout);
    FILE* captured = std::tmpfile();
    const int saved = dup(1);
    dup2(fileno(captured), 1);
    {
        ChunkedOutput out(true);
        JsonWriter json(out);
        json.Units(units);
        json.Finish();
    }
    platform::FlushOutput();
    dup2(saved, 1);
    close(saved);
    std::string text;
    std::rewind(captured);
    for (int c; (c = std::fgetc(captured)) != EOF;) {
        text += static_cast<char>(c);
    }
    std::fclose(captured);
    return text;
}
#endif

TEST(JsonStrings, SurrogatesPairOnlyHighThenLow) {
#ifdef _WIN32
    GTEST_SKIP() << "captures standard output as a POSIX descriptor";
#else
    struct Case {
        const char* what;
        std::u16string units;
        std::string json;
    };
    const Case cases[] = {
        {"a pair", u"a\xD83D\xDE00z", "\"a\xF0\x9F\x98\x80z\"\n"},
        {"a high one before another character", u"\xD83Dz", "\"\\ud83dz\"\n"},
        {"a high one before a high one and its low one", u"\xD83D\xD83D\xDE00", "\"\\ud83d\xF0\x9F\x98\x80\"\n"},
        {"a high one at the end", u"z\xD83D", "\"z\\ud83d\"\n"},
        {"a low one alone", u"\xDE00z", "\"\\ude00z\"\n"},
        {"a low one before a high one", u"\xDE00\xD83D", "\"\\ude00\\ud83d\"\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Written(c.units), c.json) << c.what;
    }
#endif
}

}  // namespace
