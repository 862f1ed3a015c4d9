// SPDX-License-Identifier: Apache-2.0
#include "user_settings.h"

namespace {

// Maps typed getters and setters onto string keys in a single QSettings object, with no copy of a
// value kept elsewhere. A getter reads its key, converts the QVariant and supplies the fallback
// for a missing entry, so defaults live in the getters and are not written to the file. The find
// history and the per-text modes are tied together: setFindModes prunes its map against the
// history that rememberFind maintains, so the history should be updated first. Setters report no
// failure; a write error shows up only through sync().
constexpr char kFindText[] = "texts/find";
constexpr char kReplacementText[] = "texts/replacement";
constexpr char kFindHistory[] = "texts/findHistory";
constexpr char kReplacementHistory[] = "texts/replacementHistory";
// A key's part before the slash becomes the INI section, so this entry is stored as findModes
// under [texts]. Changing any of these strings makes values already saved under the old one read
// as never saved.
constexpr char kFindModes[] = "texts/findModes";
constexpr char kMatchCase[] = "options/matchCase";
constexpr char kPassLimit[] = "options/passLimit";
constexpr char kWholeWords[] = "options/wholeWords";
constexpr char kPreserveCase[] = "options/preserveCase";
constexpr char kRegex[] = "options/regex";
constexpr char kAnyLineEnd[] = "options/anyLineEnd";
constexpr char kKeepTimes[] = "options/keepTimes";
constexpr char kEncoding[] = "options/encoding";
constexpr char kEncodingAutomatic[] = "options/encodingAutomatic";
constexpr char kRegexEngine[] = "options/regexEngine";
constexpr char kLastFolder[] = "browser/lastFolder";
constexpr char kWindowPosition[] = "window/position";
constexpr char kInclude[] = "addFolder/include";
constexpr char kExclude[] = "addFolder/exclude";
constexpr char kHidden[] = "addFolder/hidden";
constexpr char kBinary[] = "addFolder/binary";
constexpr char kGitIgnored[] = "addFolder/gitIgnored";
constexpr char kRules[] = "rules/list";
constexpr char kRulesOff[] = "rules/off";
constexpr char kJournalMaxKept[] = "journal/maxKeptMiB";
constexpr char kEditorCommand[] = "preview/editorCommand";
constexpr std::uint64_t kDefaultMaxKeptMiB = 2048;

QString key(const char* name) { return QString::fromLatin1(name); }

}  // namespace

// The native format on Linux is the INI file under the XDG config directory.
UserSettings::UserSettings()
    : settings_(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("tressel"), QStringLiteral("tressel")) {}

// A missing key yields an invalid QVariant, which toString() turns into an empty string, so "never
// saved" and "saved empty" look alike to the caller.
QString UserSettings::findText() const { return settings_.value(key(kFindText)).toString(); }
void UserSettings::setFindText(const QString& text) { settings_.setValue(key(kFindText), text); }
QString UserSettings::replacementText() const { return settings_.value(key(kReplacementText)).toString(); }
void UserSettings::setReplacementText(const QString& text) { settings_.setValue(key(kReplacementText), text); }

QStringList UserSettings::findHistory() const { return settings_.value(key(kFindHistory)).toStringList(); }
QStringList UserSettings::replacementHistory() const {
    return settings_.value(key(kReplacementHistory)).toStringList();
}
void UserSettings::rememberFind(const QString& text) { remember(kFindHistory, text); }
void UserSettings::rememberReplacement(const QString& text) { remember(kReplacementHistory, text); }

// Each text's modes as letters: c match case, w whole words, p preserve
// case, r regular expression.
void UserSettings::setFindModes(const QString& text, const FindModes& modes) {
    if (text.isEmpty()) return;
    // Read before the pruning below. The text itself is inserted whether or not the history holds
    // it, but an entry outside the history is dropped by the next call, so call rememberFind(text)
    // first.
    const QStringList history = findHistory();
    QVariantMap all = settings_.value(key(kFindModes)).toMap();
    // erase() returns the iterator after the removed entry, which is why the loop header has no
    // increment; advancing past an erased entry would use an invalid iterator.
    for (auto it = all.begin(); it != all.end();) it = history.contains(it.key()) ? std::next(it) : all.erase(it);
    QString letters;
    if (modes.matchCase) letters += QLatin1Char('c');
    if (modes.wholeWords) letters += QLatin1Char('w');
    if (modes.preserveCase) letters += QLatin1Char('p');
    if (modes.regex) letters += QLatin1Char('r');
    // Case matching plus regex is stored as "cr". With all modes off the value is an empty string,
    // but the entry still exists, so findModes returns four false flags and not nullopt.
    all.insert(text, letters);
    settings_.setValue(key(kFindModes), all);
}

