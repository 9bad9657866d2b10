// The program's routines and its module state: the target loop, the prompt, the help screen,
// the page fetch and the fetching cycle, which hands the page to one of the reports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failures.h"
#include "http/http_client.h"
#include "report/json_run.h"
#include "report/page_summary.h"
#include "term/console.h"
#include "term/progress.h"
#include "version.h"

namespace vexlor {

inline constexpr char16_t appVersion[] = VEXLOR_VERSION;

// Module state.
extern std::u16string targetUrl;
extern bool followRedirects;
extern std::unique_ptr<HttpClient> idHttp;

// Seams to the platform: what the routines use for the console, for a new HTTP client, for
// showing the progress of long work (none: nothing is shown) and for
// writing a line of the JSON report (UTF-8, written at once). The program sets them up in
// `initModule`; tests may replace them. `inputIsTerminal` tells whether a person types the
// targets, to whom the JSON report still shows the prompt.
struct Platform {
  Console* console = nullptr;
  Progress* progress = nullptr;
  std::function<std::unique_ptr<HttpClient>()> createHttpClient;
  // The one factory of the JSON report's clients, called on its worker threads, given what the
  // switches ask of the connections to each host; none: `createHttpClient` makes them.
  std::function<std::unique_ptr<HttpClient>(const PerHostSettings&)> createJsonClient;
  // A line for the person at the terminal, apart from the program's output (standard error
  // when it is a terminal); none when not set.
  std::function<void(std::string_view)> terminalHint;
  std::function<void(std::string_view)> writeReportLine;
  // Writes the first bytes of a long report line before it ends (writeReportLine ends it), when
  // one target is fetched at a time; none: every line goes to writeReportLine whole.
  std::function<void(std::string_view)> writeReportPiece;
  // The JSON report's client for a robots.txt, which reads at most kRobotsMaxBytes bytes of a
  // body; none: the run's own clients.
  std::function<std::unique_ptr<HttpClient>()> createRobotsClient;
  // Writes the summary line of a crawl (standard error, whatever it is); none when not set.
  std::function<void(std::string_view)> writeRunSummary;
  bool inputIsTerminal = false;
  // Whether standard output is a terminal (the JSON report's status line is then erased before
  // each line).
  bool outputIsTerminal = false;
};
extern Platform platform;

// Sets the command-line arguments (without the program's name) and the platform seams.
void initModule(std::vector<std::u16string> arguments, Console* console);
// End-of-program step: releases the module's texts.
void finishModule();

// Whether any argument is "-X" or "/X", X compared without regard to case; "--help" is the
// switch "?".
bool commandLineHoldsSwitch(char16_t name);
// Whether an argument is one of the program's switches rather than a target: "-X" or "/X" with
// X one of r, s, j and ? in any case, "--help", "--version", or a switch that takes a value
// ("--max-time", "--user-agent", "--parallel", "--per-host", "--delay") with or without
// "=VALUE".
bool isSwitchArgument(std::u16string_view argument);
// Whether an argument is a target: neither a switch nor anything else that begins with "-"
// (an unknown switch, such as "--bogus", is never fetched).
bool isTargetArgument(std::u16string_view argument);
// The indexes (counted from 0) of the arguments that are targets, in order.
std::vector<size_t> targetArguments();
// The indexes (counted from 0) of the arguments that are left alone, each worth a notice: those
// that begin with "-" but are no switch, and, without the JSON report (where every target
// argument is a target), the targets after the first, which is the only one fetched.
std::vector<size_t> ignoredArguments();

// An argument that ends the run before anything is fetched or written on standard output: its
// index (counted from 0) and what its value must be ("the value must be ...").
struct UsageError {
  size_t argument = 0;
  std::string rule;
  bool operator==(const UsageError&) const = default;
};
// The first argument of a switch written "--name=VALUE" whose value that switch does not take
// (the name alone counts as no value), or of a switch of the JSON report's run (--parallel,
// --per-host, --delay) given without -j; none when every one can be read.
std::optional<UsageError> commandLineUsageError();
// The value of the last "--name=VALUE" argument of `name` ("--max-time"); none when there is
// none. The command line must have passed `commandLineUsageError`.
std::optional<std::u16string> lastSwitchValue(std::u16string_view name);

// The bound on a fetch's whole time with the JSON report when --max-time gives none: far more
// than a sound server needs, so that a list of targets cannot hang on one of them.
inline constexpr int kJsonFetchTimeLimitSeconds = 300;
// The bound on each fetch's whole time: the last --max-time=SECONDS; without one, with the JSON
// report, kJsonFetchTimeLimitSeconds; else none. The command line must have passed
// `commandLineUsageError`.
std::optional<FetchTimeLimit> fetchTimeLimit();
// The User-Agent of every request of the run: the last --user-agent=TEXT; none without one (the
// client's own). The command line must have passed `commandLineUsageError`, which lets only
// printable ASCII through, so the value cannot end the header line or start another.
std::optional<std::string> userAgent();
// What --parallel=N, --per-host=M, --delay=SECONDS, --crawl[=DEPTH], --max-pages=N and
// --no-robots ask (the last of each counts): by default 1 target at a time, 6 connections to a
// host, no delay, no crawl (with one: no depth bound, 10,000 pages, robots.txt obeyed). The command line must have passed
// `commandLineUsageError`.
JsonRunSettings jsonRunSettings();
// Whether the command line asks for a crawl (--crawl or --crawl=DEPTH).
bool crawlInRun();

// The address that a target is fetched at. The text report puts "http://" in front of a
// target that does not begin with "http" (so "HTTPS://host" becomes "http://HTTPS://host");
// the JSON report takes a target that begins with a scheme and "://" in any case as that
// scheme, written in lower case ("HTTPS://host/" is "https://host/"), and puts "http://" in
// front of any other ("localhost:8080/x", "[::1]/").
std::u16string addressOfTarget(std::u16string_view target, bool json);
// Whether https targets and redirects are fetched over TLS in this run: always with the JSON
// report; in the text report only with the switch s.
bool tlsInRun();
// Whether a fetch of this run failed: a failure that the fetch or the page's parse caught.
bool fetchFailedInRun();

void runTargetLoop();
// The target loop of the JSON report: every argument that is not a switch is a target, in
// order, then the lines of standard input (every one not blank and not beginning with "#"; the
// prompt's rules when a person types them), run `jsonRunSettings().parallel` at a time.
void runJsonReport();
std::u16string promptForTarget();
void showHelp();
PageText getIdHttpFromURL();
// The page's summary. A page whose tree does not fit in memory is the cycle's failure, and
// its summary is empty.
PageSummary loadPage(PageText pageText);

// Writes text followed by CR LF.
void writeLine(std::u16string_view text);
// Writes the error line of a failure: kind name, ": ", message, CR LF.
void writeErrorLine(const Exception& failure);

}  // namespace vexlor
