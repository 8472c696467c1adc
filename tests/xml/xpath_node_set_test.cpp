// Node sets: duplicates, union, document order and the set "//" starts from.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "xml/xpath/expression_result.h"
#include "xml/xpath/node_set.h"
#include "xml/xpath/xpath_axes.h"
#include "xml/xpath/xpath_static.h"
#include "xpath_eval_helpers.h"

namespace TinyXPath::test {
namespace {

const char* const kNodeSetTree =
    "<?xml version=\"1.0\"?><!--before-->"
    "<r id=\"r\" k=\"v\"><a id=\"1\"><b id=\"2\"/>t</a><a id=\"3\"/></r>"
    "<!--after-->";

// Every node and attribute of a document, in document order.
std::vector<node_set_item> AllItems(const TiXmlNode* top) {
  std::vector<node_set_item> items;
  std::vector<const TiXmlNode*> pending = {top};
  while (!pending.empty()) {
    const TiXmlNode* node = pending.back();
    pending.pop_back();
    items.push_back({node, false});
    if (const TiXmlElement* element = node->ToElement()) {
      for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
           attribute = attribute->Next()) {
        items.push_back({attribute, true});
      }
    }
    for (const TiXmlNode* child = node->LastChild(); child != nullptr;
         child = child->PreviousSibling()) {
      pending.push_back(child);
    }
  }
  return items;
}

const TiXmlNode* Find(Document& document, const char* id) {
  return XNp_xpath_node(static_cast<const TiXmlNode*>(document.root()),
                        (std::string("//*[@id=\"") + id + "\"]").c_str());
}

TEST(XPathNodeSetTest, KeepsTheFirstOfEachItemInTheOrderAdded) {
  Document document(kNodeSetTree);
  node_set set;
  set.v_add_node_in_set(Find(document, "3"));
  set.v_add_node_in_set(Find(document, "1"));
  set.v_add_node_in_set(Find(document, "3"));
  set.v_add_attrib_in_set(document.root()->FirstAttribute());
  set.v_add_attrib_in_set(document.root()->FirstAttribute());
  EXPECT_EQ(Describe(set), "a#3 a#1 @id=r");
  EXPECT_TRUE(set.o_exist_in_set(Find(document, "1")));
  EXPECT_FALSE(set.o_exist_in_set(Find(document, "2")));
}

// Small sets find duplicates by searching, larger ones by hashing: a set
// that grows past that point still keeps each item once, in the order added.
TEST(XPathNodeSetTest, DuplicatesAreFoundAtEverySize) {
  std::string xml = "<r>";
  for (int i = 0; i < 40; ++i) xml += "<e/>";
  xml += "</r>";
  Document document(xml.c_str());
  std::vector<const TiXmlNode*> children;
  for (const TiXmlNode* child = document.root()->FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    children.push_back(child);
  }
  node_set set;
  for (std::size_t i = 0; i < children.size(); ++i) {
    set.v_add_node_in_set(children[i]);
    // Every item added so far is present; the next one is not yet.
    EXPECT_TRUE(set.o_exist_in_set(children[i / 2]));
    if (i + 1 < children.size()) {
      EXPECT_FALSE(set.o_exist_in_set(children[i + 1]));
    }
    set.v_add_node_in_set(children[i / 2]);
    ASSERT_EQ(set.u_get_nb_node_in_set(), i + 1);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    EXPECT_EQ(set.item_get(static_cast<unsigned>(i)).XBp_base, children[i]);
  }
}

TEST(XPathNodeSetTest, UnionAppendsTheNewItemsOfTheSecondSet) {
  Document document(kNodeSetTree);
  node_set first;
  first.v_add_node_in_set(Find(document, "2"));
  first.v_add_node_in_set(Find(document, "1"));
  node_set second;
  second.v_add_node_in_set(Find(document, "3"));
  second.v_add_node_in_set(Find(document, "2"));
  second.v_add_node_in_set(document.root());
  EXPECT_EQ(Describe(ns_union(first, second)), "b#2 a#1 a#3 r#r");
  EXPECT_EQ(Describe(ns_union(second, first)), "a#3 b#2 r#r a#1");
}

// The document and the comments beside the root element lie outside the
// walk from the base node: compared by that walk alone they would equal every
// item while the items themselves are ordered, which no sort can rely on.
// They take their places in the whole document instead.
TEST(XPathNodeSetTest, DocumentOrderCoversItemsOutsideTheBaseNode) {
  Document document(kNodeSetTree);
  const TiXmlNode* before = document.doc().FirstChild()->NextSibling();
  const TiXmlNode* after = document.doc().LastChild();
  node_set set;
  set.v_add_node_in_set(Find(document, "3"));
  set.v_add_node_in_set(&document.doc());
  set.v_add_node_in_set(Find(document, "2"));
  set.v_document_sort(document.root());
  EXPECT_EQ(Describe(set), "/ b#2 a#3");

  node_set mixed;
  mixed.v_add_node_in_set(after);
  mixed.v_add_node_in_set(Find(document, "2"));
  mixed.v_add_attrib_in_set(document.root()->LastAttribute());
  mixed.v_add_node_in_set(&document.doc());
  mixed.v_add_node_in_set(Find(document, "3"));
  mixed.v_add_node_in_set(document.root());
  mixed.v_add_node_in_set(before);
  mixed.v_add_attrib_in_set(document.root()->FirstAttribute());
  mixed.v_document_sort(document.root());
  EXPECT_EQ(Describe(mixed), "/ <!--before r#r @id=r @k=v b#2 a#3 <!--after");
}

TEST(XPathNodeSetTest, DocumentOrderOfEveryShuffle) {
  Document document(
      "<r id=\"r\"><a id=\"1\" x=\"1\" y=\"2\">t1<b id=\"2\"><c id=\"3\"/>t2</b><!--k-->"
      "<b id=\"4\"/></a><a id=\"5\"><b id=\"6\" z=\"3\"/></a>t3</r>");
  const std::vector<node_set_item> ordered = AllItems(&document.doc());
  std::vector<node_set_item> shuffled = ordered;
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    node_set set;
    for (const node_set_item& item : shuffled) set.v_add_item_in_set(item);
    set.v_document_sort(document.root());
    ASSERT_EQ(set.u_get_nb_node_in_set(), ordered.size());
    for (unsigned index = 0; index < ordered.size(); ++index) {
      ASSERT_EQ(set.item_get(index).XBp_base, ordered[index].XBp_base) << "round " << round;
    }
  }
}

