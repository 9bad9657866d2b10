// The console layer and the program's front end, run as the built binary with piped input:
// exact bytes of standard output and the exit code.
#include <gtest/gtest.h>

#include <string>

#include "support/process_runner.h"
#include "support/scripted_server.h"

namespace vexlor::testing {
namespace {

const std::string helpScreen =
    "\r\n"
    "Help for vexlor.exe\r\n"
    "\r\n"
    "Version: \t0.9.0\r\n"
    "Author: \tthe vexlor developers\r\n"
    "This simple app makes a quick connection via http and\r\n"
    "performs some basic analysis of the tags, particularly tags\r\n"
    "that use the src=\"\" attribute.\r\n"
    "\r\n"
    "Command line example:\r\n"
    " vexlor www.example.com -v\r\n"
    "\r\n"
    "Valid Commands:\r\n"
    " ?\tShows this help document.\r\n"
    " exit\tExits the program loop. quit, q or x also work.\r\n"
    "\r\n"
    "Valid Switches:\r\n"
    " -?\tShows this help document.\r\n"
    " -r\tRedirect. Get final document instead of 301.\r\n"
    "\r\n";

ProcessResult runVexlor(std::vector<std::string> arguments, std::string input,
                        std::map<std::string, std::string> environment = {{"LC_ALL", "C.UTF-8"}}) {
  ProcessOptions options;
  options.arguments = std::move(arguments);
  options.standardInput = std::move(input);
  options.environment = std::move(environment);
  return runProcess(vexlorBinary(), options);
}

struct FrontEndCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string input;
  std::string expectedOutput;
};

std::string prompts(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "URL> ";
  return s;
}

void PrintTo(const FrontEndCase& c, std::ostream* os) { *os << c.name; }

class FrontEndTest : public ::testing::TestWithParam<FrontEndCase> {};

TEST_P(FrontEndTest, WritesExactOutputAndEndsNormally) {
  const FrontEndCase& c = GetParam();
  const ProcessResult result = runVexlor(c.arguments, c.input);
  EXPECT_EQ(result.standardOutput, c.expectedOutput);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardError, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrontEndTest,
    ::testing::Values(
        FrontEndCase{"NoArgumentPromptsAtOnce", {}, "exit\n", prompts(1)},
        FrontEndCase{"ExitAsFirstArgumentOnlyPrompts", {"exit"}, "exit\n", prompts(1)},
        FrontEndCase{"QuestionMarkFirstShowsHelp", {"?"}, "exit\n", helpScreen + prompts(1)},
        FrontEndCase{"HelpSwitchFirst", {"-?"}, "exit\n", helpScreen + prompts(1)},
        FrontEndCase{"HelpSwitchLaterEveryCycleNeverFetches",
                     {"localhost:1", "/?"},
                     "a.b\n?\nexit\n",
                     helpScreen + prompts(1) + helpScreen + prompts(1) + helpScreen + prompts(1)},
        FrontEndCase{"HelpSwitchAfterAnExitWordHelpsAtPromptedTargets",
                     {"exit", "/?"},
                     "a.b\nx\n",
                     prompts(1) + helpScreen + prompts(1)},
        FrontEndCase{
            "QuestionMarkAtPromptShowsHelp", {}, "?\nq\n", prompts(1) + helpScreen + prompts(1)},
        FrontEndCase{"PromptAcceptanceTable",
                     {},
                     // Rejected lines only bring the prompt back; "?" surrounded by blanks is help.
                     "\n   \n\t \nExit\nQUIT\n??\nlocalhost\n  ?  \n  q  \n",
                     prompts(8) + helpScreen + prompts(1)},
        FrontEndCase{"QuitEndsRun", {}, "quit\n", prompts(1)},
        FrontEndCase{"XEndsRun", {}, "x\n", prompts(1)},
        FrontEndCase{
            "CrLfLineEndsAreAccepted", {}, "?\r\nexit\r\n", prompts(1) + helpScreen + prompts(1)},
        FrontEndCase{"LoneCrIsDroppedNotALineEnd", {}, "?\rq\n", prompts(2)},
        FrontEndCase{"CrBeforeCrLf", {}, "?\r\r\nq\n", prompts(1) + helpScreen + prompts(1)},
        FrontEndCase{"EndOfInputEndsRun", {}, "", prompts(1)},
        FrontEndCase{"EndOfInputAfterRejectedLines", {}, "abc\n\n", prompts(3)},
        FrontEndCase{"LastLineWithoutLineEnd", {}, "?", prompts(1) + helpScreen + prompts(1)},
        FrontEndCase{"Byte26EndsInputForGood", {}, "\x1a?\nexit\n", prompts(1)},
        FrontEndCase{
            "Byte26AfterTextOnALine", {}, "?\x1a\n?\n", prompts(1) + helpScreen + prompts(1)}),
    [](const ::testing::TestParamInfo<FrontEndCase>& info) {
      return std::string(info.param.name);
    });

// Arguments beside the target: the long forms, arguments that are neither target nor switch,
// and the JSON report's move of everything for a person to standard error.
struct ArgumentCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string input;
  std::string expectedOutput;
  std::string expectedError;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class ArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentTest, WritesExactOutputAndErrorAndEndsNormally) {
  const ArgumentCase& c = GetParam();
  const ProcessResult result = runVexlor(c.arguments, c.input);
  EXPECT_EQ(result.standardOutput, c.expectedOutput);
  EXPECT_EQ(result.standardError, c.expectedError);
  EXPECT_EQ(result.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentTest,
    ::testing::Values(
        ArgumentCase{"VersionEndsTheRun", {"--version"}, "a.b\n", "vexlor 0.9.0\r\n", ""},
        ArgumentCase{
            "VersionBesideATarget", {"localhost:1", "--version"}, "", "vexlor 0.9.0\r\n", ""},
        ArgumentCase{"LongHelpIsTheHelpSwitch", {"--help"}, "exit\n", helpScreen + prompts(1), ""},
        ArgumentCase{"SwitchesOnlyStartAtThePrompt", {"-R", "/s"}, "exit\n", prompts(1), ""},
        ArgumentCase{"ArgumentsAfterTheTargetAreIgnoredAloud",
                     {"-r", "exit", "--bogus", "a.b", "-?x"},
                     "exit\n",
                     prompts(1),
                     "vexlor: ignored argument: --bogus\nvexlor: ignored argument: a.b\n"
                     "vexlor: ignored argument: -?x\n"},
        // With -j every line of a list that is not blank or a comment is a target.
        ArgumentCase{
            "JsonHelpOnStandardErrorWithoutPrompt", {"-j", "?"}, "# nodot\n\n", "", helpScreen},
        ArgumentCase{"JsonHelpForEveryTargetWithTheSwitch",
                     {"-j", "?", "-?", "a.invalid"},
                     "b.invalid\n",
                     "",
                     helpScreen + helpScreen + helpScreen},
        ArgumentCase{"JsonSwitchesOnly", {"/J"}, "# nodot\n", "", ""}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) {
      return std::string(info.param.name);
    });

// The shipped program: the other tests run its twin without pauses.
TEST(FrontEnd, ExitAtPromptPausesBeforeEnding) {
  ProcessOptions options;
  options.standardInput = "exit\n";
  options.environment = {{"LC_ALL", "C.UTF-8"}};
  const ProcessResult result = runProcess(vexlorShippedBinary(), options);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_GE(result.elapsed.count(), 250);
}

TEST(FrontEnd, FailedReadEndsRunWithErrorLineAndExitCodeOne) {
  ProcessOptions options;
  options.standardInputPath = "/";  // reading a folder fails with EISDIR
  const ProcessResult result = runProcess(vexlorBinary(), options);
  EXPECT_EQ(result.standardOutput, "URL> EInOutError: I/O error 21\r\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError, "");
}

TEST(FrontEnd, StandardOutputOnFullDeviceEndsWithExitCodeOne) {
  ProcessOptions options;
  options.standardInput = "exit\n";
  options.standardOutputPath = "/dev/full";
  const ProcessResult result = runProcess(vexlorBinary(), options);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.signalNumber, 0);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.standardError.find("EInOutError: I/O error 28"), std::string::npos)
      << result.standardError;
}

