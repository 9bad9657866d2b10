#include "u_main.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <optional>
#include <utility>

#include "base/failure_messages.h"
#include "base/shown_address.h"
#include "base/text.h"

namespace vexlor {

std::u16string targetUrl;
bool followRedirects = false;
std::unique_ptr<HttpClient> idHttp;
std::shared_ptr<IHTMLDocument2> htmlDoc;
Platform platform;

namespace {

std::vector<std::u16string> commandLineArguments;

// The failure that the current cycle's fetch or document loading caught, for the JSON report;
// and whether any cycle of the run had one.
std::optional<JsonPageReport::Failure> cycleFailure;
bool anyFetchFailed = false;

constexpr std::u16string_view lineEnd = u"\r\n";

// The listing pauses a millisecond per element visited; a page of many elements would make
// that minutes, so one report pauses at most this long in all.
constexpr int kReportPauseMilliseconds = 1000;
int reportPauseLeft = kReportPauseMilliseconds;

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

std::shared_ptr<IHTMLElementCollection> collectionOfType(const std::u16string& elementType) {
  if (elementType == u"images") return htmlDoc->get_images();
  if (elementType == u"scripts") return htmlDoc->get_scripts();
  if (elementType == u"embeds") return htmlDoc->get_embeds();
  if (elementType == u"applets") return htmlDoc->get_applets();
  if (elementType == u"plugins") return htmlDoc->get_plugins();
  raise(FailureText::kUnknownElementType);
}

// Shows the progress of one piece of work for as long as it runs. Its end, whether the work
// returns or fails, erases the status line before anything else is written.
class ProgressShown {
 public:
  ProgressShown() {
    if (platform.progress != nullptr) platform.progress->begin();
  }
  ~ProgressShown() {
    if (platform.progress != nullptr) platform.progress->end();
  }
  ProgressShown(const ProgressShown&) = delete;
  ProgressShown& operator=(const ProgressShown&) = delete;
};

// With the switch j the run writes the JSON report instead of the text one.
bool jsonReport() { return commandLineHoldsSwitch(u'j'); }

// A failure that a cycle survives: its error line in the text report, its error field in the
// JSON one (the first, should the document loading fail after the fetch).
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

// One cycle that fetches `targetUrl`: request, summary block, document and report; or, with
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
  loadDocument(std::move(pageText));
  if (json) {
    readDocumentForJson(htmlDoc, report);
    report.error = cycleFailure;
    platform.writeReportLine(jsonLine(report));
  } else {
    reportTags(htmlDoc);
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
  platform.createDocument = [] { return createHtmlDocument(); };
  platform.progress = nullptr;
  platform.terminalHint = nullptr;
  platform.writeReportLine = [](std::string_view line) { writeAllBytes(1, line); };
  platform.inputIsTerminal = false;
  targetUrl.clear();
  followRedirects = false;
  reportPauseLeft = kReportPauseMilliseconds;
  cycleFailure.reset();
  anyFetchFailed = false;
}

void finishModule() {
  htmlDoc.reset();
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
  try {
    // The target may come from anywhere (a link copied with escapes in it); it is sent
    // percent-encoded, and shown by the rule for outside text, without its password.
    if (!jsonReport()) {
      std::u16string requestLine = u" .Get: " + terminalSafe(withPasswordMasked(targetUrl));
      requestLine += lineEnd;
      requestLine += lineEnd;
      console().write(requestLine);
    }
    const ProgressShown shown;
    pageText = idHttp->Get(targetUrl);
  } catch (const Exception& failure) {
    noteCycleFailure(failure);
    if (platform.terminalHint && dynamic_cast<const EIdIOHandlerPropInvalid*>(&failure)) {
      platform.terminalHint("https:// addresses need the switch -s");
    }
  }
  return pageText;
}

void loadDocument(PageText pageText) {
  htmlDoc = platform.createDocument();
  std::vector<OleVariant> psarray;
  try {
    // The page text moves into the array and on into the document: a large page is never
    // copied on its way in, and the array is left empty for its release after close.
    psarray.push_back(OleVariant::utf8(std::move(pageText.text)));
    htmlDoc->write(std::move(psarray));
  } catch (const Exception& failure) {
    noteCycleFailure(failure);
    if (!jsonReport()) console().readLine();  // the user's Enter; no prompt is shown for it
  }
  try {
    htmlDoc->close();
  } catch (const EOutOfMemory& failure) {
    // Every other failure of close ends the run; a page too large for memory ends only its own
    // cycle, which reports the empty document that close leaves.
    noteCycleFailure(failure);
  }
}

void reportTags(const std::shared_ptr<IHTMLDocument2>& document) {
  reportPauseLeft = kReportPauseMilliseconds;
  // The title may be as long as the page: it is made safe and framed in place, then written.
  std::u16string line = document->get_title();
  if (line.empty()) line = u"(none)";
  makeTerminalSafe(line);
  line.insert(line.begin(), u' ');
  line += lineEnd;
  console().write(u"\r\n__ Doc <title> _____\r\n");
  console().write(line);
  console().write(u"\r\n__ Count of \"SRC=\" Attribs per Element Type _____\r\n");
  for (const std::u16string& elementType : srcElementTypes) countSrcAttribs(elementType);
  console().write(u"\r\n__ Count of Other Elements _____\r\n");
  {
    const std::shared_ptr<IHTMLStyleSheetsCollection> styleSheets = document->get_styleSheets();
    const int32_t count = styleSheets->get_length();
    writeLine(u" Stylesheets: \t" + decimal(count));
  }
  {
    const std::shared_ptr<IHTMLElementCollection> links = document->get_links();
    const int32_t count = links->get_length();
    writeLine(u" Links (href):\t" + decimal(count));
  }
  {
    const std::shared_ptr<IHTMLElementCollection> forms = document->get_forms();
    const int32_t count = forms->get_length();
    writeLine(u" Forms:       \t" + decimal(count));
  }
  document->clear();
}

namespace {

// The SRC value of the collection's item at `index` as text (empty when it has none); raises
// EIntfCastError when the item is not an element.
std::u16string srcOfItem(IHTMLElementCollection& collection, int32_t index) {
  const std::shared_ptr<IDispatch> item = collection.item(index);
  const std::shared_ptr<IHTMLElement> element = std::dynamic_pointer_cast<IHTMLElement>(item);
  if (!element) raise(FailureText::kInterfaceNotSupported);
  return variantToText(element->getAttribute(u"SRC", 0));
}

}  // namespace

void readDocumentForJson(const std::shared_ptr<IHTMLDocument2>& document, JsonPageReport& report) {
  std::u16string title = document->get_title();
  if (!title.empty()) report.title = std::move(title);
  // The values are resolved when the line is made, which bounds them by the whole line.
  report.baseHref = document->get_baseHref();
  for (size_t type = 0; type < srcElementTypes.size(); ++type) {
    const std::u16string& elementType = srcElementTypes[type];
    const std::shared_ptr<IHTMLElementCollection> collection = collectionOfType(elementType);
    const int32_t length = collection->get_length();
    JsonSourceCollection& sources = report.sources[type];
    std::optional<ProgressShown> shown;
    if (length > 0) shown.emplace();
    for (int32_t index = 0; index < length; ++index) {
      const std::u16string src = srcOfItem(*collection, index);
      // The text report's "no SRC= for this element" is null here.
      if (src.empty()) {
        sources.addWithoutSrc();
      } else {
        sources.add(src);
      }
      if (platform.progress != nullptr) platform.progress->listed(elementType, index + 1, length);
    }
  }
  report.stylesheets = document->get_styleSheets()->get_length();
  report.links = document->get_links()->get_length();
  report.forms = document->get_forms()->get_length();
  document->clear();
}

void countSrcAttribs(const std::u16string& elementType) {
  const std::shared_ptr<IHTMLElementCollection> collection = collectionOfType(elementType);
  const int32_t length = collection->get_length();
  int32_t count = 0;
  std::u16string listing;
  std::optional<ProgressShown> shown;
  if (length > 0) shown.emplace();
  for (int32_t index = 0; index < length; ++index) {
    const std::u16string src = srcOfItem(*collection, index);
    if (!src.empty()) ++count;
    bool listed = index < 4;
    if (!listed) {
      // The length is read again for every element from the fifth on.
      const int64_t currentLength = collection->get_length();
      listed = index >= currentLength - 4;
    }
    if (listed) {
      if (index > 0) listing += lineEnd;
      char number[32];
      std::snprintf(number, sizeof number, "    %4d ", index + 1);
      listing += asciiText(number);
      if (src.empty()) {
        listing += u" no SRC= for this element";
      } else {
        std::u16string_view shown(src);
        if (shown.starts_with(u"http://")) shown.remove_prefix(7);
        listing += u' ';
        listing += terminalSafe(shown);
      }
    } else {
      if (index == 4) {
        listing += lineEnd;
        listing += u"     ";
      }
      if (index <= 64) listing += u'.';
    }
    if (reportPauseLeft > 0) {
      --reportPauseLeft;
      console().sleepMilliseconds(1);
    }
    if (platform.progress != nullptr) platform.progress->listed(elementType, index + 1, length);
  }
  shown.reset();
  std::u16string countLine = u" <" + elementType.substr(0, elementType.size() - 1) + u">:\t";
  countLine += decimal(count);
  writeLine(countLine);
  if (!listing.empty()) writeLine(listing);
}

std::u16string variantToText(OleVariant value) {
  switch (value.kind) {
    case OleVariant::Kind::kString:
      return std::move(value.text);
    case OleVariant::Kind::kUtf8:
      return utf8ToUtf16(value.utf8View());
    case OleVariant::Kind::kEmpty:
      return {};
    case OleVariant::Kind::kInteger:
      return decimal(value.integer);
    case OleVariant::Kind::kNull:
      break;
  }
  raise(FailureText::kNullIntoOleStr);
}

}  // namespace vexlor
