#include "u_main.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <optional>
#include <utility>

#include "base/failure_messages.h"
#include "base/shown_address.h"
#include "base/text.h"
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

// Whether any cycle of the run had a failure that its fetch or the page's parse caught.
bool anyFetchFailed = false;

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

// A failure that a cycle of the text report survives: its error line.
void noteCycleFailure(const Exception& failure) {
  anyFetchFailed = true;
  writeErrorLine(failure);
}

// One cycle of the text report that fetches `targetUrl`: request, summary block and the page's
// report. (With the JSON report the run over the targets makes each line; see runJsonReport.)
void fetchCycle() {
  idHttp = platform.createHttpClient();
  PageText pageText = getIdHttpFromURL();
  writeLine(u"__ Response _____");
  writeLine(u" .ResponseCode:\t" + decimal(idHttp->ResponseCode()));
  writeLine(u" .ResponseText:\t" + idHttp->ResponseText());
  writeLine(u"  Buffer Size:\t" + decimal(static_cast<int64_t>(pageText.utf16Length)) + u" bytes");
  idHttp->Disconnect();
  idHttp.reset();
  writeTextReport(loadPage(std::move(pageText)), console(), platform.progress);
}

bool isVersionSwitch(std::u16string_view argument) { return argument == u"--version"; }

// A number of seconds as --max-time and --delay take it: digits, a point and more digits or
// not. Beyond a billion seconds (some 31 years) no bound is nearer; fraction digits past the
// nanosecond count for nothing. The length may be 0.
std::optional<FetchTimeLimit> durationOf(std::u16string_view text) {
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
  limit.shownSeconds = whole.empty() ? u"0" : std::u16string(whole);
  if (!fraction.empty()) {
    limit.shownSeconds += u'.';
    limit.shownSeconds += fraction;
  }
  return limit;
}

// A number of seconds above 0, as --max-time takes it.
std::optional<FetchTimeLimit> secondsOf(std::u16string_view text) {
  std::optional<FetchTimeLimit> limit = durationOf(text);
  if (limit && limit->length.count() <= 0) return std::nullopt;
  return limit;
}

bool takesSeconds(std::u16string_view value) { return secondsOf(value).has_value(); }

bool takesDuration(std::u16string_view value) { return durationOf(value).has_value(); }

constexpr int kMostAtOnce = 256;

