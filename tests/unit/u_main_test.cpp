// The target loop run in-process with a scripted HTTP client and a memory console: which
// targets are fetched, with which redirect setting, and the exact lines of a fetching cycle.
#include "u_main.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/fake_http_client.h"
#include "support/memory_console.h"
#include "support/strings.h"

namespace vexlor::testing {
namespace {

// Runs the whole target loop in-process, for the text report and the JSON report, and reads the
// command line's switches through the same module state. A test gives initModule the arguments and
// a console, then replaces members of the shared platform, such as the client factory, the report
// line writer or the progress, then calls runTargetLoop and lastly finishModule. The fake clients
// note each fetch in a vector owned by the test and give a prepared answer. Because module and
// platform are shared, a test must finish one run before it starts the next.
struct LoopRun {
  std::vector<FakeFetch> fetches;
  std::u16string output;
  long long slept = 0;
};

LoopRun runLoop(std::vector<std::u16string> arguments, std::u16string input,
                FakeHttpClient::Answer answer = {}) {
  LoopRun run;
  MemoryConsole console(std::move(input));
  initModule(std::move(arguments), &console);
  // Set after initModule and before the loop starts. The factory holds references to run and
  // answer, so it may be called just while this function is running.
  platform.createHttpClient = [&] {
    return std::make_unique<FakeHttpClient>(&run.fetches, answer);
  };
  runTargetLoop();
  finishModule();
  run.output = console.output;
  run.slept = console.sleptMilliseconds;
  return run;
}

struct FetchCase {
  const char* name;
  std::vector<std::u16string> arguments;
  std::u16string input;
  std::vector<std::pair<std::u16string, bool>> expectedFetches;  // url and redirect setting
};

void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }

class TargetLoopFetches : public ::testing::TestWithParam<FetchCase> {};

// Compares the full list, so a fetch too many, a fetch missing, another order or a wrong redirect
// setting each fail the row.
TEST_P(TargetLoopFetches, FetchesExactlyTheseTargets) {
  const FetchCase& c = GetParam();
  const LoopRun run = runLoop(c.arguments, c.input);
  std::vector<std::pair<std::u16string, bool>> fetched;
  for (const FakeFetch& f : run.fetches) fetched.emplace_back(f.url, f.handleRedirects);
  EXPECT_EQ(fetched, c.expectedFetches);
}

// Arguments and typed lines follow different rules. The first target argument is taken as it is,
// so "intranet" and "quit" are fetched, while a typed line needs a dot: "httpbin" in the prefix
// row makes no fetch. The suffix " -r" is cut out at its first place, wherever that is, so "a
// -r.b" becomes "a.b" and "a.b -r -r" keeps one. A help switch stops the run before its target is
// fetched.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetLoopFetches,
    ::testing::Values(
        FetchCase{"NoArgument", {}, u"a.b\n", {{u"http://a.b", false}}},
        FetchCase{"ExitWordsAsFirstArgumentAreTargets", {u"x"}, u"", {{u"http://x", false}}},
        FetchCase{"QuitFirst", {u"quit"}, u"", {{u"http://quit", false}}},
        FetchCase{"BareHostFirst", {u"intranet"}, u"", {{u"http://intranet", false}}},
        FetchCase{"OnlyFirstOfTwoHosts", {u"a.b", u"c.d"}, u"", {{u"http://a.b", false}}},
        FetchCase{"SuffixFollowsRedirectsForThatCycleOnly",
                  {},
                  u"a.b -r\nc.d\n",
                  {{u"http://a.b", true}, {u"http://c.d", false}}},
        FetchCase{"OnlyFirstSuffixRemoved", {}, u"a.b -r -r\n", {{u"http://a.b -r", true}}},
        FetchCase{"SuffixInsideTarget", {}, u"a -r.b\n", {{u"http://a.b", true}}},
        FetchCase{"UpperCaseSuffixIsNotRecognised", {}, u"a.b -R\n", {{u"http://a.b -R", false}}},
        FetchCase{"SwitchAnywhereFollowsEveryCycle",
                  {u"a.b", u"/R"},
                  u"c.d\n",
                  {{u"http://a.b", true}, {u"http://c.d", true}}},
        // Switches typed first are switches, not targets: the target is the first argument that
        // is not one.
        FetchCase{"SwitchFirstIsNoTarget", {u"-r"}, u"", {}},
        FetchCase{"TargetAfterSwitches",
                  {u"-R", u"/S", u"a.b", u"/?x", u"c.d"},
                  u"",
                  {{u"http://a.b", true}}},
        FetchCase{"TargetAfterHelpSwitchesOfBothForms", {u"--help", u"-?"}, u"a.b\n", {}},
        FetchCase{"SwitchWithMoreCharactersIsNotASwitch",
                  {u"a.b", u"-rr", u"--r"},
                  u"",
                  {{u"http://a.b", false}}},
        FetchCase{"QuotedFirstArgumentWithSuffix", {u"a.b -r"}, u"", {{u"http://a.b", true}}},
        FetchCase{"PrefixOnlyWithoutLowerCaseHttp",
                  {u"HTTP://a.b"},
                  u"http://c.d\nhttps://e.f\nhttpbin\n",
                  {{u"http://HTTP://a.b", false}, {u"http://c.d", false}, {u"https://e.f", false}}},
        FetchCase{"DotAloneIsATarget", {}, u".\n", {{u"http://.", false}}},
        FetchCase{"ExitWordWithDotIsATarget", {}, u"quit.\n", {{u"http://quit.", false}}},
        FetchCase{"InnerBlanksStay", {}, u"  a b.c  \n", {{u"http://a b.c", false}}},
        FetchCase{"HelpNeverFetches", {u"a.b", u"-?"}, u"c.d\n", {}},
        // An argument that begins with "-" and is no switch is never a target, first or not.
        FetchCase{"UnknownSwitchFirstIsNoTarget",
                  {u"--bogus", u"a.b", u"-x"},
                  u"",
                  {{u"http://a.b", false}}},
        FetchCase{"UnknownSwitchesAloneStartAtThePrompt",
                  {u"-", u"--", u"-rr", u"--MAX-TIME=1"},
                  u"c.d\n",
                  {{u"http://c.d", false}}},
        FetchCase{"ValueSwitchesAreNoTargets",
                  {u"--user-agent=x", u"--max-time=2", u"a.b"},
                  u"",
                  {{u"http://a.b", false}}},
        FetchCase{"SlashFirstIsStillATarget", {u"/x.y"}, u"", {{u"http:///x.y", false}}}),
    [](const ::testing::TestParamInfo<FetchCase>& info) { return std::string(info.param.name); });

