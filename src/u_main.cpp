#include "u_main.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <optional>
#include <utility>

#include "base/failure_messages.h"
#include "base/shown_address.h"
#include "base/text.h"
#include "http/http_failures.h"
#include "report/json_report.h"
#include "report/progress_shown.h"
#include "report/text_report.h"

namespace vexlor {

std::u16string targetUrl;
bool followRedirects = false;
std::unique_ptr<HttpClient> idHttp;
Platform platform;

namespace {

std::vector<std::u16string> commandLineArguments;

// The failure that the current cycle's fetch or the page's parse caught, for the JSON report;
// and whether any cycle of the run had one.
std::optional<JsonPageReport::Failure> cycleFailure;
bool anyFetchFailed = false;
// The JSON report's line, whose room each cycle reuses: a run of many pages touches fresh
// memory only for the longest of its lines.
ByteBuffer reportLine;
// How long the current cycle's fetch took, for the JSON report.
std::chrono::steady_clock::duration fetchElapsed{};

constexpr std::u16string_view lineEnd = u"\r\n";

Console& console() { return *platform.console; }

std::u16string decimal(int64_t number) { return asciiText(std::to_string(number)); }

bool isTrimmed(char16_t c) { return c <= 32; }

std::u16string trimmed(const std::u16string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isTrimmed(text[begin])) ++begin;
  while (end > begin && isTrimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// With the switch j the run writes the JSON report instead of the text one.
bool jsonReport() { return commandLineHoldsSwitch(u'j'); }

// A failure that a cycle survives: its error line in the text report, its error field in the
// JSON one (the first, should the parse fail after the fetch).
void noteCycleFailure(const Exception& failure) {
  anyFetchFailed = true;
  if (!jsonReport()) {
    writeErrorLine(failure);
    return;
  }
  if (!cycleFailure) {
    cycleFailure = JsonPageReport::Failure{std::u16string(failure.kindName()), failure.message()};
  }
}

// One cycle that fetches `targetUrl`: request, summary block and the page's report; or, with
// the JSON report, the same reads made into one line.
void fetchCycle() {
  const bool json = jsonReport();
  cycleFailure.reset();
  idHttp = platform.createHttpClient();
  PageText pageText = getIdHttpFromURL();
  JsonPageReport report;
  if (json) {
    const FetchDetails& details = idHttp->Details();
    // The user's password is sent nowhere and shown nowhere, nor is one that a redirect gives.
    report.url = withPasswordMasked(targetUrl);
    report.finalUrl = withPasswordMasked(details.finalUrl);
    report.redirects = details.redirects;
    for (FollowedRedirect& redirect : report.redirects) {
      redirect.location = withPasswordMasked(redirect.location);
    }
    if (details.location) report.location = withPasswordMasked(*details.location);
    report.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(fetchElapsed).count();
    report.wireBytes = static_cast<int64_t>(details.receivedBytes);
    report.status = idHttp->ResponseCode();
    report.statusLine = idHttp->ResponseText();
    report.contentType = details.contentType;
    report.charset = details.charset;
    report.size = static_cast<int64_t>(pageText.utf16Length);
    report.pageBytes = details.bodyBytes;
  } else {
    writeLine(u"__ Response _____");
    writeLine(u" .ResponseCode:\t" + decimal(idHttp->ResponseCode()));
    writeLine(u" .ResponseText:\t" + idHttp->ResponseText());
    writeLine(u"  Buffer Size:\t" + decimal(static_cast<int64_t>(pageText.utf16Length)) +
              u" bytes");
  }
  idHttp->Disconnect();
  idHttp.reset();
  if (json) {
    {
      // The page's tree is let go before the line is made: the line keeps only the values.
      const PageSummary page = loadPage(std::move(pageText));
      readPageForJson(page, report, platform.progress);
    }
    report.error = cycleFailure;
    writeJsonLine(report, reportLine);
    platform.writeReportLine(reportLine.view());
  } else {
    writeTextReport(loadPage(std::move(pageText)), console(), platform.progress);
  }
}

bool isVersionSwitch(std::u16string_view argument) { return argument == u"--version"; }

constexpr std::u16string_view kMaxTimeSwitch = u"--max-time";

bool isMaxTimeSwitch(std::u16string_view argument) {
  return argument.starts_with(kMaxTimeSwitch) &&
         (argument.size() == kMaxTimeSwitch.size() || argument[kMaxTimeSwitch.size()] == u'=');
}

// A number of seconds above 0 as --max-time takes it: digits, a point and more digits or not.
// Beyond a billion seconds (some 31 years) no bound is nearer; fraction digits past the
// nanosecond count for nothing.
std::optional<FetchTimeLimit> secondsOf(std::u16string_view text) {
  const size_t point = text.find(u'.');
  std::u16string_view whole = text.substr(0, point);
  std::u16string_view fraction =
      point == std::u16string_view::npos ? std::u16string_view() : text.substr(point + 1);
  const auto allDigits = [](std::u16string_view digits) {
    return std::ranges::all_of(digits, [](char16_t c) { return c >= u'0' && c <= u'9'; });
  };
  if (whole.size() + fraction.size() == 0 || !allDigits(whole) || !allDigits(fraction)) {
    return std::nullopt;
  }
  while (!whole.empty() && whole.front() == u'0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == u'0') fraction.remove_suffix(1);
  constexpr int64_t kMostSeconds = 1'000'000'000;
  int64_t seconds = 0;
  for (const char16_t c : whole) {
    seconds = std::min(seconds * 10 + (c - u'0'), kMostSeconds);
  }
  int64_t nanoseconds = 0;
  for (size_t i = 0; i < 9; ++i) {
    nanoseconds = nanoseconds * 10 + (i < fraction.size() ? fraction[i] - u'0' : 0);
  }
  FetchTimeLimit limit;
  limit.length = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
  if (limit.length.count() <= 0) return std::nullopt;
  limit.shownSeconds = whole.empty() ? u"0" : std::u16string(whole);
  if (!fraction.empty()) {
    limit.shownSeconds += u'.';
    limit.shownSeconds += fraction;
  }
  return limit;
}

// The value of a --max-time argument; none for one without "=".
std::optional<std::u16string_view> maxTimeValue(std::u16string_view argument) {
  if (argument.size() == kMaxTimeSwitch.size()) return std::nullopt;
  return argument.substr(kMaxTimeSwitch.size() + 1);
}

}  // namespace

void initModule(std::vector<std::u16string> arguments, Console* consoleToUse) {
  commandLineArguments = std::move(arguments);
  platform.console = consoleToUse;
  platform.createHttpClient = [] { return createIdHttp(); };
  platform.progress = nullptr;
  platform.terminalHint = nullptr;
  platform.writeReportLine = [](std::string_view line) { writeAllBytes(1, line); };
  platform.inputIsTerminal = false;
  targetUrl.clear();
  followRedirects = false;
  cycleFailure.reset();
  anyFetchFailed = false;
}

void finishModule() {
  idHttp.reset();
  reportLine = ByteBuffer();
  targetUrl.clear();
  targetUrl.shrink_to_fit();
  commandLineArguments.clear();
}

bool commandLineHoldsSwitch(char16_t name) {
  const auto folded = [](char16_t c) {
    return static_cast<wint_t>(std::towlower(static_cast<wint_t>(c)));
  };
  for (const std::u16string& argument : commandLineArguments) {
    if (argument.size() == 2 && (argument[0] == u'-' || argument[0] == u'/') &&
        folded(argument[1]) == folded(name)) {
      return true;
    }
    if (name == u'?' && argument == u"--help") return true;
  }
  return false;
}

bool isSwitchArgument(std::u16string_view argument) {
  if (argument == u"--help" || isVersionSwitch(argument) || isMaxTimeSwitch(argument)) {
    return true;
  }
  if (argument.size() != 2 || (argument[0] != u'-' && argument[0] != u'/')) return false;
  const char16_t name = lowerAscii(argument[1]);
  return name == u'r' || name == u's' || name == u'j' || name == u'?';
}

std::vector<size_t> ignoredArguments() {
  std::vector<size_t> ignored;
  bool targetSeen = false;
  for (size_t i = 0; i < commandLineArguments.size(); ++i) {
    if (isSwitchArgument(commandLineArguments[i])) continue;
    if (targetSeen) ignored.push_back(i);
    targetSeen = true;
  }
  return ignored;
}

std::optional<size_t> invalidMaxTimeArgument() {
  for (size_t i = 0; i < commandLineArguments.size(); ++i) {
    const std::u16string& argument = commandLineArguments[i];
    if (!isMaxTimeSwitch(argument)) continue;
    const std::optional<std::u16string_view> value = maxTimeValue(argument);
    if (!value || !secondsOf(*value)) return i;
  }
  return std::nullopt;
}

std::optional<FetchTimeLimit> fetchTimeLimit() {
  for (auto argument = commandLineArguments.rbegin(); argument != commandLineArguments.rend();
       ++argument) {
    if (!isMaxTimeSwitch(*argument)) continue;
    const std::optional<std::u16string_view> value = maxTimeValue(*argument);
    if (value) return secondsOf(*value);
  }
  if (jsonReport()) {
    return FetchTimeLimit{std::chrono::seconds(kJsonFetchTimeLimitSeconds),
                          asciiText(std::to_string(kJsonFetchTimeLimitSeconds))};
  }
  return std::nullopt;
}

bool fetchFailedInRun() { return anyFetchFailed; }

void writeLine(std::u16string_view text) {
  std::u16string line(text);
  line += lineEnd;
  console().write(line);
}

void writeErrorLine(const Exception& failure) {
  std::u16string line(failure.kindName());
  line += u": ";
  line += failure.message();
  line += lineEnd;
  console().write(line);
}

void runTargetLoop() {
  if (std::ranges::any_of(commandLineArguments, isVersionSwitch)) {
    writeLine(u"vexlor " VEXLOR_VERSION);
    return;
  }
  // The first argument that is not a switch is the first target; switches typed first are
  // switches all the same. Switches alone start at the prompt, after the help screen when one
  // of them asks for it.
  const auto first = std::ranges::find_if_not(commandLineArguments, isSwitchArgument);
  if (first != commandLineArguments.end()) {
    targetUrl = *first;
  } else {
    targetUrl = commandLineHoldsSwitch(u'?') ? u"?" : u"exit";
  }
  for (;;) {
    // Only the first cycle can meet "exit" here: a later one ends the loop below.
    if (targetUrl != u"exit") {
      const size_t suffix = targetUrl.find(u" -r");
      if (suffix != std::u16string::npos) {
        followRedirects = true;
        targetUrl.erase(suffix, 3);
      } else {
        followRedirects = commandLineHoldsSwitch(u'r');
      }
      if (targetUrl == u"?" || commandLineHoldsSwitch(u'?')) {
        showHelp();
      } else {
        fetchCycle();
      }
    }
    targetUrl = promptForTarget();
    if (targetUrl == u"exit") break;
  }
  // A report for scripts does not pause.
  if (!jsonReport()) console().sleepMilliseconds(250);
}

std::u16string promptForTarget() {
  // A script that feeds the JSON report its targets sees no prompt.
  const std::u16string_view prompt =
      jsonReport() && !platform.inputIsTerminal ? std::u16string_view() : u"URL> ";
  for (;;) {
    std::u16string text = trimmed(console().readLineAfterPrompt(prompt));
    if (text == u"x" || text == u"quit" || text == u"q") text = u"exit";
    if (text.find(u'.') != std::u16string::npos || text == u"?" || text == u"exit") return text;
    // Input that has ended gives only empty lines, which are never accepted: end the run.
    if (console().inputEnded()) return u"exit";
  }
}

void showHelp() {
  static constexpr std::u16string_view lines[] = {
      u"",
      u"Help for vexlor.exe",
      u"",
      u"Version: \t" VEXLOR_VERSION,
      u"Author: \tthe vexlor developers",
      u"This simple app makes a quick connection via http and",
      u"performs some basic analysis of the tags, particularly tags",
      u"that use the src=\"\" attribute.",
      u"",
      u"Command line example:",
      u" vexlor www.example.com -v",
      u"",
      u"Valid Commands:",
      u" ?\tShows this help document.",
      u" exit\tExits the program loop. quit, q or x also work.",
      u"",
      u"Valid Switches:",
      u" -?\tShows this help document.",
      u" -r\tRedirect. Get final document instead of 301.",
      u"",
  };
  for (std::u16string_view line : lines) writeLine(line);
}

PageText getIdHttpFromURL() {
  PageText pageText;
  if (!targetUrl.starts_with(u"http")) targetUrl = u"http://" + targetUrl;
  idHttp->HandleRedirects(followRedirects);
  idHttp->UseTls(commandLineHoldsSwitch(u's'));
  const auto started = std::chrono::steady_clock::now();
  try {
    // The target may come from anywhere (a link copied with escapes in it); it is sent
    // percent-encoded, and shown by the rule for outside text, without its password.
    if (!jsonReport()) {
      std::u16string requestLine = u" .Get: " + terminalSafe(withPasswordMasked(targetUrl));
      requestLine += lineEnd;
      requestLine += lineEnd;
      console().write(requestLine);
    }
    const ProgressShown shown(platform.progress);
    pageText = idHttp->Get(targetUrl);
    // The JSON report does not hide a chain cut at the most redirects followed; the text
    // report shows the last redirect's empty page without a word, as it always has.
    if (jsonReport() && idHttp->Details().redirectLimitReached) {
      raise(HttpFailure::kTooManyRedirects);
    }
  } catch (const Exception& failure) {
    noteCycleFailure(failure);
    if (platform.terminalHint && dynamic_cast<const EIdIOHandlerPropInvalid*>(&failure)) {
      platform.terminalHint("https:// addresses need the switch -s");
    }
  }
  fetchElapsed = std::chrono::steady_clock::now() - started;
  return pageText;
}

PageSummary loadPage(PageText pageText) {
  try {
    return summarizePage(std::move(pageText.text));
  } catch (const EOutOfMemory& failure) {
    // Every other failure ends the run; a page too large for memory ends only its own cycle,
    // which reports the empty page.
    noteCycleFailure(failure);
  }
  return {};
}

}  // namespace vexlor
