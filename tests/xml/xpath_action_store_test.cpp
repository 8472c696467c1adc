/*
 * Checks the store that records parser actions and hands them back by index. Entries go in at the
 * end, the capacity grows in steps of 100, and a separate read position walks from the last entry
 * towards the first. Reads outside the stored range are covered for builds with and without
 * assertions.
 */
#include <gtest/gtest.h>

#include <string>

#include "xml/xpath/action_store.h"

namespace TinyXPath {
namespace {

TEST(ActionStoreTest, GrowsByOneHundred) {
  action_store store;
  EXPECT_EQ(store.i_get_capacity(), 0);
  store.v_add(xpath_expr, 0, 0, {});
  EXPECT_EQ(store.i_get_capacity(), 100);
  // Entries 1 to 99 carry their index as value and fill the store exactly, so the next add must
  // grow it.
  for (int i = 1; i < 100; ++i) store.v_add(xpath_step, 7, static_cast<unsigned>(i), {});
  EXPECT_EQ(store.i_get_capacity(), 100);
  store.v_add(xpath_xml_local_part, 0, 0, "name");
  EXPECT_EQ(store.i_get_capacity(), 200);
  EXPECT_EQ(store.i_get_size(), 101);

  // The entries survive the growth.
  xpath_construct construct{};
  unsigned alternative = 0;
  unsigned value = 0;
  std::string text;
  store.v_get(99, construct, alternative, value, text);
  EXPECT_EQ(construct, xpath_step);
  EXPECT_EQ(value, 99u);
  store.v_get(100, construct, alternative, value, text);
  EXPECT_EQ(construct, xpath_xml_local_part);
  EXPECT_EQ(text, "name");
}

TEST(ActionStoreTest, ReadPosition) {
  action_store store;
  store.v_add(xpath_expr, 0, 0, {});
  store.v_add(xpath_expr, 0, 0, {});
  // Two entries put the position at 1; two steps back pass 0 and end at -1, before the first
  // entry.
  store.v_set_position(store.i_get_size() - 1);
  store.v_dec_position();
  store.v_dec_position();
  EXPECT_EQ(store.i_get_position(), -1);
}

TEST(ActionStoreTest, ReadingOutsideTheStoreIsCaught) {
  action_store store;
  store.v_add(xpath_primary_expr, 10, 3, "literal");
  xpath_construct construct = xpath_expr;
  unsigned alternative = 9;
  unsigned value = 9;
  std::string text = "old";
  // With assertions this is fatal; without, it reads an action that no
  // replay accepts instead of memory outside the store.
  EXPECT_DEBUG_DEATH(store.v_get(1, construct, alternative, value, text), "");
#ifdef NDEBUG
  // Checked only without assertions: otherwise the read runs in a child process and these
  // variables keep their old values.
  EXPECT_EQ(construct, 0);
  EXPECT_EQ(text, "");
  construct = xpath_expr;
#endif
  EXPECT_DEBUG_DEATH(store.v_get(-1, construct, alternative, value, text), "");
#ifdef NDEBUG
  EXPECT_EQ(construct, 0);
#endif
}

}  // namespace
}  // namespace TinyXPath
