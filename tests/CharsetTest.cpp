/*
 * Checks which character set is picked for a locale, through one table and one loop. A row with a
 * codeset goes to charsetOfLocale, a row with nullptr there to charsetOfName, which has only the
 * name to go by.
 */
#include <gtest/gtest.h>

#include "console/screen/Charset.h"

namespace {

TEST(Charset, LocalesAndTheSetsTheGameUsesUnderThem) {
    struct Case {
        const char* name;
        const char* codeset;  // nullptr: the locale is not loaded, its name tells
        std::optional<Charset> charset;
    };
    // The codeset alone does not decide: C and C.ASCII both come with ANSI_X3.4-1968, yet C
    // expects utf8 and C.ASCII expects ascii. Without a codeset, names that carry none, such as
    // pl_PL, give nullopt.
    const Case cases[] = {
        {"C", "ANSI_X3.4-1968", Charset::utf8},
        {"POSIX", "ANSI_X3.4-1968", Charset::utf8},
        {"C.UTF-8", "UTF-8", Charset::utf8},
        {"pl_PL.ISO-8859-2", "ISO-8859-2", Charset::iso8859_2},
        {"C.ASCII", "ANSI_X3.4-1968", Charset::ascii},
        {"de_DE", "ISO-8859-1", Charset::ascii},
        {"C", nullptr, Charset::utf8},
        {"POSIX", nullptr, Charset::utf8},
        {"pl_PL.UTF-8", nullptr, Charset::utf8},
        {"pl_PL.utf8@euro", nullptr, Charset::utf8},
        {"pl_PL.ISO-8859-2", nullptr, Charset::iso8859_2},
        {"pl_PL.iso88592", nullptr, Charset::iso8859_2},
        {"C.ASCII", nullptr, Charset::ascii},
        {"de_DE.ISO-8859-1", nullptr, Charset::ascii},
        {"pl_PL", nullptr, std::nullopt},
        {"polish", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Charset> found =
            c.codeset ? charsetOfLocale(c.name, c.codeset) : charsetOfName(c.name);
        EXPECT_EQ(found, c.charset) << c.name << (c.codeset ? "" : " (by its name)");
    }
}

}  // namespace
