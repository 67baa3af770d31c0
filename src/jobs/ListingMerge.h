// The rule both folder views apply when a fresh listing replaces their rows.
#pragma once

// The rule both folder views (the window's and the headless one) apply when
// a fresh listing replaces their rows.

#include <vector>

#include "mail/MailItem.h"

namespace qb {

// A listed stored file that carries the name of an item still in progress
// (its name, or the other name of a rename under way) is the server-side
// trace of that operation: it shares the kept item's local path, so its
// local file must stay. Such a listed item is released and true returned.
bool dropRelatedTemporaryFile(MailRef<MailFile>& listed,
                              const std::vector<MailRef<MailFile>>& kept);

}  // namespace qb
