// Document loading and the tag report run in-process on a memory console: the exact report
// and listing from a scripted document, every failure path of the document calls, the release
// of every reference also on a failure, and whole reports from the real document.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/failures.h"
#include "base/text.h"
#include "support/fake_html_document.h"
#include "support/fake_http_client.h"
#include "support/memory_console.h"
#include "u_main.h"

namespace vexlor::testing {
namespace {

std::u16string text(std::string_view utf8) { return utf8ToUtf16(utf8); }

// What is left to check once the document, the console and the module are gone.
struct ReportRun {
  std::string output;
  long long slept = 0;
  // Shared with the document, so the logged calls and the count of live objects can still be read
  // after the document is released.
  std::shared_ptr<const FakeDocumentRecord> record;
  std::string failure;       // "Kind: message" of the failure that ended the run, if any
  std::u16string nextInput;  // the input line after what the routines read
};

// Loads `page` into a scripted document and reports on it, as one fetching cycle does after
// its response summary. The failure that ends the run is caught here as the entry catches it.
ReportRun runReport(FakeDocumentScript script, std::u16string input = {},
                    std::u16string page = u"<p>page</p>") {
  ReportRun run;
  MemoryConsole console(std::move(input));
  initModule({}, &console);
  {
    // The block drops the local pointer, which leaves the factory and later htmlDoc as owners. The
    // factory hands out this same document each time it is called.
    auto document = std::make_shared<FakeHtmlDocument>(std::move(script));
    run.record = document->sharedRecord();
    platform.createDocument = [document] { return document; };
  }
  try {
    loadDocument(pageTextOf(page));
    // loadDocument() leaves its document in the global htmlDoc, so it has to come first.
    reportTags(htmlDoc);
  } catch (const Exception& failure) {
    run.failure = utf16ToUtf8(std::u16string(failure.kindName()) + u": " + failure.message());
  }
  // The factory holds a reference of its own and would also serve the next test. Once it is
  // cleared and finishModule() has let go of htmlDoc, whatever still counts as live is something
  // the routines did not release.
  platform.createDocument = nullptr;
  finishModule();
  run.output = utf16ToUtf8(console.output);
  run.slept = console.sleptMilliseconds;
  // Read straight from the console after the run, so it shows how much input the routines took.
  run.nextInput = console.readLine();
  return run;
}

// What a report on a document titled T prints before its images block. A report that fails within
// that block ends with exactly this text.
constexpr char kTitleBlockOfT[] =
    "\r\n__ Doc <title> _____\r\n"
    " T\r\n"
    "\r\n__ Count of \"SRC=\" Attribs per Element Type _____\r\n";

constexpr char kOtherCountsZero[] =
    "\r\n__ Count of Other Elements _____\r\n"
    " Stylesheets: \t0\r\n"
    " Links (href):\t0\r\n"
    " Forms:       \t0\r\n";

// The whole report for a document titled "T" whose images block is given and whose other
// collections are empty.
std::string reportWithImages(const std::string& imagesBlock) {
  return std::string(kTitleBlockOfT) + imagesBlock +
         " <script>:\t0\r\n <embed>:\t0\r\n <applet>:\t0\r\n <plugin>:\t0\r\n" + kOtherCountsZero;
}

// Values start at s1, so each carries the same number as its line in the listing and a wrong
// element shows at once.
std::vector<OleVariant> numberedSrcs(int count) {
  std::vector<OleVariant> values;
  for (int i = 1; i <= count; ++i) {
    std::string name = "s";
    name += std::to_string(i);
    values.push_back(OleVariant::string(text(name)));
  }
  return values;
}

struct ListingCase {
  const char* what;
  // One SRC value for each image, in document order.
  std::vector<OleVariant> images;
  std::string expectedBlock;
};

const std::vector<ListingCase> kListingCases = {
    {"empty collection", {}, " <image>:\t0\r\n"},
    {"one element without SRC",
     {OleVariant::string({})},
     " <image>:\t0\r\n"
     "       1  no SRC= for this element\r\n"},
    {"empty variant is empty text",
     {OleVariant::empty(), OleVariant::number(42)},
     " <image>:\t1\r\n"
     "       1  no SRC= for this element\r\n"
     "       2  42\r\n"},
    {"eight elements, no dots", numberedSrcs(8),
     " <image>:\t8\r\n"
     "       1  s1\r\n       2  s2\r\n       3  s3\r\n       4  s4\r\n"
     "       5  s5\r\n       6  s6\r\n       7  s7\r\n       8  s8\r\n"},
    {"nine elements, one dot", numberedSrcs(9),
     " <image>:\t9\r\n"
     "       1  s1\r\n       2  s2\r\n       3  s3\r\n       4  s4\r\n"
     "     .\r\n"
     "       6  s6\r\n       7  s7\r\n       8  s8\r\n       9  s9\r\n"},
    {"worked example of ten images",
     srcValues({u"img/a.png", u"", u"img/c.png", u"img/d.png", u"img/e.png", u"", u"img/g.png",
                u"img/h.png", u"img/i.png", u"img/j.png"}),
     " <image>:\t8\r\n"
     "       1  img/a.png\r\n"
     "       2  no SRC= for this element\r\n"
     "       3  img/c.png\r\n"
     "       4  img/d.png\r\n"
     "     ..\r\n"
     "       7  img/g.png\r\n"
     "       8  img/h.png\r\n"
     "       9  img/i.png\r\n"
     "      10  img/j.png\r\n"},
    {"sixty-nine elements, 61 dots", numberedSrcs(69),
     " <image>:\t69\r\n"
     "       1  s1\r\n       2  s2\r\n       3  s3\r\n       4  s4\r\n"
     "     " +
         std::string(61, '.') +
         "\r\n"
         "      66  s66\r\n      67  s67\r\n      68  s68\r\n      69  s69\r\n"},
    {"a hundred elements, still 61 dots", numberedSrcs(100),
     " <image>:\t100\r\n"
     "       1  s1\r\n       2  s2\r\n       3  s3\r\n       4  s4\r\n"
     "     " +
         std::string(61, '.') +
         "\r\n"
         "      97  s97\r\n      98  s98\r\n      99  s99\r\n     100  s100\r\n"},
    {"five-digit element numbers", numberedSrcs(10000),
     " <image>:\t10000\r\n"
     "       1  s1\r\n       2  s2\r\n       3  s3\r\n       4  s4\r\n"
     "     " +
         std::string(61, '.') +
         "\r\n"
         "    9997  s9997\r\n    9998  s9998\r\n    9999  s9999\r\n    10000  s10000\r\n"},
    {"http:// stripped only at the very start, in lower case",
     srcValues(
         {u"http://", u"https://a/b", u"HTTP://c/d", u"x http://e", u"http://f/g", u"http:/h"}),
     " <image>:\t6\r\n"
     "       1  \r\n"
     "       2  https://a/b\r\n"
     "       3  HTTP://c/d\r\n"
     "       4  x http://e\r\n"
     "       5  f/g\r\n"
     "       6  http:/h\r\n"},
    {"page text made safe to print", srcValues({u"a\x1b[2Jb\tc\x7f\u0085\u00e9\r\n"}),
     " <image>:\t1\r\n"
     "       1  a?[2Jb\tc??\u00e9??\r\n"},
};

// The page text plays no part: the scripted document answers with the title and images of the
// case, whatever is written to it.
TEST(DocumentReport, ImagesBlockAndListing) {
  for (const ListingCase& c : kListingCases) {
    SCOPED_TRACE(c.what);
    FakeDocumentScript script;
    script.title = u"T";
    script.collections["images"] = c.images;
    const ReportRun run = runReport(script);
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.output, reportWithImages(c.expectedBlock));
    // One pause of a millisecond per element visited, listed or elided, up to a second.
    EXPECT_EQ(run.slept, std::min<long long>(static_cast<long long>(c.images.size()), 1000));
    EXPECT_EQ(run.record->liveObjects, 0);
  }
}

// A millisecond per element, elements of all five blocks together, but a second at most in
// one report, so that a page of many elements cannot hold the cycle.
TEST(DocumentReport, PausesAtMostASecondInOneReport) {
  // Three blocks visit 300 + 300 + 399 = 999 elements, one short of the limit, so the full sum is
  // still slept.
  FakeDocumentScript ordinary;
  ordinary.title = u"T";
  ordinary.collections["images"] = numberedSrcs(300);
  ordinary.collections["embeds"] = numberedSrcs(300);
  ordinary.collections["plugins"] = numberedSrcs(399);
  EXPECT_EQ(runReport(ordinary).slept, 999);

  // Images, scripts and embeds now make 300 + 2 + 300 = 602 milliseconds, and the limit is reached
  // at the 398th of the 5000 applets. What follows adds no pause.
  FakeDocumentScript many = ordinary;
  many.collections["scripts"] = numberedSrcs(2);
  many.collections["applets"] = numberedSrcs(5000);
  const ReportRun run = runReport(many);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.slept, 1000);
}

