#include "console/screen/Charset.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "common/Bytes.h"

namespace {

// The set named by a locale's codeset.
Charset charsetOf(std::string_view codeset) {
    // Spellings differ ("UTF-8", "utf8", "ISO_8859-2"): compare letters and digits only.
    std::string name;
    for (const char c : codeset) {
        const char upper = asciiUpper(c);
        if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')) name += upper;
    }
    if (name == "UTF8") return Charset::utf8;
    if (name == "ISO88592") return Charset::iso8859_2;
    return Charset::ascii;
}

// The locale asked for `category` ("LC_CTYPE"), found as the C library looks for it.
std::string_view requestedLocale(const char* category) {
    for (const char* variable : {"LC_ALL", category, "LANG"})
        if (const char* value = std::getenv(variable); value && *value) return value;
    return "C";
}

// By the language of a name: language[_territory][.codeset][@modifier].
bool isPolish(std::string_view locale) {
    return locale.substr(0, locale.find_first_of("_.@")) == "pl";
}

}  // namespace

Charset adoptEnvironmentLocale() {
    // The variables are looked at before a locale is loaded: loading one costs every start.
    const bool polishMessages = isPolish(requestedLocale("LC_MESSAGES"));
    if (polishMessages) std::setlocale(LC_MESSAGES, "");
    const std::string_view name = requestedLocale("LC_CTYPE");
    // A name that says its set is taken at its word, as loading the locale would tell the same.
    // Polish messages need it loaded: the C library gives them in the locale's set.
    const std::optional<Charset> named = charsetOfName(name);
    if (named && !polishMessages) return *named;
    if (const char* chosen = std::setlocale(LC_CTYPE, ""))
        return charsetOfLocale(chosen, nl_langinfo(CODESET));
    // A locale the system lacks: the set its name asks for, ASCII if it asks for none.
    return named.value_or(Charset::ascii);
}

Charset charsetOfLocale(std::string_view name, std::string_view codeset) {
    if (name == "C" || name == "POSIX") return Charset::utf8;
    return charsetOf(codeset);
}

std::optional<Charset> charsetOfName(std::string_view name) {
    if (name == "C" || name == "POSIX") return Charset::utf8;
    // language[_territory][.codeset][@modifier]
    name = name.substr(0, name.find('@'));
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return charsetOf(name.substr(dot + 1));
}

Charset shownCharset(Charset locale, bool onTerminal) {
    return !onTerminal && locale == Charset::ascii ? Charset::utf8 : locale;
}