// A whole number from 1 to 256 (digits only), as --parallel and --per-host take it.
std::optional<int> atOnceCount(std::u16string_view text) {
  if (text.empty() || text.size() > 9 ||
      !std::ranges::all_of(text, [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    return std::nullopt;
  }
  int value = 0;
  for (const char16_t c : text) value = value * 10 + (c - u'0');
  if (value < 1 || value > kMostAtOnce) return std::nullopt;
  return value;
}

bool takesAtOnceCount(std::u16string_view value) { return atOnceCount(value).has_value(); }

// A whole number from `least` to `most` (digits only).
std::optional<uint64_t> wholeNumber(std::u16string_view text, uint64_t least, uint64_t most) {
  if (text.empty() || text.size() > 12 ||
      !std::ranges::all_of(text, [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (const char16_t c : text) value = value * 10 + static_cast<uint64_t>(c - u'0');
  if (value < least || value > most) return std::nullopt;
  return value;
}

constexpr uint64_t kMostCrawlDepth = 1'000'000;
constexpr uint64_t kMostPages = 1'000'000'000;

bool takesCrawlDepth(std::u16string_view value) {
  return wholeNumber(value, 0, kMostCrawlDepth).has_value();
}

bool takesPageCount(std::u16string_view value) {
  return wholeNumber(value, 1, kMostPages).has_value();
}

// A User-Agent goes on the wire as given: printable ASCII only, so no CR or LF can end the
// field and start another, and no blank at either end, which a server would strip.
bool takesUserAgent(std::u16string_view value) {
  return !value.empty() && value.front() != u' ' && value.back() != u' ' &&
         std::ranges::all_of(value, [](char16_t c) { return c >= 0x20 && c <= 0x7E; });
}

// A switch that takes its value as "--name=VALUE", in this form only: "--name VALUE" leaves
// VALUE an argument like any other, and "--name" alone is a value that cannot be read.
struct ValueSwitch {
  std::u16string_view name;
  bool (*takes)(std::u16string_view value);
  std::string_view rule;       // what the usage error says of a value it does not take
  bool jsonOnly = false;       // a switch of the JSON report's run over many targets
  bool valueOptional = false;  // "--name" alone is the switch without a value
  bool crawlOnly = false;      // a switch of --crawl
};

constexpr ValueSwitch kValueSwitches[] = {
    {u"--max-time", takesSeconds,
     "the value must be a number of seconds above 0, such as --max-time=2.5"},
    {u"--user-agent", takesUserAgent,
     "the value must be printable ASCII, without control characters or blanks at either end, "
     "such as --user-agent=\"Mozilla/5.0 (X11; Linux x86_64)\""},
    {u"--parallel", takesAtOnceCount,
     "the value must be a whole number from 1 to 256, such as --parallel=8", true},
    {u"--per-host", takesAtOnceCount,
     "the value must be a whole number from 1 to 256, such as --per-host=6", true},
    {u"--delay", takesDuration,
     "the value must be a number of seconds, 0 or more, such as --delay=0.5", true},
    {u"--crawl", takesCrawlDepth,
     "the value must be a depth from 0 to 1000000, such as --crawl=2, or none: --crawl", true,
     true},
    {u"--max-pages", takesPageCount,
     "the value must be a whole number from 1 to 1000000000, such as --max-pages=500", true, false,
     true},
    {u"--no-robots", [](std::u16string_view) { return false; },
     "the switch takes no value: --no-robots", true, true, true},
    {u"--check", [](std::u16string_view value) { return value == u"links"; },
     "the value must be links, such as --check=links, or none: --check", true, true},
};

// Whether `argument` is "name" or "name=..." of this value switch.
bool isValueSwitch(std::u16string_view argument, std::u16string_view name) {
  return argument.starts_with(name) &&
         (argument.size() == name.size() || argument[name.size()] == u'=');
}

const ValueSwitch* valueSwitchOf(std::u16string_view argument) {
  for (const ValueSwitch& valueSwitch : kValueSwitches) {
    if (isValueSwitch(argument, valueSwitch.name)) return &valueSwitch;
  }
  return nullptr;
}

// The value of a value switch's argument; none for the name without "=".
std::optional<std::u16string_view> valueOf(std::u16string_view argument, std::u16string_view name) {
  if (argument.size() == name.size()) return std::nullopt;
  return argument.substr(name.size() + 1);
}

// With the JSON report a target's scheme is read as RFC 3986 writes one: a letter, then
// letters, digits, "+", "-" and ".", then "://" (so "host:8080/x" has none).
size_t schemeLengthBeforeSlashes(std::u16string_view target) {
  const auto isLetter = [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  };
  if (target.empty() || !isLetter(target[0])) return 0;
  for (size_t i = 1; i < target.size(); ++i) {
    const char16_t c = target[i];
    if (c == u':') return target.substr(i).starts_with(u"://") ? i : 0;
    if (!isLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') {
      return 0;
    }
  }
  return 0;
}

}  // namespace

void initModule(std::vector<std::u16string> arguments, Console* consoleToUse) {
  commandLineArguments = std::move(arguments);
  platform.console = consoleToUse;
  platform.createHttpClient = [] { return createIdHttp(); };
  platform.createJsonClient = nullptr;
  platform.createRobotsClient = nullptr;
  platform.writeRunSummary = nullptr;
  platform.progress = nullptr;
  platform.terminalHint = nullptr;
  platform.writeReportLine = [](std::string_view line) { writeAllBytes(1, line); };
  platform.writeReportPiece = nullptr;
  platform.inputIsTerminal = false;
  platform.outputIsTerminal = false;
  targetUrl.clear();
  followRedirects = false;
  anyFetchFailed = false;
}

void finishModule() {
  idHttp.reset();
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
  if (argument == u"--help" || isVersionSwitch(argument) || valueSwitchOf(argument)) {
    return true;
  }
  if (argument.size() != 2 || (argument[0] != u'-' && argument[0] != u'/')) return false;
  const char16_t name = lowerAscii(argument[1]);
  return name == u'r' || name == u's' || name == u'j' || name == u'?';
}

bool isTargetArgument(std::u16string_view argument) {
  return !argument.starts_with(u'-') && !isSwitchArgument(argument);
}

std::vector<size_t> targetArguments() {
  std::vector<size_t> targets;
  for (size_t i = 0; i < commandLineArguments.size(); ++i) {
    if (isTargetArgument(commandLineArguments[i])) targets.push_back(i);
  }
  return targets;
}

std::vector<size_t> ignoredArguments() {
  std::vector<size_t> ignored;
  // With the JSON report every target argument is a target; an unknown switch still is none.
  if (jsonReport()) {
    for (size_t i = 0; i < commandLineArguments.size(); ++i) {
      const std::u16string& argument = commandLineArguments[i];
      if (!isSwitchArgument(argument) && !isTargetArgument(argument)) ignored.push_back(i);
    }
    return ignored;
  }
  bool targetSeen = false;
  for (size_t i = 0; i < commandLineArguments.size(); ++i) {
    const std::u16string& argument = commandLineArguments[i];
    if (isSwitchArgument(argument)) continue;
    if (!isTargetArgument(argument) || targetSeen) ignored.push_back(i);
    if (isTargetArgument(argument)) targetSeen = true;
  }
  return ignored;
}

std::optional<UsageError> commandLineUsageError() {
  for (size_t i = 0; i < commandLineArguments.size(); ++i) {
    const std::u16string& argument = commandLineArguments[i];
    const ValueSwitch* valueSwitch = valueSwitchOf(argument);
    if (!valueSwitch) continue;
    if (valueSwitch->jsonOnly && !jsonReport()) {
      return UsageError{i, "the switch works only with -j, the JSON report"};
    }
    if (valueSwitch->crawlOnly && !crawlInRun()) {
      return UsageError{i, "the switch works only with --crawl"};
    }
    const std::optional<std::u16string_view> value = valueOf(argument, valueSwitch->name);
    if (!value && valueSwitch->valueOptional) continue;
    if (!value || !valueSwitch->takes(*value)) {
      return UsageError{i, std::string(valueSwitch->rule)};
    }
  }
  return std::nullopt;
}

std::optional<std::u16string> lastSwitchValue(std::u16string_view name) {
  for (auto argument = commandLineArguments.rbegin(); argument != commandLineArguments.rend();
       ++argument) {
    if (!isValueSwitch(*argument, name)) continue;
    if (const std::optional<std::u16string_view> value = valueOf(*argument, name)) {
      return std::u16string(*value);
    }
  }
  return std::nullopt;
}

std::optional<FetchTimeLimit> fetchTimeLimit() {
  if (const std::optional<std::u16string> value = lastSwitchValue(u"--max-time")) {
    return secondsOf(*value);
  }
  if (jsonReport()) {
    return FetchTimeLimit{std::chrono::seconds(kJsonFetchTimeLimitSeconds),
                          asciiText(std::to_string(kJsonFetchTimeLimitSeconds))};
  }
  return std::nullopt;
}

std::optional<std::string> userAgent() {
  const std::optional<std::u16string> value = lastSwitchValue(u"--user-agent");
  if (!value) return std::nullopt;
  return utf16ToUtf8(*value);
}

bool crawlInRun() {
  return std::ranges::any_of(commandLineArguments, [](const std::u16string& argument) {
    return isValueSwitch(argument, u"--crawl");
  });
}

JsonRunSettings jsonRunSettings() {
  JsonRunSettings settings;
  settings.crawl.on = crawlInRun();
  for (auto argument = commandLineArguments.rbegin(); argument != commandLineArguments.rend();
       ++argument) {
    // The last --crawl decides; "--crawl" alone sets no bound.
    if (!isValueSwitch(*argument, u"--crawl")) continue;
    if (const std::optional<std::u16string_view> value = valueOf(*argument, u"--crawl")) {
      settings.crawl.maxDepth = wholeNumber(*value, 0, kMostCrawlDepth);
    }
    break;
  }
  if (const std::optional<std::u16string> value = lastSwitchValue(u"--max-pages")) {
    settings.crawl.maxPages = wholeNumber(*value, 1, kMostPages).value_or(settings.crawl.maxPages);
  }
  for (auto argument = commandLineArguments.rbegin(); argument != commandLineArguments.rend();
       ++argument) {
    // The last --check decides whether the links are checked too.
    if (!isValueSwitch(*argument, u"--check")) continue;
    settings.check.on = true;
    settings.check.links =
        valueOf(*argument, u"--check") == std::optional<std::u16string_view>(u"links");
    break;
  }
  settings.crawl.robots = std::ranges::none_of(
      commandLineArguments,
      [](const std::u16string& argument) { return argument == u"--no-robots"; });
  if (const std::optional<std::u16string> value = lastSwitchValue(u"--parallel")) {
    settings.parallel = atOnceCount(*value).value_or(1);
  }
  if (const std::optional<std::u16string> value = lastSwitchValue(u"--per-host")) {
    settings.hosts.perHost = atOnceCount(*value).value_or(6);
  }
  if (const std::optional<std::u16string> value = lastSwitchValue(u"--delay")) {
    if (const std::optional<FetchTimeLimit> delay = durationOf(*value)) {
      settings.hosts.delay = delay->length;
    }
  }
  return settings;
}

std::u16string addressOfTarget(std::u16string_view target, bool json) {
  if (!json) {
    if (target.starts_with(u"http")) return std::u16string(target);
    return u"http://" + std::u16string(target);
  }
  const size_t schemeLength = schemeLengthBeforeSlashes(target);
  if (schemeLength == 0) return u"http://" + std::u16string(target);
  std::u16string address(target);
  for (size_t i = 0; i < schemeLength; ++i) address[i] = lowerAscii(address[i]);
  return address;
}

bool tlsInRun() { return jsonReport() || commandLineHoldsSwitch(u's'); }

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
  if (jsonReport()) {
    runJsonReport();
    return;
  }
  // The first target argument is the first target; switches typed first are switches all the
  // same, and an unknown one ("--bogus") is no target. Switches alone start at the prompt, after
  // the help screen when one of them asks for it.
  const auto first = std::ranges::find_if(commandLineArguments, isTargetArgument);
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

void runJsonReport() {
  std::vector<std::u16string> arguments;
  std::ranges::copy_if(commandLineArguments, std::back_inserter(arguments), isTargetArgument);
  const bool help = commandLineHoldsSwitch(u'?');
  // Switches alone start at the prompt, after the help screen when one of them asks for it.
  if (arguments.empty() && help) showHelp();
  JsonRunSeams seams;
  // Called on the run's reader thread alone: the console is its own during the run. What it
  // keeps is its own, as a run that stops may leave it reading after this routine returns.
  seams.nextTarget = [arguments = std::move(arguments), nextArgument = size_t{0},
                      help]() mutable -> std::optional<JsonTarget> {
    for (;;) {
      std::u16string text;
      // A list read from a file or a pipe keeps every line but blank ones and comments; a
      // person at the terminal answers the prompt, whose rules hold.
      const bool listed = nextArgument >= arguments.size() && !platform.inputIsTerminal;
      if (nextArgument < arguments.size()) {
        text = arguments[nextArgument++];
      } else if (platform.inputIsTerminal) {
        text = promptForTarget();
        if (text == u"exit") return std::nullopt;
      } else {
        text = trimmed(console().readLine());
        if (text.empty() || text.starts_with(u'#')) {
          if (console().inputEnded()) return std::nullopt;
          continue;
        }
      }
      JsonTarget target;
      const size_t suffix = text.find(u" -r");
      if (suffix != std::u16string::npos) {
        target.followRedirects = true;
        text.erase(suffix, 3);
      } else {
        target.followRedirects = commandLineHoldsSwitch(u'r');
      }
      if (help || (text == u"?" && !listed)) {
        showHelp();
        continue;
      }
      target.address = addressOfTarget(text, true);
      target.tls = tlsInRun();
      return target;
    }
  };
  const JsonRunSettings settings = jsonRunSettings();
  seams.createClient = [hosts = settings.hosts] {
    if (platform.createJsonClient) return platform.createJsonClient(hosts);
    return platform.createHttpClient();
  };
  seams.writeLine = platform.writeReportLine;
  seams.writeLinePiece = platform.writeReportPiece;
  seams.createRobotsClient = platform.createRobotsClient;
  seams.crawlSummary = platform.writeRunSummary;
  seams.userAgent = userAgent().value_or(std::string(kDefaultUserAgent));
  seams.terminalHint = platform.terminalHint;
  // The counts of a run of many targets at once would draw over the prompt: they are shown
  // only for a list.
  seams.progress =
      settings.parallel == 1 || !platform.inputIsTerminal ? platform.progress : nullptr;
  seams.linesShareTheTerminal = platform.outputIsTerminal;
  anyFetchFailed = runJsonTargets(settings, seams);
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
  targetUrl = addressOfTarget(targetUrl, jsonReport());
  idHttp->HandleRedirects(followRedirects);
  idHttp->UseTls(tlsInRun());
  // The JSON report reads the page as a browser would; the text report keeps its own rule.
  idHttp->DecodeAsBrowser(jsonReport());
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
  } catch (const Exception& failure) {
    noteCycleFailure(failure);
    if (platform.terminalHint && dynamic_cast<const EIdIOHandlerPropInvalid*>(&failure)) {
      platform.terminalHint("https:// addresses need the switch -s");
    }
  }
  return pageText;
}

PageSummary loadPage(PageText pageText) {
  try {
    // The text report lists no resources.
    return summarizePage(std::move(pageText.text), /*withResources=*/false, pageText.mayHoldCr);
  } catch (const EOutOfMemory& failure) {
    // Every other failure ends the run; a page too large for memory ends only its own cycle,
    // which reports the empty page.
    noteCycleFailure(failure);
  }
  return {};
}

}  // namespace vexlor
