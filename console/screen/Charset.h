#pragma once
// The character sets a terminal may use, as far as the game tells them apart: UTF-8, ISO-8859-2
// (which has every Polish letter) and the rest, of which only the ASCII half is relied on.

#include <string_view>

enum class Charset { utf8, iso8859_2, ascii };

// The set named by a locale's codeset (`nl_langinfo(CODESET)`: "UTF-8", "ISO-8859-2",
// "ANSI_X3.4-1968", ...).
Charset charsetOf(std::string_view codeset);

// The set the game writes in: the locale's, except that output that is not a terminal keeps
// UTF-8 under the plain C locale, so a script run with no locale set still reads every letter.
Charset shownCharset(Charset locale, bool onTerminal);
