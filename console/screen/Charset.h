#pragma once
// The character sets a terminal may use, as far as the game tells them apart: UTF-8, ISO-8859-2
// (which has every Polish letter) and the rest, of which only the ASCII half is relied on.

#include <string_view>

enum class Charset { utf8, iso8859_2, ascii };

// The set named by a locale's codeset (`nl_langinfo(CODESET)`: "UTF-8", "ISO-8859-2",
// "ANSI_X3.4-1968", ...).
Charset charsetOf(std::string_view codeset);

// The set of the locale that `setlocale` chose, by its name and codeset. The POSIX locale ("C",
// "POSIX"), which is what a system or a session with no locale set gives, counts as UTF-8: that
// is what terminals send today, and a typed Polish name read as ASCII would be lost for good.
Charset charsetOfLocale(std::string_view name, std::string_view codeset);

// The set of a locale that the system lacks (`setlocale` failed), by the codeset that its name
// asks for ("pl_PL.UTF-8", "pl_PL.ISO-8859-2@euro"); a name that asks for none counts as ASCII.
Charset charsetOfMissingLocale(std::string_view name);

// The set the game writes in: the locale's, except that output that is not a terminal keeps
// UTF-8 under an ASCII locale too, so that a script's output keeps its letters.
Charset shownCharset(Charset locale, bool onTerminal);