TEST(DocumentReport, EveryBlockInItsOrderWithTheOtherCounts) {
  FakeDocumentScript script;
  // Three blanks are a title, not a missing one: with the leading space of the line, four blanks
  // are expected.
  script.title = u"   ";
  // Filled in a different order from the one printed, so the order in the output can only come
  // from the report itself.
  script.collections["plugins"] = srcValues({u"p"});
  script.collections["applets"] = srcValues({u"", u"ap"});
  script.collections["scripts"] = srcValues({u"js"});
  script.collections["embeds"] = srcValues({u"e"});
  // Links and forms are counted by the length of their collection, so these three count although
  // their values are empty.
  script.collections["links"] = srcValues({u"", u"", u""});
  script.collections["forms"] = srcValues({u""});
  script.styleSheets = 12;
  const ReportRun run = runReport(script);
  EXPECT_EQ(run.output,
            "\r\n__ Doc <title> _____\r\n"
            "    \r\n"
            "\r\n__ Count of \"SRC=\" Attribs per Element Type _____\r\n"
            " <image>:\t0\r\n"
            " <script>:\t1\r\n"
            "       1  js\r\n"
            " <embed>:\t1\r\n"
            "       1  e\r\n"
            " <applet>:\t1\r\n"
            "       1  no SRC= for this element\r\n"
            "       2  ap\r\n"
            " <plugin>:\t1\r\n"
            "       1  p\r\n"
            "\r\n__ Count of Other Elements _____\r\n"
            " Stylesheets: \t12\r\n"
            " Links (href):\t3\r\n"
            " Forms:       \t1\r\n");
  const std::vector<std::string>& calls = run.record->calls;
  // Guards the indexed reads below, which would run past the end of a shorter log.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "write");
  EXPECT_EQ(calls[1], "close");
  EXPECT_EQ(calls[2], "get_title");
  EXPECT_EQ(calls.back(), "clear");
  EXPECT_EQ(run.record->written, u"<p>page</p>");
}

