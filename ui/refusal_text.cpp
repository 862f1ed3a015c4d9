// SPDX-License-Identifier: Apache-2.0
#include "refusal_text.h"

#include <QCoreApplication>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "tressel/message_excerpt.h"

namespace {

// The translation context of the refusals.
class Refusal {
    // Gives this plain class a static tr() without making it a QObject. The string "Refusal" is
    // the context under which translations are looked up, so changing it would cut these sentences
    // off from translations filed under it.
    Q_DECLARE_TR_FUNCTIONS(Refusal)

public:
    static QString text(const tressel::Error& e);
};

// For values put into a sentence whole, such as encoding names and library messages; the bytes are
// read as UTF-8.
QString utf8(const std::string& s) {
    return QString::fromStdString(s);
}

// For pieces of the user's own input quoted in a sentence: the core's messageExcerpt is applied to
// the UTF-8 bytes first, and its result is then decoded.
QString excerpt(const std::string& s) {
    return QString::fromStdString(tressel::messageExcerpt(s));
}

// Chooses the sentence by code and fills it from subject, number, available or libraryMessage. The
// switch has no default, so a compiler that checks enum switches can point out a newly added code;
// until it gets a case, such a code falls through to the core's message at the end.
QString Refusal::text(const tressel::Error& e) {
    using tressel::ErrorCode;
    const QString number = QString::number(e.number.value_or(0));
    // tr() takes its plural count as an int, so the value is capped while still 64 bits wide:
    // 5000000000 becomes 2147483647 instead of wrapping. An absent value counts as 0, which picks
    // the "has no groups" sentence below.
    const int available = static_cast<int>(std::min<std::uint64_t>(e.available.value_or(0), INT_MAX));
    switch (e.code) {
    case ErrorCode::Other:
        break;
    case ErrorCode::FindEmpty:
        return tr("Type the text to find in the Find field.");
    case ErrorCode::LimitEmpty:
        return tr("Type the number of matching items to replace in each file, a number of 1 or more such as 99.");
    case ErrorCode::LimitNotANumber:
        return tr("The number of matching items to replace in each file must be a number of 1 or more, such as 99 "
                  "(it is \"%1\").")
            .arg(excerpt(e.subject));
    case ErrorCode::LimitBelowOne:
        return tr("The number of matching items to replace in each file must be 1 or more (it is \"%1\").")
            .arg(excerpt(e.subject));
    case ErrorCode::ReplacementStrayDollar:
        return tr("The replacement has a \"$\" that is not followed by a group number, {name} or another \"$\" "
                  "(type $$ for a dollar sign).");
    case ErrorCode::ReplacementUnknownGroup:
        if (available == 0)
            return tr("The replacement refers to group %1, but the regular expression has no groups.").arg(number);
        // available goes in twice: as the count that selects the plural form, and as text for %2.
        // Group 5 with 2 groups gives "refers to group 5 ... only 2 groups".
        return tr("The replacement refers to group %1, but the regular expression has only %2 groups.", nullptr,
                  available)
            .arg(number, QString::number(available));
    case ErrorCode::ReplacementGroupPast99:
        // Here the group comes from subject as text, not from the number field.
        return tr("The replacement refers to group %1, but groups are numbered from 1 to 99.").arg(utf8(e.subject));
    case ErrorCode::ReplacementUnknownName:
        return tr("The replacement refers to a group named \"%1\", which the regular expression does not have.")
            .arg(excerpt(e.subject));
    case ErrorCode::ReplacementBadEscape:
        return tr("The replacement has \"%1\", which is not an escape: use \\U, \\L, \\E, \\u or \\l to change "
                  "case, or \\\\ for a backslash.")
            .arg(excerpt(e.subject));
    case ErrorCode::RegexInvalid:
        return tr("The regular expression in the Find field is not valid: %1.").arg(utf8(e.libraryMessage));
    case ErrorCode::RegexNeedsPcre2:
        return tr("The regular expression in the Find field uses %1, which the RE2 engine cannot run; the PCRE2 "
                  "engine accepts it (Search → Regular Expression Engine).")
            .arg(utf8(e.libraryMessage));
    case ErrorCode::EncodingByteOrderNeeded:
        return tr("For files without a byte-order mark, say which byte order \"%1\" has: UTF-16LE or UTF-16BE, "
                  "UTF-32LE or UTF-32BE.")
            .arg(utf8(e.subject));
    case ErrorCode::EncodingUnknown:
        return tr("There is no encoding named \"%1\"; use a name such as UTF-8, windows-1252 or KOI8-R.")
            .arg(utf8(e.subject));
    case ErrorCode::EncodingMultiByte:
        return tr("The encoding \"%1\" uses several bytes for one character, which Tressel does not search in; "
                  "choose UTF-8, UTF-16 or an 8-bit encoding.")
            .arg(utf8(e.subject));
    case ErrorCode::EncodingNoMemory:
        return tr("There is not enough memory to prepare the encoding \"%1\".").arg(utf8(e.subject));
    case ErrorCode::PreviewOutdated:
        return tr("The files to replace in no longer match the preview; preview them again.");
    }
    // Reached for Other and for a value outside the enum: the core's own message, untranslated.
    return utf8(e.message);
}

}  // namespace

QString refusalText(const tressel::Error& error) {
    return Refusal::text(error);
}