// The address each target is fetched at, and whether https is on: the text report keeps its
// rule of "http://" before whatever does not begin with "http" and turns https on only with
// the switch s; the JSON report reads a scheme in any case and always fetches https.
struct AddressCase {
  const char* name;
  std::vector<std::u16string> arguments;
  std::u16string input;
  std::vector<std::u16string> expectedUrls;
  // One value for the whole row: every fetch of the run must have it.
  bool expectedTls;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class TargetAddresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(TargetAddresses, FetchesTheseAddressesWithThisTlsSetting) {
  const AddressCase& c = GetParam();
  std::vector<FakeFetch> fetches;
  MemoryConsole console(c.input);
  initModule(c.arguments, &console);
  platform.createHttpClient = [&] {
    return std::make_unique<FakeHttpClient>(&fetches, FakeHttpClient::Answer{});
  };
  // Drops the lines of the JSON rows, which are not checked here; the text rows write to the
  // console instead.
  platform.writeReportLine = [](std::string_view) {};
  runTargetLoop();
  finishModule();
  std::vector<std::u16string> urls;
  for (const FakeFetch& fetch : fetches) {
    urls.push_back(fetch.url);
    EXPECT_EQ(fetch.useTls, c.expectedTls) << utf16ToUtf8(fetch.url);
  }
  EXPECT_EQ(urls, c.expectedUrls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetAddresses,
    ::testing::Values(AddressCase{"TextReportPrefixesWhatDoesNotBeginWithHttp",
                                  {u"HTTPS://a.b/"},
                                  u"Http://c.d\nhttps://e.f\nhttpbin.org/x\n",
                                  {u"http://HTTPS://a.b/", u"http://Http://c.d", u"https://e.f",
                                   u"httpbin.org/x"},
                                  false},
                      AddressCase{"TextReportTurnsHttpsOnWithTheSwitchOnly",
                                  {u"https://a.b/", u"/S"},
                                  u"",
                                  {u"https://a.b/"},
                                  true},
                      AddressCase{"JsonReadsTheSchemeInAnyCase",
                                  {u"-j", u"HTTPS://A.B/P"},
                                  u"Http://c.d\nhTTpS://e.f/G?h=HTTP://i.j\nhttps://k.l\n",
                                  {u"https://A.B/P", u"http://c.d", u"https://e.f/G?h=HTTP://i.j",
                                   u"https://k.l"},
                                  true},
                      AddressCase{
                          "JsonPrefixesTargetsWithoutASchemeAndSlashes",
                          {u"/J", u"httpbin.org/x"},
                          u"localhost.:8080/x\n[::1]:8080/.\nalice:pw@a.b/\na.b/?u=http://c.d\n"
                          u"1http://a.b\nhttp:a.b\n",
                          {u"http://httpbin.org/x", u"http://localhost.:8080/x",
                           u"http://[::1]:8080/.", u"http://alice:pw@a.b/",
                           u"http://a.b/?u=http://c.d", u"http://1http://a.b", u"http://http:a.b"},
                          true},
                      AddressCase{"JsonKeepsAnotherSchemeForTheClientToRefuse",
                                  {u"-j", u"FTP://a.b/"},
                                  u"web+x://c.d\n",
                                  {u"ftp://a.b/", u"web+x://c.d"},
                                  true},
                      AddressCase{"JsonUnknownSwitchBeforeTheTarget",
                                  {u"--bogus", u"-j", u"a.b/page"},
                                  u"",
                                  {u"http://a.b/page"},
                                  true}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

TEST(TargetLoop, FetchingCycleWritesRequestSummaryAndReport) {
  FakeHttpClient::Answer answer;
  answer.body = u"";
  answer.code = 204;
  answer.text = u"HTTP/1.1 204 No Content";
  const LoopRun run = runLoop({u"a.b"}, u"", answer);
  // The prompt at the end comes after the cycle for the argument; the input is empty, so the loop
  // ends there.
  EXPECT_EQ(utf16ToUtf8(run.output),
            " .Get: http://a.b\r\n"
            "\r\n"
            "__ Response _____\r\n"
            " .ResponseCode:\t204\r\n"
            " .ResponseText:\tHTTP/1.1 204 No Content\r\n"
            "  Buffer Size:\t0 bytes\r\n"
            "\r\n"
            "__ Doc <title> _____\r\n"
            " (none)\r\n"
            "\r\n"
            "__ Count of \"SRC=\" Attribs per Element Type _____\r\n"
            " <image>:\t0\r\n"
            " <script>:\t0\r\n"
            " <embed>:\t0\r\n"
            " <applet>:\t0\r\n"
            " <plugin>:\t0\r\n"
            "\r\n"
            "__ Count of Other Elements _____\r\n"
            " Stylesheets: \t0\r\n"
            " Links (href):\t0\r\n"
            " Forms:       \t0\r\n"
            "URL> ");
  // The page has no elements to pause for, so this is the closing pause alone.
  EXPECT_EQ(run.slept, 250);
}

// The request line shows the target by the rule for outside text; the client gets it whole.
TEST(TargetLoop, RequestLineShowsControlCharactersAsQuestionMarks) {
  const LoopRun run = runLoop({u"a.b/\x1b]0;x\x07\x7f\u009b\t\u00e9"}, u"");
  // The next line reads the first fetch, so the test must stop here if there is none.
  ASSERT_EQ(run.fetches.size(), 1u);
  EXPECT_EQ(run.fetches[0].url, u"http://a.b/\x1b]0;x\x07\x7f\u009b\t\u00e9");
  const std::u16string out = run.output;
  // ESC, BEL, DEL and U+009B each become one question mark, while the tab and the accented letter
  // stay. The client's address above keeps all of them.
  EXPECT_EQ(out.substr(0, out.find(u"__ Response")), u" .Get: http://a.b/?]0;x???\t\u00e9\r\n\r\n");
}

// Each report has its own second of pauses: two pages of 1,500 images pause a second each,
// then the closing pause.
TEST(TargetLoop, EachReportPausesAtMostASecond) {
  FakeHttpClient::Answer answer;
  for (int i = 0; i < 1500; ++i) answer.body += u"<img src=x>";
  const LoopRun run = runLoop({u"a.b"}, u"c.d\n", answer);
  EXPECT_EQ(run.fetches.size(), 2u);
  // The 1,500 images of each page are cut to 1000 milliseconds. A limit shared by both reports
  // would give 1000 + 250.
  EXPECT_EQ(run.slept, 1000 + 1000 + 250);
}

TEST(TargetLoop, FailedRequestPrintsErrorLineAndSummaryWithEmptyPage) {
  FakeHttpClient::Answer answer;
  answer.code = 404;
  answer.text = u"HTTP/1.1 404 Not Found";
  answer.body = u"never seen";
  // The client throws although the answer has a body, so the body must not reach the report: the
  // buffer size stays 0. Code and text are still shown, because the summary takes them from the
  // client after the failure.
  answer.fail = [] { throw EIdHTTPProtocolException(u"HTTP/1.1 404 Not Found"); };
  const LoopRun run = runLoop({u"a.b"}, u"", answer);
  const std::string out = utf16ToUtf8(run.output);
  EXPECT_EQ(out.substr(0, out.find("\r\n__ Doc")),
            " .Get: http://a.b\r\n"
            "\r\n"
            "EIdHTTPProtocolException: HTTP/1.1 404 Not Found\r\n"
            "__ Response _____\r\n"
            " .ResponseCode:\t404\r\n"
            " .ResponseText:\tHTTP/1.1 404 Not Found\r\n"
            "  Buffer Size:\t0 bytes\r\n");
}

TEST(TargetLoop, BufferSizeCountsUtf16Units) {
  FakeHttpClient::Answer answer;
  answer.body = u"\u00e9\U0001F600x";  // one BMP character, one surrogate pair, one ASCII
  const LoopRun run = runLoop({u"a.b"}, u"", answer);
  // One unit for the accented letter, two for the surrogate pair and one for "x" make 4. Counting
  // UTF-8 bytes would give 2 + 4 + 1 = 7.
  EXPECT_NE(utf16ToUtf8(run.output).find("  Buffer Size:\t4 bytes\r\n"), std::string::npos);
}

// A progress that marks where its work begins and ends in the console's output, so that a test
// sees what was written while a status line could have been shown.
class MarkingProgress : public Progress {
 public:
  explicit MarkingProgress(MemoryConsole& console) : console_(console) {}
  // Appends to the output directly, so the mark stands exactly between what was written before and
  // after it.
  void begin() override { console_.output += u"{begin}"; }
  void end() override { console_.output += u"{end}"; }
  void transferred(uint64_t, uint64_t) override {}
  // Kept apart from the output: a text put there would come between the {begin} and {end} marks,
  // which the test expects side by side.
  void listed(std::u16string_view collection, int64_t done, int64_t total) override {
    listings.push_back(utf16ToUtf8(collection) + " " + std::to_string(done) + "/" +
                       std::to_string(total));
  }
  std::vector<std::string> listings;

 private:
  // Not owned; the console must outlive the progress, so the tests declare it first.
  MemoryConsole& console_;
};

// Each expected piece spans the border between the marks and the next real output. "{begin}{end}
// <image>" therefore fails if the image line is written before the status line has ended.
TEST(TargetLoop, StatusLineIsOverBeforeAnythingElseIsWritten) {
  struct Case {
    const char* name;
    FakeHttpClient::Answer answer;
    std::vector<std::string> expectedPieces;  // in this order in the output
  };
  FakeHttpClient::Answer page;
  page.body = u"<img src=a><img src=b>";
  FakeHttpClient::Answer failed;
  failed.code = 404;
  failed.text = u"HTTP/1.1 404 Not Found";
  failed.fail = [] { throw EIdHTTPProtocolException(u"HTTP/1.1 404 Not Found"); };
  const Case cases[] = {
      {"fetch and listing",
       page,
       {" .Get: http://a.b\r\n\r\n{begin}{end}__ Response _____\r\n",
        "Type _____\r\n{begin}{end} <image>:\t2\r\n",
        // An element type with no elements has no listing to wait for.
        "       2  b\r\n <script>:\t0\r\n"}},
      {"failed fetch", failed, {"\r\n\r\n{begin}{end}EIdHTTPProtocolException: HTTP/1.1 404"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FakeFetch> fetches;
    MemoryConsole console;
    MarkingProgress progress(console);
    initModule({u"a.b"}, &console);
    platform.progress = &progress;
    platform.createHttpClient = [&] {
      return std::make_unique<FakeHttpClient>(&fetches, c.answer);
    };
    runTargetLoop();
    finishModule();
    const std::string out = utf16ToUtf8(console.output);
    // Each search starts behind the piece found before, which checks the order of the pieces and
    // not just their presence.
    size_t at = 0;
    for (const std::string& piece : c.expectedPieces) {
      const size_t found = out.find(piece, at);
      // Has to stop the test, since the next line would otherwise add to npos and go on from a
      // meaningless place.
      ASSERT_NE(found, std::string::npos) << piece << "\nin\n" << out;
      at = found + piece.size();
    }
    // With two images the listing reports after each one, giving 1/2 and 2/2. The failed fetch has
    // no page with elements to list.
    if (c.answer.fail == nullptr) {
      EXPECT_EQ(progress.listings, (std::vector<std::string>{"images 1/2", "images 2/2"}));
    }
  }
}

// The JSON report run in-process: what reaches the report's lines and what the console sees.
struct JsonLoopRun {
  std::vector<FakeFetch> fetches;
  std::vector<std::string> lines;
  std::u16string console;
  long long slept = 0;
  // Whether the module noted a failed fetch during the run.
  bool fetchFailed = false;
};

// With inputIsTerminal false, the default, the input is read as a list of targets; with true it is
// answers typed at the prompt.
JsonLoopRun runJsonLoop(std::vector<std::u16string> arguments, std::u16string input,
                        FakeHttpClient::Answer answer, bool inputIsTerminal = false) {
  JsonLoopRun run;
  MemoryConsole console(std::move(input));
  initModule(std::move(arguments), &console);
  platform.inputIsTerminal = inputIsTerminal;
  platform.createHttpClient = [&] {
    return std::make_unique<FakeHttpClient>(&run.fetches, answer);
  };
  // Copies each line into a string of its own, so the checks after the run do not depend on what
  // the view pointed to.
  platform.writeReportLine = [&](std::string_view line) { run.lines.emplace_back(line); };
  runTargetLoop();
  // Asked before finishModule, while the module still holds the state of this run.
  run.fetchFailed = fetchFailedInRun();
  finishModule();
  run.console = console.output;
  run.slept = console.sleptMilliseconds;
  return run;
}

TEST(JsonReportLoop, OneLinePerFetchFromTheClientAndThePageWithoutPauses) {
  FakeHttpClient::Answer answer;
  answer.code = 200;
  answer.text = u"HTTP/1.1 200 OK";
  answer.body =
      u"<title>T\u00e9</title><base href=../base/><img src=a.png><img src=''>"
      u"<img src=http://d.e/f><embed src=//g.h/i><link rel=stylesheet><style></style>"
      u"<a href=x></a><a href=y></a><area href=z><form></form>";
  answer.details.finalUrl = u"http://b.c/x/";
  answer.details.redirects = {{301, u"http://b.c/x/"}};
  answer.details.contentType = u"text/html; charset=koi8-r";
  answer.details.charset = u"koi8-r";
  // Differs from the length of the body on purpose, so that "size", which is the body's UTF-16
  // units, and "wire_bytes" cannot be swapped unnoticed.
  answer.details.receivedBytes = 1234;
  const JsonLoopRun run = runJsonLoop({u"-j", u"a.b"}, u"", answer);
  ASSERT_EQ(run.lines.size(), 1u);
  // The time taken varies, so it is replaced by a placeholder before comparing. Three images are
  // listed but 2 counted, because an empty src is an item without an address. The embed is listed
  // under embeds and plugins, yet once in "resources": three images and one embed make 4. The
  // title's accented letter stands outside the raw literals, as escapes do not work in them.
  EXPECT_EQ(
      elapsedAsPlaceholder(run.lines[0]),
      R"({"index":0,"url":"http://a.b","final_url":"http://b.c/x/","redirects":[{"status":301,)"
      R"("location":"http://b.c/x/"}],"location":null,"status":200,)"
      R"("status_line":"HTTP/1.1 200 OK",)"
      R"("content_type":"text/html; charset=koi8-r","charset":"koi8-r","size":)" +
          std::to_string(answer.body.size()) +
          ","
          R"("title":"T)" +
          "\xc3\xa9" +
          R"(","images":{"count":2,"items":[{"src":"a.png",)"
          R"("url":"http://b.c/base/a.png"},{"src":"","url":null},)"
          R"({"src":"http://d.e/f",)"
          R"("url":"http://d.e/f"}]},"scripts":{"count":0,"items":[]},"embeds":{"count":1,)"
          R"("items":[{"src":"//g.h/i","url":"http://g.h/i"}]},"applets":{"count":0,"items":[]},)"
          R"("plugins":{"count":1,"items":[{"src":"//g.h/i","url":"http://g.h/i"}]},)"
          R"("stylesheets":{"count":2,"items":[{"href":null,"url":null},{"href":null,"url":null}]},)"
          R"("links":{"count":3,"items":[{"href":"x","url":"http://b.c/base/x"},)"
          R"({"href":"y","url":"http://b.c/base/y"},{"href":"z","url":"http://b.c/base/z"}]},)"
          R"("forms":{"count":1,"items":[{"action":null,"url":null}]},)"
          R"("resources":{"count":4,"items":[)"
          R"({"element":"img","attribute":"src","value":"a.png","url":"http://b.c/base/a.png"},)"
          R"({"element":"img","attribute":"src","value":"","url":null},)"
          R"({"element":"img","attribute":"src","value":"http://d.e/f","url":"http://d.e/f"},)"
          R"({"element":"embed","attribute":"src","value":"//g.h/i","url":"http://g.h/i"}]},)"
          R"("elapsed_ms":{ms},"wire_bytes":1234,"error":null})"
          "\n");
  // Nothing for a person: no request line, no summary, no report, no prompt, no pause.
  EXPECT_EQ(run.console, u"");
  // Not even the closing pause of 250 milliseconds, which the text report makes, is taken here.
  EXPECT_EQ(run.slept, 0);
  EXPECT_FALSE(run.fetchFailed);
}

// A person at the terminal answers the prompt, whose rules hold (the dot, the exit words); a
// list keeps every line but blank ones and comments, and its targets follow the command line's.
TEST(JsonReportLoop, PromptOnlyForAPersonAtATerminalAndEveryLineOfAList) {
  struct Case {
    bool terminal;
    std::u16string console;
    std::vector<std::u16string> fetched;
  };
  // At the terminal five prompts are written: "nodot", the blank line, the comment and the empty
  // line give no target, and "q" ends the run. As a list, the same input gives five more fetches:
  // "q", "?" and "exit" are hosts there, and blanks around a line are trimmed. With -j both
  // arguments are fetched, where the text report takes the first alone.
  const Case cases[] = {
      {true, u"URL> URL> URL> URL> URL> ", {u"http://a.b", u"http://c.d"}},
      {false,
       u"",
       {u"http://a.b", u"http://c.d", u"http://nodot", u"http://q", u"http://?", u"http://exit",
        u"http://[::1]:8/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    const JsonLoopRun run =
        runJsonLoop({u"-j", u"a.b", u"c.d"},
                    u"nodot\n  \n# a comment\n\nq\n?\n exit \n\t[::1]:8/\n", {}, c.terminal);
    EXPECT_EQ(run.console, c.console);
    std::vector<std::u16string> fetched;
    for (const FakeFetch& fetch : run.fetches) fetched.push_back(fetch.url);
    EXPECT_EQ(fetched, c.fetched);
    ASSERT_EQ(run.lines.size(), c.fetched.size());
    // The index starts at 0 and runs on from the arguments into the list without starting again.
    for (size_t i = 0; i < run.lines.size(); ++i) {
      EXPECT_TRUE(run.lines[i].starts_with("{\"index\":" + std::to_string(i) + ","))
          << run.lines[i];
    }
  }
}

// A progress that keeps the counts of a run and the erases.
class CountingProgress : public Progress {
 public:
  void begin() override { ++begins; }
  void end() override { ++ends; }
  void transferred(uint64_t, uint64_t) override {}
  void listed(std::u16string_view, int64_t, int64_t) override { ++listings; }
  // The lock lets the count come out right even if calls arrive from several threads at once.
  void counted(int64_t done, int64_t failed, int64_t inFlight) override {
    const std::lock_guard lock(mutex);
    EXPECT_LE(failed, done);
    // The 4 is the value of --parallel in the test below; change both together.
    EXPECT_LE(inFlight, 4);
    ++counts;
  }
  std::mutex mutex;
  int begins = 0, ends = 0, listings = 0, counts = 0;
};

// With more than one target at once the status line shows the run's counts, not each fetch's
// progress, and the run ends with its summary for the person at the terminal; one at a time it
// shows each fetch as before, with no summary.
TEST(JsonReportLoop, RunOfManyAtOnceShowsItsCountsAndEndsWithASummary) {
  // The same three targets run both ways: "a.b" from the arguments and two from the list, whose
  // comment line is skipped.
  for (const bool many : {true, false}) {
    SCOPED_TRACE(many);
    MemoryConsole console(u"c.d\n# e\nf.g\n");
    CountingProgress progress;
    std::vector<std::string> hints;
    std::vector<FakeFetch> fetches;
    initModule({u"-j", many ? u"--parallel=4" : u"--parallel=1", u"a.b"}, &console);
    platform.progress = &progress;
    platform.terminalHint = [&](std::string_view line) { hints.emplace_back(line); };
    platform.createHttpClient = [&] {
      FakeHttpClient::Answer answer;
      answer.body = u"<img src=a>";
      return std::make_unique<FakeHttpClient>(&fetches, answer);
    };
    std::vector<std::string> lines;
    platform.writeReportLine = [&](std::string_view line) { lines.emplace_back(line); };
    runTargetLoop();
    finishModule();
    EXPECT_EQ(lines.size(), 3u);
    if (many) {
      EXPECT_EQ(progress.begins, 0);
      EXPECT_EQ(progress.listings, 0);
      // The status line is ended at least once although begin was not called, so end must cope
      // with having no begin before it.
      EXPECT_GE(progress.ends, 1);
      // Checked before the first hint is read below. The time at the end of the summary varies, so
      // just the start of it is compared.
      ASSERT_EQ(hints.size(), 1u);
      EXPECT_TRUE(hints[0].starts_with("3 pages done (0 failed) in ")) << hints[0];
    } else {
      // One begin for each of the three fetches at the least; listings may add more.
      EXPECT_GE(progress.begins, 3);
      EXPECT_EQ(progress.counts, 0);
      EXPECT_EQ(hints, std::vector<std::string>{});
    }
  }
}

// "?" as an argument asks for help even with -j. The help goes to the console, so output meant for
// a program holds nothing but JSON lines.
TEST(JsonReportLoop, HelpGoesToTheConsoleAndMakesNoLine) {
  const JsonLoopRun run = runJsonLoop({u"-j", u"?"}, u"", {});
  EXPECT_TRUE(run.lines.empty());
  EXPECT_NE(run.console.find(u"Help for vexlor.exe"), std::u16string::npos);
}

TEST(JsonReportLoop, FailuresTheCycleSurvivesAreItsErrorField) {
  struct Case {
    const char* name;
    bool fetchFails;
    std::string expectedError;
  };
  // In the raw literal, \r\n are the four characters of the JSON escapes, not line ends; the
  // exception thrown below holds the real ones.
  const Case cases[] = {
      {"fetch", true,
       R"({"kind":"EIdSocketError","message":"Socket Error # 10061\r\nConnection refused."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpClient::Answer answer;
    if (c.fetchFails) {
      answer.code = -1;
      answer.text = u"";
      answer.fail = [] { throw EIdSocketError(u"Socket Error # 10061\r\nConnection refused."); };
    }
    const JsonLoopRun run = runJsonLoop({u"/j", u"a.b"}, u"c.d\n", answer);
    ASSERT_EQ(run.lines.size(), 2u);
    for (const std::string& line : run.lines) {
      // Compares from the "error" key to the end of the line, which also fixes it as the last
      // field, followed by the closing brace and LF. Both lines must match, so the first failure
      // did not stop the second target.
      EXPECT_EQ(line.substr(line.find(R"("error":)")), R"("error":)" + c.expectedError + "}\n");
    }
    EXPECT_TRUE(run.fetchFailed);
    EXPECT_EQ(run.console, u"");
  }
}

// --max-time: the bound each fetch gets, as its failure names it, or none; and the arguments
// that are no bound.
TEST(CommandLine, ReadsTheFetchTimeLimit) {
  using std::chrono::milliseconds;
  const struct {
    std::vector<std::u16string> arguments;
    // In whole milliseconds, rounded down: 0.0005 seconds gives 0 here and is still a valid bound.
    std::optional<long long> expectedMs;  // none: no bound
    // The seconds as a failure message gives them, tidied from the argument: "1.50" becomes "1.5",
    // "010.0" becomes "10" and ".25" becomes "0.25".
    std::u16string shown;
  } cases[] = {
      {{u"a.b"}, std::nullopt, u""},
      {{u"a.b", u"-j"}, 300000, u"300"},
      {{u"--max-time=2", u"a.b"}, 2000, u"2"},
      {{u"a.b", u"--max-time=1.50"}, 1500, u"1.5"},
      {{u"--max-time=010.0", u"/J"}, 10000, u"10"},
      {{u"--max-time=.25"}, 250, u"0.25"},
      {{u"--max-time=5."}, 5000, u"5"},
      {{u"--max-time=0.0005"}, 0, u"0.0005"},
      {{u"--max-time=9", u"a.b", u"--max-time=0.75"}, 750, u"0.75"},
      {{u"--max-time=99999999999999"}, 1'000'000'000'000, u"99999999999999"},
  };
  // Without the switch the text report has no bound and the JSON report has 300 seconds. Of two
  // switches the last counts, so 9 followed by 0.75 gives 750 milliseconds. The huge value is cut
  // to 1,000,000,000 seconds but shown as typed.
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16ToUtf8(c.arguments.front()));
    MemoryConsole console;
    initModule(c.arguments, &console);
    EXPECT_EQ(commandLineUsageError(), std::nullopt);
    EXPECT_TRUE(ignoredArguments().empty());
    const std::optional<FetchTimeLimit> limit = fetchTimeLimit();
    ASSERT_EQ(limit.has_value(), c.expectedMs.has_value());
    if (limit) {
      EXPECT_EQ(std::chrono::duration_cast<milliseconds>(limit->length).count(), *c.expectedMs);
      EXPECT_EQ(limit->shownSeconds, c.shown);
    }
    finishModule();
  }
  for (const std::u16string bad :
       {u"--max-time=0", u"--max-time=-1", u"--max-time=abc", u"--max-time=", u"--max-time",
        u"--max-time=0.000", u"--max-time=.", u"--max-time=1e3", u"--max-time= 1",
        u"--max-time=0.0000000001"}) {
    SCOPED_TRACE(utf16ToUtf8(bad));
    MemoryConsole console;
    // The bad value follows a good one, so the error must be reported even though a usable bound
    // was read before it. Its index counts from 0 over all arguments, which makes it 2.
    initModule({u"a.b", u"--max-time=1", bad}, &console);
    const std::optional<UsageError> usage = commandLineUsageError();
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(usage->argument, size_t{2});
    finishModule();
  }
  // Only the one form is the switch: another is an argument like any other.
  MemoryConsole console;
  initModule({u"a.b", u"--MAX-TIME=1", u"/max-time=1"}, &console);
  EXPECT_EQ(commandLineUsageError(), std::nullopt);
  EXPECT_EQ(fetchTimeLimit(), std::nullopt);
  // "a.b" at index 0 is the target, so it is not among the ignored arguments.
  EXPECT_EQ(ignoredArguments(), (std::vector<size_t>{1, 2}));
  finishModule();
}

// --user-agent: the last value counts; a value that could change the request's other fields,
// or that a server would not see as given, is a usage error; only the one form is the switch.
TEST(CommandLine, ReadsTheUserAgent) {
  {
    MemoryConsole console;
    initModule({u"a.b"}, &console);
    // No switch gives no value at all, which is different from an empty one; an empty value is
    // refused below.
    EXPECT_EQ(userAgent(), std::nullopt);
    finishModule();
  }
  // Covers the edges of what is allowed: a single character, blanks inside the value, two of them
  // in a row, and ASCII punctuation up to "~", the last printable character.
  for (const std::u16string good : {u"x", u"Mozilla/5.0 (X11; Linux x86_64) vexlor/0.9", u"a  b",
                                    u"~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}"}) {
    SCOPED_TRACE(utf16ToUtf8(good));
    MemoryConsole console;
    initModule({u"--user-agent=first", u"a.b", u"--user-agent=" + good}, &console);
    EXPECT_EQ(commandLineUsageError(), std::nullopt);
    EXPECT_EQ(userAgent(), utf16ToUtf8(good));
    EXPECT_TRUE(ignoredArguments().empty());
    finishModule();
  }
  // CR or LF would end the header field and let the rest of the value start another. Blanks at
  // either end are refused, while those inside are fine. Accented letters and control characters
  // such as DEL fall outside printable ASCII.
  for (const std::u16string bad :
       {u"--user-agent=", u"--user-agent", u"--user-agent=a\r\nX-Evil: 1", u"--user-agent=a\nb",
        u"--user-agent=a\rb", u"--user-agent=a\tb", u"--user-agent=a\x7f", u"--user-agent=\x01",
        u"--user-agent= x", u"--user-agent=x ", u"--user-agent=caf\u00e9",
        u"--user-agent=a\u0085"}) {
    SCOPED_TRACE(utf16ToUtf8(bad));
    MemoryConsole console;
    // Two arguments are wrong here, at index 2 and at index 3. The first one has to be reported,
    // and the check of the rule's text confirms that it is the one about the user agent.
    initModule({u"a.b", u"--user-agent=fine", bad, u"--max-time=abc"}, &console);
    const std::optional<UsageError> usage = commandLineUsageError();
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(usage->argument, size_t{2});
    EXPECT_TRUE(usage->rule.starts_with("the value must be printable ASCII")) << usage->rule;
    finishModule();
  }
  // "--user-agent VALUE" leaves VALUE an argument: the target here, and the switch alone is a
  // value that cannot be read. Another case is an unknown switch.
  MemoryConsole console;
  // Each argument ends up in a different place: index 0 is ignored as unknown, index 1 is the
  // usage error and index 2 is the target.
  initModule({u"--USER-AGENT=x", u"--user-agent", u"a.b"}, &console);
  const std::optional<UsageError> usage = commandLineUsageError();
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->argument, size_t{1});
  EXPECT_EQ(targetArguments(), std::vector<size_t>{2});
  EXPECT_EQ(ignoredArguments(), std::vector<size_t>{0});
  finishModule();
}

TEST(TargetLoop, ConsoleFailureEscapesTheLoop) {
  class FailingConsole : public MemoryConsole {
   public:
    // Stands for a console that can no longer be written to; with no arguments given, the loop's
    // first write is already the prompt.
    void write(std::u16string_view) override { throw EInOutError(u"I/O error 5"); }
  } console;
  initModule({}, &console);
  // Failed fetches are reported and the loop goes on, but a console error must pass through it to
  // the caller, as there is nowhere left to print it.
  EXPECT_THROW(runTargetLoop(), EInOutError);
  EXPECT_EQ(console.sleptMilliseconds, 0);  // no closing pause after a failure
  // Still needed after the exception, so that the module lets go of this console before it is
  // destroyed.
  finishModule();
}

}  // namespace
}  // namespace vexlor::testing