std::optional<UserSettings::FindModes> UserSettings::findModes(const QString& text) const {
    const QVariantMap all = settings_.value(key(kFindModes)).toMap();
    const auto it = all.constFind(text);
    // Nothing is stored for this text, so the caller must choose the modes; returning a default
    // FindModes here would hide that, as it has matchCase set.
    if (it == all.constEnd()) return std::nullopt;
    const QString letters = it->toString();
    return FindModes{letters.contains(QLatin1Char('c')), letters.contains(QLatin1Char('w')),
                     letters.contains(QLatin1Char('p')), letters.contains(QLatin1Char('r'))};
}

// Shared by both histories; name is one of the key constants above.
void UserSettings::remember(const char* name, const QString& text) {
    if (text.isEmpty()) return;
    QStringList history = settings_.value(key(name)).toStringList();
    // Removing equal entries before prepending moves a reused text to the front: a, b, c with c
    // remembered again becomes c, a, b. The comparison is case-sensitive, so "Foo" and "foo" are
    // separate entries. A new text added to ten entries makes eleven, and the loop below drops the
    // last.
    history.removeAll(text);
    history.prepend(text);
    while (history.size() > kHistoryLength) history.removeLast();
    settings_.setValue(key(name), history);
}

// The explicit true matters: an invalid QVariant converts to false. Values read back from an INI
// file arrive as the strings "true" and "false", which toBool() understands.
bool UserSettings::matchCase() const { return settings_.value(key(kMatchCase), true).toBool(); }
void UserSettings::setMatchCase(bool on) { settings_.setValue(key(kMatchCase), on); }
// Kept as text and returned without checking that it is a number; a caller that needs a count has
// to parse it.
QString UserSettings::passLimitText() const {
    return settings_.value(key(kPassLimit), QStringLiteral("99")).toString();
}
void UserSettings::setPassLimitText(const QString& text) { settings_.setValue(key(kPassLimit), text); }
bool UserSettings::wholeWords() const { return settings_.value(key(kWholeWords), false).toBool(); }
void UserSettings::setWholeWords(bool on) { settings_.setValue(key(kWholeWords), on); }
bool UserSettings::preserveCase() const { return settings_.value(key(kPreserveCase), false).toBool(); }
void UserSettings::setPreserveCase(bool on) { settings_.setValue(key(kPreserveCase), on); }
bool UserSettings::regex() const { return settings_.value(key(kRegex), false).toBool(); }
void UserSettings::setRegex(bool on) { settings_.setValue(key(kRegex), on); }
bool UserSettings::anyLineEnd() const { return settings_.value(key(kAnyLineEnd), false).toBool(); }
void UserSettings::setAnyLineEnd(bool on) { settings_.setValue(key(kAnyLineEnd), on); }
bool UserSettings::keepTimes() const { return settings_.value(key(kKeepTimes), false).toBool(); }
void UserSettings::setKeepTimes(bool on) { settings_.setValue(key(kKeepTimes), on); }
QString UserSettings::encoding() const { return settings_.value(key(kEncoding), QStringLiteral("UTF-8")).toString(); }
void UserSettings::setEncoding(const QString& name) { settings_.setValue(key(kEncoding), name); }
bool UserSettings::encodingAutomatic() const {
    // contains() tells a saved false from a key that was never written. Once this key exists, the
    // saved encoding no longer affects the answer.
    if (settings_.contains(key(kEncodingAutomatic))) return settings_.value(key(kEncodingAutomatic)).toBool();
    // With no explicit choice, a saved "utf-8" still gives true because case is ignored, while a
    // saved "ISO-8859-1" gives false. Until setEncodingAutomatic is called, setEncoding can
    // therefore change this result too.
    return !settings_.contains(key(kEncoding)) || encoding().compare(QStringLiteral("UTF-8"), Qt::CaseInsensitive) == 0;
}
void UserSettings::setEncodingAutomatic(bool on) { settings_.setValue(key(kEncodingAutomatic), on); }
tressel::RegexEngine UserSettings::regexEngine() const {
    // The match is exact and case-sensitive: "pcre2" selects Pcre2, and an absent key or any other
    // spelling, such as "PCRE2", falls to Re2. The setter must keep writing this same string.
    return settings_.value(key(kRegexEngine)).toString() == QLatin1String("pcre2") ? tressel::RegexEngine::Pcre2
                                                                                   : tressel::RegexEngine::Re2;
}
void UserSettings::setRegexEngine(tressel::RegexEngine engine) {
    settings_.setValue(key(kRegexEngine),
                       engine == tressel::RegexEngine::Pcre2 ? QStringLiteral("pcre2") : QStringLiteral("re2"));
}

