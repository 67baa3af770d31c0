// The counted reference a view row holds of its mail item.
#pragma once

#include "mail/MailItem.h"

namespace qb::ui {

// What a row holds of its mail item: one counted reference, given back when
// the row goes. Rows are compared by the item's identity.
using ItemRef = MailRef<MailBase>;

}  // namespace qb::ui
