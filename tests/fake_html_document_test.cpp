// The scripted document that the report tests rely on: it fails where it is told to, records
// the calls and counts what is still alive.
#include "support/fake_html_document.h"

#include <gtest/gtest.h>

#include "base/failures.h"

namespace vexlor::testing {
namespace {

// Walks through the calls in a fixed order, because the list at the end compares the whole record,
// entry by entry.
TEST(FakeHtmlDocumentTest, HandsOutWhatItIsGivenAndRecordsTheCalls) {
  FakeDocumentScript script;
  script.title = u"T";
  // The nullptr stands for an element with no src: its getAttribute answers kNull instead of a
  // string.
  script.collections["images"] = srcValues({u"a.png", nullptr});
  script.styleSheets = 3;
  FakeHtmlDocument document(script);
  document.write({OleVariant::string(u"<p>"), OleVariant::string(u"x")});
  document.close();
  EXPECT_EQ(document.get_title(), u"T");
  {
    // The inner block sets how long the pointers live. Inside it three objects count as alive, the
    // collection and its two items; when it ends they are released and the count must be back at
    // 0.
    auto images = document.get_images();
    ASSERT_EQ(images->get_length(), 2);
    auto first = std::dynamic_pointer_cast<IHTMLElement>(images->item(0));
    auto second = std::dynamic_pointer_cast<IHTMLElement>(images->item(1));
    ASSERT_TRUE(first && second);
    // The script's value is found whatever the case of the name, while the record keeps the
    // spelling that was asked for, here SRC and then src.
    EXPECT_EQ(first->getAttribute(u"SRC", 0).text, u"a.png");
    EXPECT_EQ(second->getAttribute(u"src", 0).kind, OleVariant::Kind::kNull);
    EXPECT_EQ(document.record().liveObjects, 3);
  }
  EXPECT_EQ(document.record().liveObjects, 0);
  EXPECT_EQ(document.get_styleSheets()->get_length(), 3);
  // A collection that the script does not mention is handed out empty, not as null.
  EXPECT_EQ(document.get_forms()->get_length(), 0);
  document.clear();
  EXPECT_EQ(document.record().written, u"<p>x");
  // Calls on a collection carry its name as prefix, and getAttribute also gives the index of the
  // element: (1,src) is the second image. The casts leave no entry.
  const std::vector<std::string> expected = {"write",
                                             "close",
                                             "get_title",
                                             "get_images",
                                             "images.get_length",
                                             "images.item(0)",
                                             "images.item(1)",
                                             "images.getAttribute(0,SRC)",
                                             "images.getAttribute(1,src)",
                                             "get_styleSheets",
                                             "styleSheets.get_length",
                                             "get_forms",
                                             "forms.get_length",
                                             "clear"};
  EXPECT_EQ(document.record().calls, expected);
}

TEST(FakeHtmlDocumentTest, FailsAtTheChosenOccurrence) {
  FakeDocumentScript script;
  script.collections["scripts"] = srcValues({u"1", u"2", u"3"});
  // These answers take the place of the real count of three items, one per call: 3 first, then 5.
  // This plays a page that changes while it is read.
  script.lengths["scripts"] = {3, 5};
  script.failAt = "scripts.get_length";
  // Occurrences count from 1, so the first two calls answer and the third throws.
  script.failOccurrence = 3;
  FakeHtmlDocument document(script);
  auto scripts = document.get_scripts();
  EXPECT_EQ(scripts->get_length(), 3);
  EXPECT_EQ(scripts->get_length(), 5);
  try {
    scripts->get_length();
    FAIL() << "no failure";
  } catch (const EOleException& failure) {
    EXPECT_EQ(failure.message(), u"Catastrophic failure");
  }
}

TEST(FakeHtmlDocumentTest, RaisesTheChosenKindAndGivesANonElement) {
  FakeDocumentScript script;
  script.collections["embeds"] = srcValues({u"e"});
  // The item at this place is a real, non-null object, but the cast to IHTMLElement gives null,
  // which is what a caller has to cope with.
  script.notAnElementAt = "embeds.item(0)";
  script.failAt = "clear";
  // Replaces the failure that failAt raises when raise is not set, which the test above sees as
  // "Catastrophic failure".
  script.raise = [] { throw EOleException(u"Unspecified error"); };
  FakeHtmlDocument document(script);
  auto item = document.get_embeds()->item(0);
  ASSERT_TRUE(item);
  EXPECT_FALSE(std::dynamic_pointer_cast<IHTMLElement>(item));
  EXPECT_THROW(document.clear(), EOleException);
}

}  // namespace
}  // namespace vexlor::testing
