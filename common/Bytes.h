#pragma once
// Byte-level tests of text that the screen, the tune parser, the code-page names and the record
// files share.

// A blank between the fields of a line: a space or a tab.
constexpr bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// `c` with an ASCII small letter made capital; every other byte as it is, whatever the locale
// says of letters.
constexpr char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
