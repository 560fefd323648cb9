// The lexer: three passes over a whole program text, run before the text is cut into lines:
// spacing of brackets, string literals into brace groups of character literals, and the
// keywords TRUE and FALSE. Each is one linear scan; none can fail.
#pragma once

#include <string>

namespace zunta {

// Puts one space between every two neighbouring characters of which at least one is a bracket
// ( ) { } and neither is white space. A bracket that stands for a character of its own is left
// as it is: one between the last two double quote marks of a line (the literal that
// `rewrite_string_literals` takes) and one written as a character literal, quote, bracket,
// quote.
std::string space_brackets(std::string text);

// On every line that holds at least two double quote marks, the text between the last two of
// them becomes "{ 'c1' 'c2' ... }", one character literal per character (Unicode scalar value,
// written as itself). An empty literal becomes "{ }".
std::string rewrite_string_literals(std::string text);

// Every whole run of non-white-space characters that is exactly "TRUE" becomes "1", and every
// one that is exactly "FALSE" becomes "0".
std::string rewrite_keywords(std::string text);

}  // namespace zunta
