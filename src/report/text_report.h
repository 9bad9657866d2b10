// The text report of a page: its title, the SRC values of the five collections with a
// listing of each, and the counts of style sheets, links and forms.
#pragma once

#include "report/page_summary.h"
#include "term/console.h"
#include "term/progress.h"

namespace vexlor {

// The listing pauses a millisecond per element visited; a page of many elements would make
// that minutes, so one report pauses at most this long in all.
inline constexpr int kReportPauseMilliseconds = 1000;

// Writes the report to `console`, CR LF ending every line. `progress` is told how far each
// listing has come.
void writeTextReport(const PageSummary& page, Console& console, Progress* progress);

}  // namespace vexlor
