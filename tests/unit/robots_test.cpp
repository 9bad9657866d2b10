// robots.txt policies on tables of cases: the group a crawler gets, the rule that decides a
// path (longest match, Allow on ties, "*" and "$"), percent-encodings compared in one form,
// malformed lines, the size limit and the status rules; and a growth check of the matching.
#include "url/robots.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vexlor {
namespace {

struct PathCase {
  std::string_view path;
  bool allowed;
};

struct PolicyCase {
  const char* name;
  std::string_view body;
  std::string_view productToken;
  std::vector<PathCase> paths;
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

// The example file of RFC 9309 (section 5.1), in its own words' spirit: a "*" group, a
// group for one crawler, one group for two, and a group without rules.
constexpr std::string_view kRfcExample =
    "User-Agent: *\n"
    "Disallow: *.gif$\n"
    "Disallow: /example/\n"
    "Allow: /publications/\n"
    "\n"
    "User-Agent: foobot\n"
    "Disallow:/\n"
    "Allow:/example/page.html\n"
    "Allow:/example/allowed.gif\n"
    "\n"
    "User-Agent: barbot\n"
    "User-Agent: bazbot\n"
    "Disallow: /example/page.html\n"
    "\n"
    "User-Agent: quxbot\n";

std::vector<PolicyCase> policyCases() {
  return {
      {"RfcExampleStarGroup",
       kRfcExample,
       "otherbot",
       {{"/", true},
        {"/a.gif", false},
        {"/a.gif?x", true},
        {"/example/", false},
        {"/example/page.html", false},
        {"/publications/", true},
        {"/example", true}}},
      {"RfcExampleNamedGroup",
       kRfcExample,
       "FooBot",
       {{"/", false},
        {"/example/page.html", true},
        {"/example/allowed.gif", true},
        {"/example/other.gif", false},
        {"/publications/", false}}},
      // Both names of a group of two user-agent lines get its rules, and only those.
      {"RfcExampleGroupOfTwo",
       kRfcExample,
       "bazbot",
       {{"/example/page.html", false}, {"/example/", true}, {"/a.gif", true}}},
      // A group that names the crawler and holds no rule allows everything: the "*" group
      // does not apply.
      {"RfcExampleGroupWithoutRules",
       kRfcExample,
       "quxbot",
       {{"/example/", true}, {"/a.gif", true}}},
      // The longest match decides, whichever comes first; a tie goes to Allow.
      {"LongestMatchWins",
       "user-agent: *\nallow: /example/page/\ndisallow: /example/page/disallowed.gif\n",
       "x",
       {{"/example/page/", true},
        {"/example/page/disallowed.gif", false},
        {"/example/page/disallowed.gifs", false},
        {"/example/pag", true}}},
      {"AllowWinsATie",
       "user-agent: *\ndisallow: /page\nallow: /page\n",
       "x",
       {{"/page", true}, {"/pages", true}, {"/other", true}}},
      {"AllowWinsATieWrittenFirstToo",
       "user-agent: *\nallow: /pag*\ndisallow: /page\n",
       "x",
       {{"/page", true}}},
      // The length is the rule's path as written, stars included, not what it matched.
      {"LengthIsTheRulesOwn",
       "user-agent: *\nallow: /pa*\ndisallow: /page\n",
       "x",
       {{"/page", false}, {"/pag", true}}},
      {"LongerDisallowBeatsShorterAllow",
       "user-agent: *\nallow: /\ndisallow: /private\n",
       "x",
       {{"/private/x", false}, {"/privat", true}, {"/", true}}},
      // "*" matches any run, "$" anchors the end; a "$" inside a path is a character.
      {"Wildcards",
       "user-agent: *\ndisallow: /*.php$\ndisallow: /a*b*c\nallow: /this/*/exactly$\n"
       "disallow: /this/\ndisallow: /cost$5\n",
       "x",
       {{"/index.php", false},
        {"/index.php?x=1", true},
        {"/dir/x.php", false},
        {"/a/b/c", false},
        {"/abc", false},
        {"/acb", true},
        {"/a-b-cdef", false},
        {"/this/path/exactly", true},
        {"/this/path/exactly/not", false},
        {"/this/x", false},
        {"/cost$5", false},
        {"/cost", true}}},
      {"StarAloneAndDollarAlone",
       "user-agent: *\ndisallow: /*\nallow: /$\n",
       "x",
       {{"/", true}, {"/a", false}}},
      // An empty Disallow allows; an empty Allow changes nothing.
      {"EmptyDisallowAllows", "user-agent: *\ndisallow:\n", "x", {{"/", true}, {"/a", true}}},
      {"EmptyAllowChangesNothing",
       "user-agent: *\nallow:\ndisallow: /a\n",
       "x",
       {{"/a", false}, {"/b", true}}},
      // Field names in any case, blanks around the colon and the value, comments, CR LF and
      // CR alone, a byte order mark.
      {"CaseBlanksCommentsAndLineEnds",
       "\xEF\xBB\xBFUSER-AGENT :  VexBot # the crawler\r\n\tDISALLOW\t:\t/a # no\r"
       "disAllow: /b\r\n# allow: /b\n",
       "vexbot",
       {{"/a", false}, {"/a#x", false}, {"/b", false}, {"/c", true}}},
      // Matching the product token: case aside, a version after it, a longer name is another.
      {"ProductTokenMatching",
       "user-agent: VEXBOT/2.1\ndisallow: /a\n\nuser-agent: vexbotx\ndisallow: /b\n"
       "\nuser-agent: *\ndisallow: /c\n",
       "vexbot",
       {{"/a", false}, {"/b", true}, {"/c", true}}},
      // Every group that names the crawler counts, and so every "*" group when none does.
      {"GroupsCombine",
       "user-agent: a\ndisallow: /1\n\nuser-agent: *\ndisallow: /2\n\nuser-agent: a\n"
       "disallow: /3\n\nuser-agent: *\ndisallow: /4\n",
       "a",
       {{"/1", false}, {"/2", true}, {"/3", false}, {"/4", true}}},
      {"StarGroupsCombine",
       "user-agent: *\ndisallow: /2\n\nuser-agent: b\ndisallow: /1\n\nuser-agent: *\n"
       "disallow: /4\n",
       "c",
       {{"/1", true}, {"/2", false}, {"/4", false}}},
      // Malformed and unknown lines are passed over and keep the group going; rules before
      // any user-agent line belong to none; a user-agent line after rules starts a group.
      {"MalformedLines",
       "disallow: /before\nuser-agent: *\nDisallow /nocolon\nsitemap: http://x/s.xml\n"
       "crawl-delay: 5\nuser-agent: other\ndisallow: /x\nnonsense\n:\ndisallow: /y\n"
       "user-agent: third\nallow: /z\n",
       "somebot",
       {{"/before", true}, {"/nocolon", true}, {"/x", false}, {"/y", false}, {"/z", true}}},
      {"NoGroupForTheCrawlerAllows", "user-agent: other\ndisallow: /\n", "x", {{"/", true}}},
      {"EmptyBodyAllows", "", "x", {{"/", true}, {"/a", true}}},
      // Percent-encodings compared in one form: unreserved characters decoded, hex in upper
      // case, non-ASCII encoded; an encoded "/" stays apart from a "/".
      {"PercentEncodingNormalised",
       "user-agent: *\ndisallow: /foo/bar/\xE3\x83\x84\ndisallow: /%7euser/\n"
       "disallow: /a%2fb\ndisallow: /%62%61%7A\n",
       "x",
       {{"/foo/bar/%E3%83%84", false},
        {"/foo/bar/%e3%83%84x", false},
        {"/foo/bar/\xE3\x83\x84", false},
        {"/~user/notes", false},
        {"/%7Euser/x", false},
        {"/a%2Fb", false},
        {"/a/b", true},
        {"/baz", false},
        {"/ba%7a/x", false}}},
      // The robots.txt itself may always be fetched.
      {"RobotsTxtAlwaysAllowed",
       "user-agent: *\ndisallow: /\n",
       "x",
       {{"/robots.txt", true}, {"/robots.txt?x", false}, {"/", false}, {"", false}}},
  };
}

class RobotsPolicyTable : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(RobotsPolicyTable, DecidesEachPath) {
  const PolicyCase& c = GetParam();
  const RobotsPolicy policy = RobotsPolicy::parse(c.body, c.productToken);
  for (const PathCase& p : c.paths) {
    EXPECT_EQ(policy.allowed(p.path), p.allowed) << "path \"" << p.path << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RobotsPolicyTable, ::testing::ValuesIn(policyCases()),
                         [](const ::testing::TestParamInfo<PolicyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Robots, StatusRules) {
  struct StatusCase {
    int status;
    RobotsVerdict verdict;
  };
  const StatusCase cases[] = {
      {200, RobotsVerdict::kParseBody},   {204, RobotsVerdict::kParseBody},
      {301, RobotsVerdict::kAllowAll},    {404, RobotsVerdict::kAllowAll},
      {403, RobotsVerdict::kAllowAll},    {429, RobotsVerdict::kAllowAll},
      {499, RobotsVerdict::kAllowAll},    {500, RobotsVerdict::kDisallowAll},
      {503, RobotsVerdict::kDisallowAll}, {599, RobotsVerdict::kDisallowAll},
      {-1, RobotsVerdict::kDisallowAll},  {100, RobotsVerdict::kDisallowAll},
      {600, RobotsVerdict::kDisallowAll},
  };
  for (const StatusCase& c : cases) {
    EXPECT_EQ(robotsVerdictForStatus(c.status), c.verdict) << c.status;
  }
  const std::string_view body = "user-agent: *\ndisallow: /a\n";
  EXPECT_FALSE(RobotsPolicy::forResponse(200, body, "x").allowed("/a"));
  EXPECT_TRUE(RobotsPolicy::forResponse(200, body, "x").allowed("/b"));
  EXPECT_TRUE(RobotsPolicy::forResponse(404, body, "x").allowed("/a"));
  EXPECT_FALSE(RobotsPolicy::forResponse(500, body, "x").allowed("/b"));
  EXPECT_FALSE(RobotsPolicy::unreachable().allowed("/b"));
  EXPECT_TRUE(RobotsPolicy::unreachable().allowed("/robots.txt"));
}

TEST(Robots, ProductTokenOfAUserAgent) {
  EXPECT_EQ(robotsProductToken("Mozilla/3.0 (compatible; x)"), "Mozilla");
  EXPECT_EQ(robotsProductToken("vexlor/0.9.0"), "vexlor");
  EXPECT_EQ(robotsProductToken("my_bot-x"), "my_bot-x");
  EXPECT_EQ(robotsProductToken("/1.0"), "");
}

// Only the first 500 KiB are read, and a line the limit cuts is not taken.
TEST(Robots, ReadsAtMostTheLimit) {
  std::string body = "user-agent: *\ndisallow: /early\n";
  body += std::string(kRobotsMaxBytes - body.size() - 20, '#') + "\n";
  body += "disallow: /cut-in-the-middle\n";  // crosses the limit
  body += "disallow: /late\n";
  ASSERT_GT(body.size(), kRobotsMaxBytes);
  const RobotsPolicy policy = RobotsPolicy::parse(body, "x");
  EXPECT_FALSE(policy.allowed("/early"));
  EXPECT_TRUE(policy.allowed("/cut"));
  EXPECT_TRUE(policy.allowed("/cut-in-the-middle"));
  EXPECT_TRUE(policy.allowed("/late"));
  EXPECT_EQ(policy.ruleCount(), 1u);
}

// "/" and `count` times `c` (built in place: GCC 12 warns wrongly of "/" + std::string).
std::string slashThen(size_t count, char c) {
  std::string s = "/";
  s.append(count, c);
  return s;
}

// The matching looks at each character a bounded number of times, whatever the stars: the
// work of patterns that would make a backtracking matcher quadratic (or worse) doubles, no
// more, when pattern and path double.
TEST(Robots, MatchingWorkGrowsLinearly) {
  struct Shape {
    const char* name;
    std::string (*pattern)(size_t);
    std::string (*path)(size_t);
  };
  const Shape shapes[] = {
      {"many stars before a piece that is not there",
       [](size_t n) {
         std::string p = "/";
         for (size_t i = 0; i < n; ++i) p += "*a";
         return p + "*b";
       },
       [](size_t n) { return slashThen(4 * n, 'a'); }},
      {"a long piece that almost matches everywhere",
       [](size_t n) { return slashThen(0, 'a').append("*").append(n, 'a').append("b"); },
       [](size_t n) { return slashThen(4 * n, 'a'); }},
      {"stars and an anchored end",
       [](size_t n) {
         std::string p = "/";
         for (size_t i = 0; i < n; ++i) p += "a*";
         return p + "a$";
       },
       [](size_t n) { return slashThen(4 * n, 'a').append("b"); }},
  };
  for (const Shape& shape : shapes) {
    size_t work[2] = {0, 0};
    const size_t sizes[2] = {2000, 4000};
    for (int i = 0; i < 2; ++i) {
      const std::string pattern = shape.pattern(sizes[i]);
      const std::string path = shape.path(sizes[i]);
      robotsPatternMatches(pattern, path, work[i]);
    }
    EXPECT_GT(work[0], 0u) << shape.name;
    EXPECT_LE(work[1], work[0] * 5 / 2) << shape.name << ": " << work[0] << " then " << work[1];
    EXPECT_GE(work[0], sizes[0]) << shape.name << ": the path was not read";
  }
}

}  // namespace
}  // namespace vexlor
