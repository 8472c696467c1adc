// The XPath lexer: bytes in, tokens out.
//
// v_lexico_decode reads the whole byte stream into the token list. It never
// fails: bytes it has no use for become one-byte tokens of their class, which
// the grammar then refuses. Blanks stay in the list as tokens of kind
// lex_space until the token pass removes them.
//
// Names are made of letters, digits, '.', '-', '_' and the extender byte, and
// start with a letter or '_'; a ':' ends a name, so a prefixed name is three
// tokens. A number is digits with at most one '.', which may come first. A
// literal is the text between two equal quotes, with no escape; a literal
// left open at the end of the expression is dropped. Bytes of 0xC0 and more
// count as letters and 0x80-0xBF as unusable, so a UTF-8 letter outside
// ASCII splits a name.
#pragma once

#include <cstddef>

#include "xml/xpath/byte_stream.h"
#include "xml/xpath/lexico.h"
#include "xml/xpath/token_list.h"

namespace TinyXPath {

// Appends the tokens of what is left of `bytes` to `tokens`.
void v_lexico_decode(byte_stream& bytes, token_list& tokens);

// The kind of a name of `length` bytes: the keyword it spells exactly, or
// lex_ncname. "text" is a keyword only when an opening parenthesis
// (`following_class`) comes straight after it.
lexico lex_test_id(const char* bytes, std::size_t length, lexico following_class);

}  // namespace TinyXPath
