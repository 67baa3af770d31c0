// Copying a downloaded item's local file out to the user's target.
#pragma once

// Copying a downloaded item's local file out to where the user asked, shared
// by the window's and the command line's copy jobs.

#include <filesystem>

#include "mail/MailItem.h"

namespace qb {

// Replaces an existing target; logs the failure with the system's reason.
bool copyLocalFileTo(const MailBase& item, const std::filesystem::path& target);

}  // namespace qb
