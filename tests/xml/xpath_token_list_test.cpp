/*
 * Exercises a token list through its cursor, checking which token is current, or that none is,
 * after moves, deletions and replacements. One test works on an empty list; the others load a, /
 * and b with the cursor on a. Whole-list checks go through a snapshot helper that moves the cursor
 * and then puts it back, so a test can carry on afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "token_helpers.h"
#include "xml/xpath/token_list.h"

namespace TinyXPath::test {
namespace {

class TokenListTest : public ::testing::Test {
 protected:
  void Add(lexico kind, const std::string& text) {
    m_tokens.v_add_token(kind, text.data(), text.size());
  }
  void AddThree() {
    Add(lex_ncname, "a");
    Add(lex_slash, "/");
    Add(lex_ncname, "b");
    m_tokens.v_set_current_top();
  }
  std::vector<Token> All() {
    // Null when there is no current token; that null is handed back below as well.
    lex_token* keep = m_tokens.ltp_get(0);
    m_tokens.v_set_current_top();
    std::vector<Token> all = TokensFrom(m_tokens);
    m_tokens.v_set_current(keep);
    return all;
  }

  token_list m_tokens;
};

TEST_F(TokenListTest, EmptyListHasNoCurrent) {
  m_tokens.v_set_current_top();
  EXPECT_EQ(m_tokens.ltp_get(0), nullptr);
  m_tokens.v_inc_current(1);
  m_tokens.v_delete_current();
  m_tokens.v_delete_next();
  m_tokens.v_replace_current(lex_star, "*");
  m_tokens.v_tokenize_expression();
  EXPECT_TRUE(All().empty());
}

TEST_F(TokenListTest, LookingAheadStopsAtTheEnd) {
  AddThree();
  EXPECT_EQ(m_tokens.ltp_get(2)->S_get_text(), "b");
  EXPECT_EQ(m_tokens.ltp_get(3), nullptr) << "no wrapping round to the first token";
  EXPECT_EQ(m_tokens.ltp_get(100), nullptr);
}

TEST_F(TokenListTest, MovingPastTheEndLeavesNoCurrent) {
  AddThree();
  // Five steps from a overrun the three tokens; the cursor is lost but the tokens stay.
  m_tokens.v_inc_current(5);
  EXPECT_EQ(m_tokens.ltp_get(0), nullptr);
  m_tokens.v_inc_current(1);  // from no current: stays without one
  EXPECT_EQ(m_tokens.ltp_get(0), nullptr);
  EXPECT_EQ(All().size(), 3u);
}

TEST_F(TokenListTest, DeletingTheLastTokenLeavesNoCurrent) {
  AddThree();
  // Two steps from a reach b, and deleting it must not move the cursor back to the slash.
  m_tokens.v_inc_current(2);
  m_tokens.v_delete_current();
  EXPECT_EQ(m_tokens.ltp_get(0), nullptr);
  m_tokens.v_delete_current();  // nothing left to delete at the cursor
  EXPECT_EQ(All(), (std::vector<Token>{{lex_ncname, "a"}, {lex_slash, "/"}}));
}

TEST_F(TokenListTest, DeleteNextAndReplace) {
  AddThree();
  m_tokens.v_delete_next();
  m_tokens.v_replace_current(lex_ncname, "x");
  EXPECT_EQ(All(), (std::vector<Token>{{lex_ncname, "x"}, {lex_ncname, "b"}}));
  m_tokens.v_inc_current(1);
  m_tokens.v_delete_next();  // the last token has none after it
  EXPECT_EQ(All().size(), 2u);
  // With the slash gone, b's backward link must lead to the replaced first token.
  EXPECT_EQ(m_tokens.ltp_get(0)->ltp_get_previous()->S_get_text(), "x");
}

}  // namespace
}  // namespace TinyXPath::test
