// SPDX-License-Identifier: Apache-2.0
#include "shown_name.h"

#include "tressel/display_name.h"

// Decodes the std::string that quoteName() returns as UTF-8 into a QString.
QString shownName(std::string_view name) {
    return QString::fromStdString(tressel::quoteName(name));
}