TEST(XPathNodeSetTest, ItemsOfAnotherDocumentGoLastInTheirOrder) {
  Document document(kNodeSetTree);
  Document other("<o><x id=\"x\"/><y id=\"y\"/></o>");
  node_set set;
  set.v_add_node_in_set(Find(other, "y"));
  set.v_add_node_in_set(Find(document, "3"));
  set.v_add_node_in_set(Find(other, "x"));
  set.v_add_node_in_set(Find(document, "2"));
  set.v_document_sort(document.root());
  EXPECT_EQ(Describe(set), "b#2 a#3 y#y x#x");
}

TEST(XPathNodeSetTest, StringValueIsTheFirstItemInDocumentOrder) {
  Document document(kNodeSetTree);
  node_set set;
  set.v_add_node_in_set(Find(document, "3"));
  set.v_add_node_in_set(Find(document, "2"));
  expression_result result = expression_result::er_node_set(set);
  result.v_set_root(document.root());
  EXPECT_EQ(result.S_get_string(), "b");
  // Converting does not reorder the set itself.
  EXPECT_EQ(Describe(*result.nsp_get_node_set()), "a#3 b#2");
}

// The set a "//" path starts from: the root, then the base node with its
// attributes, and below it each first child and the element siblings after
// it, the same way at every level. A text after the first child is left out.
TEST(XPathNodeSetTest, DoubleSlashSetDescendsToFirstChildrenAndElementSiblings) {
  Document document(
      "<r id=\"r\"><a id=\"1\">t1<b id=\"2\"/>t2<!--c--><c id=\"3\">t3</c></a>"
      "<!--d--><d id=\"4\"/></r>");
  EXPECT_EQ(Describe(ns_double_slash_set(&document.doc(), document.root())),
            "/ r#r @id=r a#1 @id=1 't1' b#2 @id=2 c#3 @id=3 't3' d#4 @id=4");
}

}  // namespace
}  // namespace TinyXPath::test