TEST(DocumentReport, LengthReadAgainDecidesWhatIsListed) {
  // N is read once and fixes the walk; from the fifth element on the length read again decides
  // whether an element is elided (i <= L - 5) or listed.
  FakeDocumentScript script;
  script.title = u"T";
  script.collections["images"] = numberedSrcs(10);
  // The first read answers 10 and the later ones 100. L - 5 is then 95, and the remaining indexes
  // 4 to 9 all stay under it, so six dots appear and the closing four are not listed.
  script.lengths["images"] = {10, 100};
  const ReportRun run = runReport(script);
  EXPECT_EQ(run.output, reportWithImages(" <image>:\t10\r\n"
                                         "       1  s1\r\n       2  s2\r\n"
                                         "       3  s3\r\n       4  s4\r\n"
                                         "     ......\r\n"));
  int lengthCalls = 0;
  // Adding the bool counts the matching calls: one read for N and one for each of the elements 5
  // to 10.
  for (const std::string& call : run.record->calls) lengthCalls += call == "images.get_length";
  EXPECT_EQ(lengthCalls, 1 + 6);
}

// Failures: the report catches nothing; what was written stays, nothing more is written, and
// every reference obtained is released.
struct FailureCase {
  const char* what;
  // The call that throws, spelled as the record logs it; the check on the last call depends on
  // that.
  std::string failAt;
  std::string expectedOutput;
  std::string expectedFailure;
};

