// The worked example of the listing, which the report's tests and the program's check alike:
// ten images, the second and the sixth without a SRC value (an empty one or none).
#pragma once

#include <string>

namespace vexlor::testing {

// Its image block: the first four listed, two dots for the two left out, the last four; the
// count leaves out the two without a value.
inline const std::string kWorkedExampleImages =
    " <image>:\t8\r\n"
    "       1  img/a.png\r\n"
    "       2  no SRC= for this element\r\n"
    "       3  img/c.png\r\n"
    "       4  img/d.png\r\n"
    "     ..\r\n"
    "       7  img/g.png\r\n"
    "       8  img/h.png\r\n"
    "       9  img/i.png\r\n"
    "      10  img/j.png\r\n";

}  // namespace vexlor::testing
