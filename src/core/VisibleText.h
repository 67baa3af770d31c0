// Text from servers and mails made safe to show: control characters made visible.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// A server's line or a mail's header may carry terminal controls (ESC
// sequences, a bare CR that rewrites the line): each C0 control, DEL and
// each C1 control (as UTF-8) becomes a visible escape ("\r", "\n", "\x1b",
// "\u009b"), a tab a blank; everything else stays as it is. The line end of a
// server's line (CR LF at the very end) is dropped first.
std::string visibleControls(std::string_view text);

}  // namespace qb