TEST(FrontEnd, ClosedPipeEndsWithExitCodeOneNotASignal) {
  ProcessOptions options;
  // Help every cycle writes steadily; the reader goes away after the first bytes.
  options.arguments = {"?"};
  options.standardInput = std::string(2000, '?') + "\n";
  for (int i = 0; i < 200; ++i) options.standardInput += "?\n";
  options.closeStandardOutputAfter = 1;
  const ProcessResult result = runProcess(vexlorBinary(), options);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.signalNumber, 0);
  EXPECT_EQ(result.exitCode, 1);
  // The reader has gone: no one wants to hear about the failed write.
  EXPECT_EQ(result.standardError, "");
}

TEST(FrontEnd, ClosedPipeUnderTheJsonReportEndsWithExitCodeOneSilently) {
  ProcessOptions options;
  options.arguments = {"-j"};
  const std::string refused = "127.0.0.1:" + std::to_string(closedLoopbackPort()) + "\n";
  for (int i = 0; i < 200; ++i) options.standardInput += refused;
  options.closeStandardOutputAfter = 1;
  const ProcessResult result = runProcess(vexlorBinary(), options);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.signalNumber, 0);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError, "");
}

TEST(FrontEnd, TextRoundTripsUnderUtf8AndOutsideCharactersBecomeQuestionMarks) {
  // The request line echoes the target as the console decoded it: under C.UTF-8 unchanged, under
  // C every byte that the set does not define is one "?". Port 1 on loopback refuses, so nothing
  // leaves the machine.
  struct Case {
    const char* locale;
    const char* expectedRequestLine;
  };
  // Under KOI8-R every byte is a character, and the one that is also a C1 control (0x82) is a
  // "?" on the way out.
  for (const Case& c :
       {Case{"C.UTF-8", " .Get: http://localhost:1/\xc3\xa9\xe2\x82\xac\r\n\r\n"},
        Case{"C", " .Get: http://localhost:1/?????\r\n\r\n"},
        Case{"ru_RU.KOI8-R", " .Get: http://localhost:1/\xc3\xa9\xe2?\xac\r\n\r\n"}}) {
    ProcessOptions options;
    options.arguments = {"http://localhost:1/\xc3\xa9\xe2\x82\xac"};
    options.closeStandardInputAtOnce = true;
    options.environment = {{"LC_ALL", c.locale}, {"LOCPATH", VEXLOR_TEST_LOCALES}};
    const ProcessResult result = runProcess(vexlorBinary(), options);
    EXPECT_EQ(result.standardOutput.substr(0, std::string(c.expectedRequestLine).size()),
              c.expectedRequestLine)
        << c.locale;
    EXPECT_EQ(result.exitCode, 0) << c.locale;
  }
}