// Bytes and not QString, since a Linux path need not be valid UTF-8 and decoding it could lose the
// real name.
QByteArray UserSettings::lastFolder() const { return settings_.value(key(kLastFolder)).toByteArray(); }
void UserSettings::setLastFolder(const QByteArray& dir) { settings_.setValue(key(kLastFolder), dir); }

std::optional<QPoint> UserSettings::windowPosition() const {
    const QVariant v = settings_.value(key(kWindowPosition));
    // Checking convertibility keeps an entry that is not a point, such as plain text, from
    // becoming (0, 0), which is itself a valid position.
    if (!v.isValid() || !v.canConvert<QPoint>()) return std::nullopt;
    return v.toPoint();
}
void UserSettings::setWindowPosition(const QPoint& pos) { settings_.setValue(key(kWindowPosition), pos); }

std::uint64_t UserSettings::journalMaxKeptMiB() const {
    bool ok = false;
    // ok is false for a missing or non-numeric entry, and zero fails the range test, so each of
    // these gives 2048. The upper bound follows from 2^44 MiB times 2^20 bytes being 2^64, one
    // more than 64 bits can hold.
    const qulonglong mib = settings_.value(key(kJournalMaxKept)).toULongLong(&ok);
    // Beyond 2^44 MiB the byte count would not fit in 64 bits.
    return ok && mib >= 1 && mib < (qulonglong{1} << 44) ? mib : kDefaultMaxKeptMiB;
}
void UserSettings::setJournalMaxKeptMiB(std::uint64_t mib) {
    // The range is applied on reading, not here: a stored 0 reads back as 2048. The cast gives
    // QVariant the exact type it has a constructor for, as std::uint64_t may be unsigned long, a
    // distinct type.
    settings_.setValue(key(kJournalMaxKept), static_cast<qulonglong>(mib));
}

QString UserSettings::editorCommand() const { return settings_.value(key(kEditorCommand)).toString(); }
void UserSettings::setEditorCommand(const QString& command) { settings_.setValue(key(kEditorCommand), command); }

QString UserSettings::includePatterns() const { return settings_.value(key(kInclude)).toString(); }
void UserSettings::setIncludePatterns(const QString& patterns) { settings_.setValue(key(kInclude), patterns); }
QString UserSettings::excludePatterns() const { return settings_.value(key(kExclude)).toString(); }
void UserSettings::setExcludePatterns(const QString& patterns) { settings_.setValue(key(kExclude), patterns); }

bool UserSettings::addFolderTakesHidden() const { return settings_.value(key(kHidden), false).toBool(); }
void UserSettings::setAddFolderTakesHidden(bool on) { settings_.setValue(key(kHidden), on); }
bool UserSettings::addFolderTakesBinary() const { return settings_.value(key(kBinary), false).toBool(); }
void UserSettings::setAddFolderTakesBinary(bool on) { settings_.setValue(key(kBinary), on); }
bool UserSettings::addFolderTakesGitIgnored() const { return settings_.value(key(kGitIgnored), false).toBool(); }
void UserSettings::setAddFolderTakesGitIgnored(bool on) { settings_.setValue(key(kGitIgnored), on); }

QByteArray UserSettings::rulesText() const { return settings_.value(key(kRules)).toByteArray(); }
void UserSettings::setRulesText(const QByteArray& text) { settings_.setValue(key(kRules), text); }
// These are positions in the list held by rulesText(), stored under a separate key, so the two
// must be saved together or the numbers point at other rules.
QList<int> UserSettings::rulesOff() const {
    QList<int> rows;
    for (const QVariant& v : settings_.value(key(kRulesOff)).toList())
        rows << v.toInt();
    return rows;
}
void UserSettings::setRulesOff(const QList<int>& rows) {
    // QSettings stores QVariants, so the row numbers are wrapped one by one; after a reload they
    // may come back as strings, which toInt() in rulesOff converts.
    QVariantList list;
    for (int row : rows)
        list << row;
    settings_.setValue(key(kRulesOff), list);
}

bool UserSettings::sync() {
    // The status is read after the flush because setValue only changes the in-memory state and an
    // access error appears when the file is written. Any status other than NoError, a format error
    // included, gives the warning and false.
    settings_.sync();
    if (settings_.status() == QSettings::NoError) return true;
    qWarning("tressel: the settings could not be saved to %s", qPrintable(settings_.fileName()));
    return false;
}
QString UserSettings::fileName() const { return settings_.fileName(); }
