// The program's routines and its module state: the target loop, the prompt, the help screen,
// the page fetch, the document loading and the tag report.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/failures.h"
#include "platform/html_document.h"
#include "platform/http_client.h"
#include "platform/progress.h"
#include "version.h"

namespace vexlor {

inline constexpr char16_t appVersion[] = VEXLOR_VERSION;

// The five element types of the report, in report order.
inline const std::array<std::u16string, 5> srcElementTypes = {u"images", u"scripts", u"embeds",
                                                              u"applets", u"plugins"};

// Module state.
extern std::u16string targetUrl;
extern bool followRedirects;
extern std::unique_ptr<HttpClient> idHttp;
extern std::shared_ptr<IHTMLDocument2> htmlDoc;

// Seams to the platform: what the routines use for the console, for a new HTTP client, for
// a new HTML document and for showing the progress of long work (none: nothing is shown). The
// program sets them up in `initModule`; tests may replace them.
struct Platform {
  Console* console = nullptr;
  Progress* progress = nullptr;
  std::function<std::unique_ptr<HttpClient>()> createHttpClient;
  std::function<std::shared_ptr<IHTMLDocument2>()> createDocument;
  // A line for the person at the terminal, apart from the program's output (standard error
  // when it is a terminal); none when not set.
  std::function<void(std::string_view)> terminalHint;
};
extern Platform platform;

// Sets the command-line arguments (without the program's name) and the platform seams.
void initModule(std::vector<std::u16string> arguments, Console* console);
// End-of-program step: releases the last document and the module's texts.
void finishModule();

// Whether any argument is "-X" or "/X", X compared without regard to case.
bool commandLineHoldsSwitch(char16_t name);

void runTargetLoop();
std::u16string promptForTarget();
void showHelp();
std::u16string getIdHttpFromURL();
void loadDocument(std::u16string pageText);
void reportTags(const std::shared_ptr<IHTMLDocument2>& document);
void countSrcAttribs(const std::u16string& elementType);

// Writes text followed by CR LF.
void writeLine(std::u16string_view text);
// Writes the error line of a failure: kind name, ": ", message, CR LF.
void writeErrorLine(const Exception& failure);

// The variant-to-text rule of the report: a null value cannot be text.
std::u16string variantToText(const OleVariant& value);

}  // namespace vexlor