TEST(FrontEnd, TypedTextRoundTripsUnderUtf8) {
  ProcessOptions options;
  options.standardInput = "localhost:1/\xe6\x97\xa5.txt\n";
  options.environment = {{"LC_ALL", "C.UTF-8"}};
  const ProcessResult result = runProcess(vexlorBinary(), options);
  const std::string expected = "URL>  .Get: http://localhost:1/\xe6\x97\xa5.txt\r\n\r\n";
  EXPECT_EQ(result.standardOutput.substr(0, expected.size()), expected);
}

}  // namespace
}  // namespace vexlor::testing

#include "support/scripted_server.h"

namespace vexlor::testing {
namespace {

TEST(FrontEnd, PageTextOutsideTheLocaleSetIsWrittenAsQuestionMarks) {
  // The title arrives as UTF-8 from a server; the console converts it for the locale. In an
  // 8-bit set, a character that becomes a byte from 0x80 to 0x9F (a C1 control to the terminal:
  // 0x9B starts a control sequence, 0x9D a command such as "set the window title", 0x9C ends
  // it) is a "?" like the controls that never reach the conversion.
  struct Case {
    const char* locale;
    std::string title;  // UTF-8
    std::string expectedTitleLine;
  };
  const std::string cafe = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80";
  // "Ж" (a letter of both sets), then "⌡2J" (clear the screen), "²0;x°" (window title "x").
  const std::string koi8Controls =
      "\xd0\x96\xe2\x8c\xa1"
      "2J\xc2\xb2"
      "0;x\xc2\xb0";
  // "Ж", then "›2J", "ќ0;xњ"; "Ђ" and "љ" are letters at 0x80 and 0x9A.
  const std::string cp1251Controls =
      "\xd0\x96\xe2\x80\xba"
      "2J\xd1\x9c"
      "0;x\xd1\x9a \xd0\x82\xd1\x99";
  for (const Case& c :
       {Case{"C.UTF-8", cafe, " " + cafe + "\r\n"}, Case{"C", cafe, " caf? ? ?\r\n"},
        Case{"C.UTF-8", koi8Controls, " " + koi8Controls + "\r\n"},
        Case{"C", koi8Controls, " ??2J?0;x?\r\n"},
        Case{"ru_RU.KOI8-R", koi8Controls, " \xf6?2J?0;x?\r\n"},
        Case{"ru_RU.KOI8-R", cafe, " caf? ? ?\r\n"},
        Case{"ru_RU.KOI8-R", "\xd0\xb4\xd0\xb0 \xe2\x94\x80\xe2\x96\x88", " \xc4\xc1 ??\r\n"},
        Case{"ru_RU.CP1251", cp1251Controls, " \xc6?2J?0;x? ??\r\n"},
        Case{"ru_RU.CP1251", "\xd0\xb4\xd0\xb0 \xe2\x80\x94", " \xe4\xe0 ?\r\n"}}) {
    const std::string body = "<title>" + c.title + "</title>";
    ScriptedServer server({replyAndClose(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body)});
    ProcessOptions options;
    options.arguments = {server.url("/")};
    options.closeStandardInputAtOnce = true;
    options.environment = {{"LC_ALL", c.locale}, {"LOCPATH", VEXLOR_TEST_LOCALES}};
    const ProcessResult result = runProcess(vexlorBinary(), options);
    EXPECT_NE(result.standardOutput.find("__ Doc <title> _____\r\n" + c.expectedTitleLine),
              std::string::npos)
        << c.locale << ": " << result.standardOutput;
    EXPECT_EQ(result.exitCode, 0);
  }
}

}  // namespace
}  // namespace vexlor::testing
