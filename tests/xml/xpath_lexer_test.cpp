/*
 * Checks how an XPath expression is cut into tokens, stage by stage. Each byte first gets a
 * character class; the lexer groups bytes into numbers, literals, names and single characters, and
 * turns names that are keywords into their own kinds. A second pass then joins neighbouring
 * characters such as "!" and "=" and drops most blanks. Lex shows the tokens before that pass and
 * Tokenize after it, so comparing the two tables tells which stage is responsible for a result.
 * The byte reader beneath is tested on its own at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "token_helpers.h"
#include "xml/xpath/lexer.h"
#include "xml/xpath/lexico.h"

namespace TinyXPath::test {
namespace {

TEST(XPathCharacterClassTest, EveryByteHasItsClass) {
  // Both ends belong to the range, so a single byte has first equal to last.
  struct range {
    unsigned first;
    unsigned last;
    lexico kind;
  };
  // Ranges must be listed in ascending order without gaps. From 0xC0 up the classes follow
  // Latin-1, where 0xD7 and 0xF7 are the multiplication and division signs and so no letters.
  // Classes are given per byte, not per UTF-8 character: in the pair C3 A9 the first byte is a
  // letter and the second has no use.
  const range ranges[] = {
      {0x00, 0x00, lex_null},
      {0x01, 0x08, lex_none},
      {0x09, 0x0A, lex_space},
      {0x0B, 0x0C, lex_none},
      {0x0D, 0x0D, lex_space},
      {0x0E, 0x1F, lex_none},
      {0x20, 0x20, lex_space},
      {'!', '!', lex_exclamation},
      {'"', '"', lex_double_quote},
      {'#', '#', lex_none},
      {'$', '$', lex_dollar},
      {'%', '&', lex_none},
      {'\'', '\'', lex_simple_quote},
      {'(', '(', lex_opening_parenthesis},
      {')', ')', lex_closing_parenthesis},
      {'*', '*', lex_star},
      {'+', '+', lex_plus},
      {',', ',', lex_comma},
      {'-', '-', lex_minus},
      {'.', '.', lex_dot},
      {'/', '/', lex_slash},
      {'0', '9', lex_digit},
      {':', ':', lex_colon},
      {';', ';', lex_semi_colon},
      {'<', '<', lex_less_than},
      {'=', '=', lex_equal},
      {'>', '>', lex_greater_than},
      {'?', '?', lex_none},
      {'@', '@', lex_at},
      {'A', 'Z', lex_base_char},
      {'[', '[', lex_opening_bracket},
      {'\\', '\\', lex_none},
      {']', ']', lex_closing_bracket},
      {'^', '^', lex_none},
      {'_', '_', lex_under},
      {'`', '`', lex_none},
      {'a', 'z', lex_base_char},
      {'{', '{', lex_none},
      {'|', '|', lex_or_character},
      {0x7D, 0xB6, lex_none},
      {0xB7, 0xB7, lex_extender},
      {0xB8, 0xBF, lex_none},
      {0xC0, 0xD6, lex_base_char},
      {0xD7, 0xD7, lex_none},
      {0xD8, 0xF6, lex_base_char},
      {0xF7, 0xF7, lex_none},
      {0xF8, 0xFF, lex_base_char},
  };
  // The lowest byte not yet covered; each range has to begin exactly here, which rules out both
  // gaps and overlaps.
  unsigned next = 0;
  for (const range& r : ranges) {
    ASSERT_EQ(r.first, next) << "the expected ranges must cover every byte once";
    // The counter is wider than a byte on purpose: an unsigned char would wrap from 0xFF to 0 and
    // the last range would never end.
    for (unsigned byte = r.first; byte <= r.last; ++byte) {
      EXPECT_EQ(lex_get_class(static_cast<unsigned char>(byte)), r.kind) << "byte " << byte;
    }
    next = r.last + 1;
  }
  // Reaching 256 proves that the table runs to 0xFF; the check inside the loop cannot notice
  // ranges missing at the end.
  EXPECT_EQ(next, 256u);
}

TEST(XPathCharacterClassTest, DisplayTexts) {
  const struct {
    int kind;
    const char* text;
  } cases[] = {
      {0, "null"},
      {1, "<small>none</small>"},
      {26, "or character (|)"},
      {27, "exclamation (!)"},
      {28, "NCName"},
      {29, "Number"},
      {30, "literal"},
      {34, "!="},
      {37, "or"},
      {42, "ancestor-or-self"},
      {54, "processing-instruction"},
      {57, "text"},
      {58, "???"},
      {-1, "???"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(cp_disp_class_lex(static_cast<lexico>(c.kind)), c.text) << c.kind;
  }
  // Keywords alone do not make an axis: the operator div and the node type processing-instruction
  // are refused.
  EXPECT_FALSE(o_is_axis_name(lex_div));
  EXPECT_TRUE(o_is_axis_name(lex_ancestor));
  EXPECT_TRUE(o_is_axis_name(lex_self));
  EXPECT_FALSE(o_is_axis_name(lex_processing_instruction));
}

// A name becomes a keyword only when it matches in full: "chil" and "nodes" remain names. The
// class of what follows is passed in because it decides the case of "text"; the other keywords
// here are recognised before a blank, a colon, a slash or the end.
TEST(XPathLexerTest, KeywordRecognition) {
  const struct {
    const char* name;
    lexico following;
    lexico expected;
  } cases[] = {
      {"or", lex_null, lex_or},
      {"div", lex_space, lex_div},
      {"child", lex_colon, lex_child},
      {"preceding-sibling", lex_null, lex_preceding_sibling},
      {"processing-instruction", lex_null, lex_processing_instruction},
      {"node", lex_slash, lex_node},
      {"text", lex_opening_parenthesis, lex_text},
      {"text", lex_space, lex_ncname},  // "text" only right before "("
      {"text", lex_null, lex_ncname},
      {"Text", lex_opening_parenthesis, lex_ncname},  // case-sensitive
      {"nodes", lex_null, lex_ncname},
      {"chil", lex_null, lex_ncname},
      {"", lex_null, lex_ncname},
  };
  for (const auto& c : cases) {
    const std::string name = c.name;
    // The length is passed along with the pointer, so the name need not end in a NUL and can be a
    // piece of a longer expression.
    EXPECT_EQ(lex_test_id(name.data(), name.size(), c.following), c.expected) << c.name;
  }
}

// The expression is a std::string so that a case can hold a NUL byte with more text behind it.
// Tokens are compared by kind and text, and a literal's text comes without its quotes.
struct LexCase {
  const char* name;
  std::string expression;
  std::vector<Token> tokens;
};

// The lexer alone: blanks are still tokens.
TEST(XPathLexerTest, RawTokens) {
  // A dot starts a number only when a digit follows, and a number takes one dot: "..5" is "." then
  // ".5", and "1.5.2" is "1.5" then ".2". A literal without its closing quote gives no token and
  // ends the list, keeping the tokens before it. Names break at bytes that are no name characters,
  // so the second byte of a UTF-8 letter splits "a\xC3\xA9z" into three tokens.
  const LexCase cases[] = {
      {"empty", "", {}},
      {"text with blank",
       "text ()",
       {{lex_ncname, "text"},
        {lex_space, " "},
        {lex_opening_parenthesis, "("},
        {lex_closing_parenthesis, ")"}}},
      {"dot before digit", ".5", {{lex_number, ".5"}}},
      {"trailing dot", "5.", {{lex_number, "5."}}},
      {"two dots then digit", "..5", {{lex_dot, "."}, {lex_number, ".5"}}},
      {"second dot starts a number", "1.5.2", {{lex_number, "1.5"}, {lex_number, ".2"}}},
      {"colon ends a name", "a:b", {{lex_ncname, "a"}, {lex_colon, ":"}, {lex_ncname, "b"}}},
      {"name characters", "_a-b.c1\xB7", {{lex_ncname, "_a-b.c1\xB7"}}},
      {"axis keyword with minus", "ancestor-or-self", {{lex_ancestor_or_self, "ancestor-or-self"}}},
      {"unterminated literal", "'abc", {}},
      {"unterminated literal after name", "a \"abc", {{lex_ncname, "a"}, {lex_space, " "}}},
      {"literal with the other quote",
       "'a\"b'\"c'd\"",
       {{lex_literal, "a\"b"}, {lex_literal, "c'd"}}},
      {"empty literal", "''", {{lex_literal, ""}}},
      {"UTF-8 letter splits a name",
       "a\xC3\xA9z",
       {{lex_ncname, "a\xC3"}, {lex_none, "\xA9"}, {lex_ncname, "z"}}},
      {"UTF-8 letter first", "\xC3\xA9", {{lex_ncname, "\xC3"}, {lex_none, "\xA9"}}},
      {"digit cannot start a name", "1a", {{lex_number, "1"}, {lex_ncname, "a"}}},
      {"unusable bytes", "#\x01~", {{lex_none, "#"}, {lex_none, "\x01"}, {lex_none, "~"}}},
      {"blanks",
       "\t\n\r ",
       {{lex_space, "\t"}, {lex_space, "\n"}, {lex_space, "\r"}, {lex_space, " "}}},
      {"a NUL ends the expression", std::string("a\0b", 3), {{lex_ncname, "a"}}},
  };
  for (const LexCase& c : cases) {
    EXPECT_EQ(Lex(c.expression), c.tokens) << c.name;
  }
}

// The lexer followed by the token pass.
TEST(XPathLexerTest, TokensAfterTheTokenPass) {
  // Joining works on direct neighbours from left to right: "///" becomes "//" and "/", while "/ /"
  // stays two slashes because the blank still separates them. Blanks go when another token
  // follows, so the last one of a trailing run survives and the parser has to cope with it. "text
  // ()" remains a name, as the lexer chose its kind while the blank was still next to it.
  const LexCase cases[] = {
      {"empty", "", {}},
      {"path with star",
       "//message/params/*",
       {{lex_double_slash, "//"},
        {lex_ncname, "message"},
        {lex_slash, "/"},
        {lex_ncname, "params"},
        {lex_slash, "/"},
        {lex_star, "*"}}},
      {"text node test",
       "name[text() = \"faultCode\"]",
       {{lex_ncname, "name"},
        {lex_opening_bracket, "["},
        {lex_text, "text"},
        {lex_opening_parenthesis, "("},
        {lex_closing_parenthesis, ")"},
        {lex_equal, "="},
        {lex_literal, "faultCode"},
        {lex_closing_bracket, "]"}}},
      {"text with blank is a name",
       "text ()",
       {{lex_ncname, "text"}, {lex_opening_parenthesis, "("}, {lex_closing_parenthesis, ")"}}},
      {"not equal joined", "a!=b", {{lex_ncname, "a"}, {lex_not_equal, "!="}, {lex_ncname, "b"}}},
      {"not equal apart",
       "a! =b",
       {{lex_ncname, "a"}, {lex_exclamation, "!"}, {lex_equal, "="}, {lex_ncname, "b"}}},
      {"dot dot five", "..5", {{lex_dot, "."}, {lex_number, ".5"}}},
      {"double dot", "..", {{lex_double_dot, ".."}}},
      {"axis", "child::a", {{lex_child, "child"}, {lex_double_colon, "::"}, {lex_ncname, "a"}}},
      {"comparisons",
       "<=>=<>",
       {{lex_less_or_equal, "<="},
        {lex_greater_or_equal, ">="},
        {lex_less_than, "<"},
        {lex_greater_than, ">"}}},
      {"three slashes", "///", {{lex_double_slash, "//"}, {lex_slash, "/"}}},
      {"blank keeps slashes apart", "/ /", {{lex_slash, "/"}, {lex_slash, "/"}}},
      {"leading blanks go", "  a", {{lex_ncname, "a"}}},
      {"trailing blank stays", "a ", {{lex_ncname, "a"}, {lex_space, " "}}},
      {"only blanks leave the last", " \t ", {{lex_space, " "}}},
      {"keywords anywhere",
       "/child/or",
       {{lex_slash, "/"}, {lex_child, "child"}, {lex_slash, "/"}, {lex_or, "or"}}},
  };
  for (const LexCase& c : cases) {
    EXPECT_EQ(Tokenize(c.expression), c.tokens) << c.name;
  }
}

// b_forward looks ahead without moving, b_pop returns the current byte and advances. Past the end
// both give 0, however far the look ahead goes, so callers can peek without checking the length
// first.
TEST(XPathByteStreamTest, ReadsWithinTheCopy) {
  byte_stream bytes("ab");
  EXPECT_TRUE(bytes.o_is_valid());
  EXPECT_EQ(bytes.b_forward(1), 'b');
  EXPECT_EQ(bytes.b_forward(2), 0) << "the end";
  EXPECT_EQ(bytes.b_forward(1000), 0);
  EXPECT_EQ(bytes.b_pop(), 'a');
  EXPECT_EQ(bytes.b_pop(), 'b');
  EXPECT_FALSE(bytes.o_is_valid());
  EXPECT_EQ(bytes.b_top(), 0);
  EXPECT_EQ(bytes.b_pop(), 0) << "nothing moves once the end is reached";
  // After two reads an argument of 3, one more than the bytes read, points at the first byte. This
  // also shows that the pop at the end did not move the position. The pointer carries no length,
  // hence the explicit 2.
  EXPECT_EQ(std::string(bytes.bp_get_backward(3), 2), "ab");

  // An empty expression is at its end from the start, so the very first read must already give 0.
  byte_stream empty("");
  EXPECT_FALSE(empty.o_is_valid());
  EXPECT_EQ(empty.b_top(), 0);
  EXPECT_EQ(empty.b_pop(), 0);
}

}  // namespace
}  // namespace TinyXPath::test
