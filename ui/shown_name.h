// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>
#include <string_view>

// A file name as every window shows and copies it: tressel::quoteName's
// unambiguous one-line form, so a name with a newline or bytes that are not
// UTF-8 can still be told apart and found again.
QString shownName(std::string_view name);
inline QString shownName(const QByteArray& name) {
    return shownName(std::string_view(name.constData(), static_cast<std::size_t>(name.size())));
}
