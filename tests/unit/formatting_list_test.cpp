// The list of active formatting elements on its own, against a plain vector kept beside it:
// Noah's Ark and markers, removal anywhere, and clones moved back past others of their tag,
// checking after each step the order both ways and the last element of each tag.
#include "html/formatting_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vexlor::html {
namespace {

// Concatenations are built with += only: GCC 12 warns falsely about `"x" + std::string`.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

std::string numbered(std::string prefix, int n) {
  prefix += std::to_string(n);
  return prefix;
}

class ListFixture {
 public:
  ListFixture() : list_(tree_) {}

  // An element of `tag` with attributes written "name=value,name=value" (empty: none).
  uint32_t element(uint32_t tag, const std::string& attributes = "") {
    std::vector<Attribute> attrs;
    std::stringstream in(attributes);
    for (std::string pair; std::getline(in, pair, ',');) {
      const size_t eq = pair.find('=');
      attrs.push_back(
          {tree_.storeAscii(pair.substr(0, eq)), tree_.storeAscii(pair.substr(eq + 1))});
    }
    const uint32_t node = tree_.createElement(Namespace::kHtml, tag, attrs);
    names_[node] = numbered(std::string(1, tagLetter(tag)), ++made_);
    return node;
  }

  // The list from first to last, a marker as "|"; checks that the walk back agrees.
  std::string render() const {
    std::vector<std::string> backward;
    uint32_t position = list_.lastPosition();
    for (uint32_t p = position; p != kNoNode; p = list_.previous(p)) {
      const uint32_t node = list_.nodeAt(p);
      backward.push_back(node == kNoNode ? "|" : names_.at(node));
      position = p;
    }
    std::vector<std::string> forward;
    for (uint32_t p = backward.empty() ? kNoNode : position; p != kNoNode; p = list_.next(p)) {
      const uint32_t node = list_.nodeAt(p);
      forward.push_back(node == kNoNode ? "|" : names_.at(node));
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    return joined(forward);
  }

  std::string name(uint32_t node) const { return node == kNoNode ? "none" : names_.at(node); }
  std::string names(const std::vector<uint32_t>& nodes) const {
    std::vector<std::string> parts;
    for (const uint32_t node : nodes) parts.push_back(name(node));
    return joined(parts);
  }

  static char tagLetter(uint32_t tag) {
    return tag == Tag::kB ? 'b' : tag == Tag::kI ? 'i' : tag == Tag::kA ? 'a' : '?';
  }

  Tree tree_{std::string_view()};
  FormattingList list_;
  std::map<uint32_t, std::string> names_;
  int made_ = 0;
};

// Steps: "b", "i", "a" push an element of that tag, "b[x=1,y=2]" one with attributes, "|" a
// marker, "clear" clears to the last marker, "-N" removes the N-th element made. Elements are
// named by tag and the order they were made in.
struct ListCase {
  const char* steps;
  const char* list;
  const char* last_b;  // lastWithTag(b)
};

const ListCase kListCases[] = {
    {"b b b b", "b2 b3 b4", "b4"},
    {"b b b b b b b b", "b6 b7 b8", "b8"},
    // The ark counts only what follows the last marker.
    {"b b b | b b b b", "b1 b2 b3 | b5 b6 b7", "b7"},
    {"b b |", "b1 b2 |", "none"},
    {"b b | i clear", "b1 b2", "b2"},
    // Cleared entries leave their ark chains: the fourth equal b after clearing drops b1.
    {"b b b | b clear b", "b2 b3 b5", "b5"},
    {"b | i | a clear clear", "b1", "b1"},
    {"b | i clear clear", "", "none"},
    // Equal means same tag and same attributes, in any order, names and values not swapped.
    {"b i b i b i b", "i2 b3 i4 b5 i6 b7", "b7"},
    {"b[x=1] b[x=1] b[x=2] b[x=1] b[x=1]", "b2 b3 b4 b5", "b5"},
    {"b[x=1,y=2] b[y=2,x=1] b[x=1,y=2] b[y=2,x=1]", "b2 b3 b4", "b4"},
    {"b[x=y] b[y=x] b[x=y] b[y=x] b[x=y]", "b1 b2 b3 b4 b5", "b5"},
    {"b[x=1] b b b", "b1 b2 b3 b4", "b4"},
    // Many attributes take another comparison.
    {"b[a=1,b=2,c=3,d=4,e=5,f=6,g=7,h=8,i=9,j=10] b[j=10,i=9,h=8,g=7,f=6,e=5,d=4,c=3,b=2,a=1] "
     "b[a=1,b=2,c=3,d=4,e=5,f=6,g=7,h=8,i=9,j=10] b[a=1,b=2,c=3,d=4,e=5,f=6,g=7,h=8,i=9,j=10]",
     "b2 b3 b4", "b4"},
    {"b[a=1,b=2,c=3,d=4,e=5,f=6,g=7,h=8,i=9,j=10] b[a=1,b=2,c=3,d=4,e=5,f=6,g=7,h=8,i=9,j=0] "
     "b[a=1,b=2,c=3,d=4,e=5,f=6,g=7,h=8,i=9,j=10] b[a=1,b=2,c=3,d=4,e=5,f=6,g=7,h=8,i=9,j=10]",
     "b1 b2 b3 b4", "b4"},
    // Removal from the middle of a chain of equal elements keeps the chain.
    {"b b b -2 b", "b1 b3 b4", "b4"},
    {"b b b -2 b b", "b3 b4 b5", "b5"},
    {"b b b -1 -3 b b b", "b4 b5 b6", "b6"},
    {"b i b -3", "b1 i2", "b1"},
};

TEST(FormattingList, KeepsNoahsArkMarkersAndRemovals) {
  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(c.steps);
    ListFixture f;
    std::vector<uint32_t> made;
    std::stringstream in(c.steps);
    for (std::string step; in >> step;) {
      if (step == "|") {
        f.list_.pushMarker();
      } else if (step == "clear") {
        f.list_.clearToLastMarker();
      } else if (step[0] == '-') {
        f.list_.remove(made.at(std::stoi(step.substr(1)) - 1));
      } else {
        const uint32_t tag = step[0] == 'b' ? Tag::kB : step[0] == 'i' ? Tag::kI : Tag::kA;
        const std::string attributes =
            step.size() > 1 ? step.substr(2, step.size() - 3) : std::string();
        made.push_back(f.element(tag, attributes));
        f.list_.push(made.back());
      }
    }
    EXPECT_EQ(f.render(), c.list);
    EXPECT_EQ(f.name(f.list_.lastWithTag(Tag::kB)), c.last_b);
    std::stringstream listed(c.list);
    std::vector<std::string> names;
    for (std::string name; listed >> name;) names.push_back(name);
    for (const uint32_t node : made) {
      const bool in_list = std::find(names.begin(), names.end(), f.name(node)) != names.end();
      EXPECT_EQ(f.list_.contains(node), in_list) << f.name(node);
    }
  }
}

// Every order of removing six elements of three tags: after each removal the links both ways
// and the last element of each tag are those of the plain list.
TEST(FormattingList, RemovalInAnyOrderKeepsLinksAndLastOfEachTag) {
  const uint32_t tags[] = {Tag::kB, Tag::kI, Tag::kB, Tag::kA, Tag::kB, Tag::kI};
  std::vector<int> order = {0, 1, 2, 3, 4, 5};
  do {
    ListFixture f;
    std::vector<uint32_t> made;
    for (int k = 0; k < 6; ++k) {
      // Distinct attributes, so that the ark drops none.
      made.push_back(f.element(tags[k], numbered("n=", k)));
      f.list_.push(made.back());
    }
    std::vector<uint32_t> model = made;
    for (const int k : order) {
      const uint32_t node = made[k];
      f.list_.remove(node);
      model.erase(std::find(model.begin(), model.end(), node));
      ASSERT_EQ(f.render(), f.names(model));
      for (const uint32_t tag : {Tag::kB, Tag::kI, Tag::kA}) {
        uint32_t last = kNoNode;
        for (const uint32_t n : model) {
          if (f.tree_.node(n).tag == tag) last = n;
        }
        ASSERT_EQ(f.list_.lastWithTag(tag), last);
      }
      ASSERT_FALSE(f.list_.contains(node));
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

// The adoption agency's clones: one takes its original's place, or moves to just after
// another entry, back past other elements of its tag; many moves to one place relabel the
// list.
TEST(FormattingList, ClonesTakePlacesAndMoveBackPastTheirTag) {
  ListFixture f;
  const uint32_t b1 = f.element(Tag::kB, "n=1");
  const uint32_t i2 = f.element(Tag::kI);
  const uint32_t b3 = f.element(Tag::kB, "n=3");
  const uint32_t b4 = f.element(Tag::kB, "n=4");
  for (const uint32_t n : {b1, i2, b3, b4}) f.list_.push(n);

  const uint32_t b5 = f.element(Tag::kB, "n=4");  // a clone of b4
  f.list_.replace(b4, b5);
  EXPECT_EQ(f.render(), "b1 i2 b3 b5");
  EXPECT_FALSE(f.list_.contains(b4));
  EXPECT_EQ(f.list_.lastWithTag(Tag::kB), b5);

  const uint32_t b6 = f.element(Tag::kB, "n=4");  // a clone of b5, moved back after i2
  f.list_.replace(b5, b6, i2);
  EXPECT_EQ(f.render(), "b1 i2 b6 b3");
  EXPECT_EQ(f.list_.lastWithTag(Tag::kB), b3);
  f.list_.remove(b3);
  EXPECT_EQ(f.list_.lastWithTag(Tag::kB), b6);
  f.list_.remove(b6);
  EXPECT_EQ(f.list_.lastWithTag(Tag::kB), b1);

  // Each new element moves to just after i2, halving the gap between the labels of i2 and the
  // element after it each time, until the list is relabelled.
  const uint32_t b7 = f.element(Tag::kB, "n=7");
  f.list_.push(b7);
  std::vector<uint32_t> model = {b1, i2, b7};
  for (int k = 0; k < 200; ++k) {
    const uint32_t pushed = f.element(Tag::kB, numbered("m=", k));
    f.list_.push(pushed);
    const uint32_t clone = f.element(Tag::kB, numbered("m=", k));
    f.list_.replace(pushed, clone, i2);
    model.insert(model.begin() + 2, clone);
  }
  EXPECT_EQ(f.render(), f.names(model));
  f.list_.pushMarker();
  EXPECT_EQ(f.list_.lastWithTag(Tag::kB), kNoNode);
  f.list_.clearToLastMarker();
  // Taking the b elements off from the end, each time the one before in list order is last:
  // the per-tag links follow the labels, which must stay in list order.
  for (size_t k = model.size() - 1; k > 1; --k) {
    ASSERT_EQ(f.list_.lastWithTag(Tag::kB), model[k]) << k;
    f.list_.remove(model[k]);
  }
  EXPECT_EQ(f.list_.lastWithTag(Tag::kB), b1);
}

}  // namespace
}  // namespace vexlor::html