TEST(DocumentReport, FailureEndsTheReportWhereItHappens) {
  const std::string titleAndHeader = kTitleBlockOfT;
  const std::string fullBlocks =
      titleAndHeader + " <image>:\t3\r\n       1  s1\r\n       2  s2\r\n       3  s3\r\n" +
      " <script>:\t0\r\n <embed>:\t0\r\n <applet>:\t0\r\n <plugin>:\t0\r\n";
  // A block of elements is printed in one piece, so a failure at any of its elements leaves out
  // its count as well as its listing. The other counts are printed one by one: a failure at the
  // links leaves the Stylesheets line in place, and one at clear leaves the whole report.
  const std::vector<FailureCase> cases = {
      {"title", "get_title", "", "EOleException: Catastrophic failure"},
      {"images collection", "get_images", titleAndHeader, "EOleException: Catastrophic failure"},
      {"images counted", "images.item(1)", titleAndHeader, "EOleException: Catastrophic failure"},
      {"SRC of an image", "images.getAttribute(2,SRC)", titleAndHeader,
       "EOleException: Catastrophic failure"},
      {"plugins", "plugins.get_length",
       titleAndHeader + " <image>:\t3\r\n       1  s1\r\n       2  s2\r\n       3  s3\r\n" +
           " <script>:\t0\r\n <embed>:\t0\r\n <applet>:\t0\r\n",
       "EOleException: Catastrophic failure"},
      {"style sheets read", "styleSheets.get_length",
       fullBlocks + "\r\n__ Count of Other Elements _____\r\n",
       "EOleException: Catastrophic failure"},
      {"links", "get_links",
       fullBlocks + "\r\n__ Count of Other Elements _____\r\n Stylesheets: \t0\r\n",
       "EOleException: Catastrophic failure"},
      {"forms read", "forms.get_length",
       fullBlocks + "\r\n__ Count of Other Elements _____\r\n Stylesheets: \t0\r\n" +
           " Links (href):\t0\r\n",
       "EOleException: Catastrophic failure"},
      {"clear", "clear", fullBlocks + kOtherCountsZero, "EOleException: Catastrophic failure"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDocumentScript script;
    script.title = u"T";
    script.collections["images"] = numberedSrcs(3);
    script.failAt = c.failAt;
    const ReportRun run = runReport(script);
    EXPECT_EQ(run.output, c.expectedOutput);
    EXPECT_EQ(run.failure, c.expectedFailure);
    // A call is logged before it throws, so the failing one is the last entry. This also shows
    // that clear is not called after an earlier failure.
    EXPECT_EQ(run.record->calls.back(), c.failAt) << "nothing is called after the failure";
    EXPECT_EQ(run.record->liveObjects, 0);
  }
}

// Null differs from empty here: an empty variant converts to empty text and is listed as having no
// SRC, but Null cannot be converted and ends the run.
TEST(DocumentReport, ElementFailuresOfTheConversionAndTheQuery) {
  struct Case {
    const char* what;
    std::vector<OleVariant> images;
    // The item call whose result does not support the element interface; empty where no item is to
    // fail so.
    std::string notAnElementAt;
    std::string expectedFailure;
  };
  // In the second case the Null is the fifth of ten and would only be a dot. It fails all the
  // same, because the count needs the SRC of elided elements too.
  const std::vector<Case> cases = {
      {"null SRC on a listed element", srcValues({u"a", nullptr}), "",
       "EVariantTypeCastError: Could not convert variant of type (Null) into type (OleStr)"},
      {"null SRC on an elided element",
       srcValues({u"1", u"2", u"3", u"4", nullptr, u"6", u"7", u"8", u"9", u"10"}), "",
       "EVariantTypeCastError: Could not convert variant of type (Null) into type (OleStr)"},
      {"item that is no element", numberedSrcs(3), "images.item(2)",
       "EIntfCastError: Interface not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDocumentScript script;
    script.title = u"T";
    script.collections["images"] = c.images;
    script.notAnElementAt = c.notAnElementAt;
    const ReportRun run = runReport(script);
    // In the first case one good image came before the failure, and even that one is missing from
    // the output.
    EXPECT_EQ(run.output, kTitleBlockOfT) << "the images block prints nothing";
    EXPECT_EQ(run.failure, c.expectedFailure);
    EXPECT_EQ(run.record->liveObjects, 0);
  }
}

// Unlike a failed close, a failed write is handled in loadDocument() itself: it prints the error
// line, reads one line of input and goes on to close the document, so the report still follows.
TEST(DocumentLoading, FailedWriteIsReportedThenOneInputLineIsConsumed) {
  FakeDocumentScript script;
  script.title = u"T";
  script.failAt = "write";
  // Replaces the default Catastrophic failure. The line break inside the message is printed as it
  // is, not turned into question marks like one in page text.
  script.raise = [] { throw EOleException(u"Not enough storage\r\nis available"); };
  const ReportRun run = runReport(script, u"any answer\nnext line\n");
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.output, "EOleException: Not enough storage\r\nis available\r\n" +
                            reportWithImages(" <image>:\t0\r\n"));
  EXPECT_EQ(run.nextInput, u"next line");
  const std::vector<std::string> start(run.record->calls.begin(), run.record->calls.begin() + 3);
  EXPECT_EQ(start, (std::vector<std::string>{"write", "close", "get_title"}));
}

// A failing close prints nothing and takes no input; the failure reaches the caller as it was
// thrown.
TEST(DocumentLoading, FailedCloseAndFailedCreationPassThrough) {
  FakeDocumentScript script;
  script.failAt = "close";
  const ReportRun closed = runReport(script, u"kept\n");
  EXPECT_EQ(closed.output, "");
  EXPECT_EQ(closed.failure, "EOleException: Catastrophic failure");
  EXPECT_EQ(closed.nextInput, u"kept");

  MemoryConsole console;
  initModule({}, &console);
  auto previous = std::make_shared<FakeHtmlDocument>(FakeDocumentScript{});
  platform.createDocument = [previous] { return previous; };
  loadDocument(pageTextOf(u"first"));
  // The return type is spelled out because a body that only throws would be deduced as returning
  // void, which does not fit the factory.
  platform.createDocument = []() -> std::shared_ptr<IHTMLDocument2> {
    throw EOleException(u"The document could not be made");
  };
  EXPECT_THROW(loadDocument(pageTextOf(u"second")), EOleException);
  // The new document has to be made before the old one is replaced; releasing first would leave
  // htmlDoc empty when creation throws.
  EXPECT_EQ(htmlDoc, previous) << "the previous document stays";
  // A single write and close, both for the first page, show that the second page did not reach the
  // old document.
  EXPECT_EQ(previous->record().calls, (std::vector<std::string>{"write", "close"}));
  platform.createDocument = nullptr;
  finishModule();
}

TEST(DocumentLoading, NewDocumentReleasesThePreviousOne) {
  MemoryConsole console;
  initModule({}, &console);
  // Watches the first document without keeping it alive, so expired() tells when its last owner
  // has let go.
  std::weak_ptr<IHTMLDocument2> first;
  platform.createDocument = [&first] {
    auto document = std::make_shared<FakeHtmlDocument>(FakeDocumentScript{});
    // Only the first call may set the pointer. An unset weak_ptr counts as expired too, so htmlDoc
    // tells the calls apart: by the second it holds the first document. The factory keeps no copy,
    // which would outlast the replacement.
    if (first.expired() && !htmlDoc) first = document;
    return document;
  };
  loadDocument(pageTextOf(u"one"));
  EXPECT_FALSE(first.expired());
  loadDocument(pageTextOf(u"two"));
  EXPECT_TRUE(first.expired());
  platform.createDocument = nullptr;
  finishModule();
  EXPECT_EQ(htmlDoc, nullptr);
}

TEST(DocumentReport, FailureWhileImagesAreCountedEndsTheRun) {
  // Through the target loop: the cycle's report stops after its header, the failure leaves
  // the loop without the closing pause, and the entry writes the error line.
  MemoryConsole console(u"never.read\n");
  // The target comes from the arguments. The waiting input line would only be asked for if the
  // loop went on after the failure, and the missing prompt below shows that it did not.
  initModule({u"a.b"}, &console);
  std::vector<FakeFetch> fetches;
  FakeHttpClient::Answer answer;
  // The scripted document does not parse this body; the report sees the title and images set in
  // the script.
  answer.body = u"<title>T</title><img src=1><img src=2>";
  platform.createHttpClient = [&] { return std::make_unique<FakeHttpClient>(&fetches, answer); };
  FakeDocumentScript script;
  script.title = u"T";
  script.collections["images"] = numberedSrcs(2);
  script.failAt = "images.getAttribute(1,SRC)";
  script.raise = [] { throw EOleException(u"Access is denied"); };
  platform.createDocument = [script] { return std::make_shared<FakeHtmlDocument>(script); };
  try {
    runTargetLoop();
    ADD_FAILURE() << "the loop ended normally";
  } catch (const Exception& failure) {
    writeErrorLine(failure);
  }
  platform.createDocument = nullptr;
  finishModule();
  const std::string out = utf16ToUtf8(console.output);
  const std::string tail = std::string(kTitleBlockOfT) + "EOleException: Access is denied\r\n";
  // Sizes are unsigned: with shorter output the difference below would wrap around and substr()
  // would throw.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(out.find("URL> "), std::string::npos);
  EXPECT_EQ(console.sleptMilliseconds, 1) << "one element visited, no closing pause";
}

// The real document behind the routines.

std::string reportOnRealPage(std::u16string page) {
  // No factory is set, so loadDocument() creates the real document. The scripted tests therefore
  // have to put platform.createDocument back to nullptr when they are done.
  MemoryConsole console;
  initModule({}, &console);
  loadDocument(pageTextOf(page));
  reportTags(htmlDoc);
  finishModule();
  return utf16ToUtf8(console.output);
}

TEST(DocumentReportOnRealPages, WorkedExample) {
  const std::string page =
      "<!DOCTYPE html><html><head><title>Ten images</title>"
      "<link rel=stylesheet href=a.css><style>p{}</style></head><body>"
      "<img src=img/a.png><img><img src=img/c.png><img src=img/d.png><img src=img/e.png>"
      "<img src=''><img src=img/g.png><img src=img/h.png><img src=img/i.png>"
      "<img src=img/j.png><a href=x>x</a><map><area href=y></map><a name=n>n</a>"
      "<form><input></form><script src='http://cdn.example/s.js'></script>"
      "<embed src=HTTP://e.example/m.swf><object data=o></object></body></html>";
  EXPECT_EQ(reportOnRealPage(text(page)),
            "\r\n__ Doc <title> _____\r\n"
            " Ten images\r\n"
            "\r\n__ Count of \"SRC=\" Attribs per Element Type _____\r\n"
            " <image>:\t8\r\n"
            "       1  img/a.png\r\n"
            "       2  no SRC= for this element\r\n"
            "       3  img/c.png\r\n"
            "       4  img/d.png\r\n"
            "     ..\r\n"
            "       7  img/g.png\r\n"
            "       8  img/h.png\r\n"
            "       9  img/i.png\r\n"
            "      10  img/j.png\r\n"
            " <script>:\t1\r\n"
            "       1  cdn.example/s.js\r\n"
            " <embed>:\t1\r\n"
            "       1  HTTP://e.example/m.swf\r\n"
            " <applet>:\t0\r\n"
            "       1  no SRC= for this element\r\n"
            " <plugin>:\t1\r\n"
            "       1  HTTP://e.example/m.swf\r\n"
            "\r\n__ Count of Other Elements _____\r\n"
            " Stylesheets: \t2\r\n"
            " Links (href):\t2\r\n"
            " Forms:       \t1\r\n");
}

// The expected text is tied to the page file, so a change to the elements there has to be repeated
// here.
TEST(DocumentReportOnRealPages, DemoHomePage) {
  // The page that ./scripts/demo serves first: its report shows every part of the listing.
  std::ifstream file(VEXLOR_SOURCE_DIR "/demo/site/index.html", std::ios::binary);
  ASSERT_TRUE(file) << "demo/site/index.html";
  // The extra parentheses around the first argument keep this from being read as a function
  // declaration.
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Eleven images with a count of 9 means two without SRC: the third is listed as such, and the
  // other is among the three dots for 5 to 7.
  EXPECT_EQ(reportOnRealPage(text(page)),
            "\r\n__ Doc <title> _____\r\n"
            " Harbour Street Bakery\r\n"
            "\r\n__ Count of \"SRC=\" Attribs per Element Type _____\r\n"
            " <image>:\t9\r\n"
            "       1  img/logo.png\r\n"
            "       2  img/sourdough.png\r\n"
            "       3  no SRC= for this element\r\n"
            "       4  img/baguette.png\r\n"
            "     ...\r\n"
            "       8  img/ciabatta.png\r\n"
            "       9  img/challah.png\r\n"
            "      10  127.0.0.1/img/pretzel.png\r\n"
            "      11  img/no-script.png\r\n"
            " <script>:\t2\r\n"
            "       1  js/menu.js\r\n"
            "       2  no SRC= for this element\r\n"
            "       3  https://127.0.0.1/js/analytics.js\r\n"
            " <embed>:\t1\r\n"
            "       1  media/oven.mp4\r\n"
            " <applet>:\t0\r\n"
            "       1  no SRC= for this element\r\n"
            " <plugin>:\t1\r\n"
            "       1  media/oven.mp4\r\n"
            "\r\n__ Count of Other Elements _____\r\n"
            " Stylesheets: \t3\r\n"
            " Links (href):\t4\r\n"
            " Forms:       \t1\r\n");
}

TEST(DocumentReportOnRealPages, EmptyPageAndControlText) {
  // A page without a title prints (none), and the blocks still show their zeros.
  EXPECT_EQ(reportOnRealPage(u""),
            "\r\n__ Doc <title> _____\r\n (none)\r\n"
            "\r\n__ Count of \"SRC=\" Attribs per Element Type _____\r\n"
            " <image>:\t0\r\n <script>:\t0\r\n <embed>:\t0\r\n <applet>:\t0\r\n <plugin>:\t0\r\n" +
                std::string(kOtherCountsZero));
  // Control characters become question marks and the tab stays. The line break in the title gives
  // a single mark, because HTML parsing turns CR LF into one LF. The 1 and A are written as
  // escapes, since plain ones after \x9b would be read as more of its hex digits.
  const std::string report =
      reportOnRealPage(u"<title>\x1b]0;owned\x07 x\tz\r\ny</title><img src='\x1b[2J\x9b\x31\x41'>");
  EXPECT_NE(report.find("\r\n ?]0;owned? x\tz?y\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("       1  ?[2J?1A\r\n"), std::string::npos) << report;
}

// With u"ab", 2 and u"c" it gives ababc. When the piece is made of opening tags, the tail follows
// at the deepest point of the nesting.
std::u16string repeated(std::u16string_view piece, int times, std::u16string_view tail = {}) {
  std::u16string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out += tail;
}

// Nesting this deep can exhaust the stack of code that recurses once per level, so these pages
// also check that parsing, walking and releasing the tree cope with it.
TEST(DocumentReportOnRealPages, HostilePagesEndInAReport) {
  struct Case {
    const char* what;
    std::u16string page;
    std::vector<std::string> expectedLines;  // each somewhere in the report
  };
  // The SRC comes after ten thousand other attributes and in upper case, so it is found only if
  // none are cut off and names match regardless of case.
  std::u16string manyAttributes = u"<embed";
  for (int i = 0; i < 10000; ++i) manyAttributes += u" a" + text(std::to_string(i)) + u"=1";
  manyAttributes += u" SRC=last>";
  // A script inside svg is an SVG element and not an HTML one, so scripts stay at 0, while an img
  // tag ends the svg content and counts again. Inside math, mi takes HTML content, which makes its
  // img an ordinary image. Of the 200,000 images 199,992 are elided, yet the dots stop at 61.
  const std::vector<Case> cases = {
      {"nested table cells",
       repeated(u"<table><tr><td>", 200000, u"<img src=deep>"),
       {" <image>:\t1\r\n       1  deep\r\n"}},
      {"nested svg",
       repeated(u"<svg>", 200000, u"<script src=s></script><img src=out>"),
       {" <script>:\t0\r\n", " <image>:\t1\r\n       1  out\r\n"}},
      {"nested math",
       repeated(u"<math><mi>", 100000, u"<img src=m>"),
       {" <image>:\t1\r\n       1  m\r\n"}},
      {"200,000 images",
       repeated(u"<img src=i>", 200000),
       {" <image>:\t200000\r\n       1  i\r\n", "     " + std::string(61, '.') + "\r\n",
        "    199997  i\r\n    199998  i\r\n    199999  i\r\n    200000  i\r\n"}},
      {"10,000 attributes", manyAttributes, {" <embed>:\t1\r\n       1  last\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string report = reportOnRealPage(c.page);
    for (const std::string& line : c.expectedLines) {
      EXPECT_NE(report.find(line), std::string::npos) << line;
    }
    // This is the last line of a whole report, so finding it at the end shows that the report ran
    // through.
    EXPECT_TRUE(report.ends_with(" Forms:       \t0\r\n"));
  }
}

}  // namespace
}  // namespace vexlor::testing
