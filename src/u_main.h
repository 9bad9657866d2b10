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
// X one of r, s, j and ? in any case, "--help", "--version", or "--max-time", "--parallel",
// "--per-host" or "--delay" with or without "=VALUE".
bool isSwitchArgument(std::u16string_view argument);
// The bound on a fetch's whole time with the JSON report when --max-time gives none: far more
// than a sound server needs, so that a list of targets cannot hang on one of them.
inline constexpr int kJsonFetchTimeLimitSeconds = 300;
// The index (counted from 0) of the first --max-time argument whose value is not a number of
// seconds above 0 (digits, with a fraction or without); none when there is no such argument.
std::optional<size_t> invalidMaxTimeArgument();
// A command-line argument that makes the run a usage error: its index (counted from 0) and what
// is wrong with it (ASCII), for one line on standard error.
struct UsageError {
  size_t argument = 0;
  const char* problem = "";
};
// The first of --parallel=N, --per-host=M and --delay=SECONDS whose value cannot be read (N
// and M a whole number from 1 to 256, SECONDS a number of seconds, 0 or more, with a fraction
// or without), or that is given without -j; none when there is no such argument.
std::optional<UsageError> invalidRunSwitch();
// What those switches ask (the last of each counts): by default 1 target at a time, 6
// connections to a host, no delay. The command line must have passed `invalidRunSwitch`.
JsonRunSettings jsonRunSettings();
// The bound on each fetch's whole time: the last --max-time=SECONDS; without one, with the JSON
// report, kJsonFetchTimeLimitSeconds; else none. The command line must have passed
// `invalidMaxTimeArgument`.
std::optional<FetchTimeLimit> fetchTimeLimit();
// The indexes (counted from 0) of the arguments that are neither the first target, which is
// the first argument that is not a switch, nor a switch; none with the JSON report, where every
// argument that is not a switch is a target.
std::vector<size_t> ignoredArguments();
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
