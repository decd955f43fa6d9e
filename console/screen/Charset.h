#pragma once
// The character sets a terminal may use, as far as the game tells them apart: UTF-8, ISO-8859-2
// (which has every Polish letter) and the rest, of which only the ASCII half is relied on; and
// the player's locale, which says which one the terminal uses.

#include <optional>
#include <string>
#include <string_view>

enum class Charset { utf8, iso8859_2, ascii };

// Takes the player's locale from the environment, as far as the game uses it: the character
// set (LC_CTYPE), and the system's messages (LC_MESSAGES) when they are Polish, so that a
// report's reason ("Brak dostępu") is in the language of the game; any other language keeps the
// C library's own English. Returns the locale's character set.
Charset adoptEnvironmentLocale();

// The set of the locale that `setlocale` chose, by its name and codeset
// (`nl_langinfo(CODESET)`: "UTF-8", "ISO-8859-2", "ANSI_X3.4-1968", ...). The POSIX locale ("C",
// "POSIX"), which is what a system or a session with no locale set gives, counts as UTF-8: that
// is what terminals send today, and a typed Polish name read as ASCII would be lost for good.
Charset charsetOfLocale(std::string_view name, std::string_view codeset);

// The set that a locale's name says it has, if it says one: its codeset ("pl_PL.UTF-8",
// "pl_PL.ISO-8859-2@euro"), or the POSIX locale's. A locale has the set its name says, whether
// the system has the locale or not; "pl_PL" says none.
std::optional<Charset> charsetOfName(std::string_view name);

// The set the game writes in: the locale's, except that output that is not a terminal keeps
// UTF-8 under an ASCII locale too, so that a script's output keeps its letters.
Charset shownCharset(Charset locale, bool onTerminal);

// Text from outside the game (a file name, the system's reason for a failure) read in `from` and
// shown in `to`: every control character but the line end, and every byte not readable in
// `from`, becomes "?".
std::string recodeOutsideText(std::string_view bytes, Charset from, Charset to);
