// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "tressel/matcher.h"

// What the program remembers from one start to the next, in
// $XDG_CONFIG_HOME/tressel/tressel.conf (~/.config/tressel/tressel.conf), an
// INI file written through QSettings. A value never saved reads as the
// window's initial state: empty texts and histories, "Match Case" checked,
// the limit 99, no folder, no position, no patterns.
//
// Each setter writes at once (QSettings flushes in the background and when
// the object goes); sync() forces the file out.
class UserSettings {
public:
    // The number of entries a history keeps.
    static constexpr int kHistoryLength = 10;

    UserSettings();

    QString findText() const;
    void setFindText(const QString& text);
    QString replacementText() const;
    void setReplacementText(const QString& text);
    // Earlier find and replacement texts, the latest first, at most
    // kHistoryLength, none empty, none twice.
    QStringList findHistory() const;
    QStringList replacementHistory() const;
    // Puts text at the front of its history, dropping an older equal entry
    // and the oldest beyond kHistoryLength. An empty text changes nothing.
    void rememberFind(const QString& text);
    void rememberReplacement(const QString& text);
    // The search modes a find text of the history was last used with
    // (texts/findModes, kept only for texts still in the history).
    struct FindModes {
        bool matchCase = true;
        bool wholeWords = false;
        bool preserveCase = false;
        bool regex = false;
    };
    void setFindModes(const QString& text, const FindModes& modes);
    std::optional<FindModes> findModes(const QString& text) const;

    bool matchCase() const;
    void setMatchCase(bool on);
    QString passLimitText() const;
    void setPassLimitText(const QString& text);
    // The search modes: Whole Words, Preserve Case, Regular Expression.
    bool wholeWords() const;
    void setWholeWords(bool on);
    bool preserveCase() const;
    void setPreserveCase(bool on);
    bool regex() const;
    void setRegex(bool on);
    // Search → Line Ends Match Any Style (options/anyLineEnd); off when never saved.
    bool anyLineEnd() const;
    void setAnyLineEnd(bool on);
    // Search → Keep Files' Times (options/keepTimes): rewritten files keep
    // their old modification and access times; off when never saved.
    bool keepTimes() const;
    void setKeepTimes(bool on);
    // The encoding of files without a byte-order mark, by name
    // (options/encoding); "UTF-8" when never saved.
    QString encoding() const;
    void setEncoding(const QString& name);
    // Automatic: UTF-8 where a file is valid UTF-8, else encoding()
    // (options/encodingAutomatic). When never saved: on unless an encoding
    // other than UTF-8 was saved, which keeps meaning what it meant.
    bool encodingAutomatic() const;
    void setEncodingAutomatic(bool on);
    // The regular-expression engine (options/regexEngine: "re2" or
    // "pcre2"); RE2 when never saved or unknown.
    tressel::RegexEngine regexEngine() const;
    void setRegexEngine(tressel::RegexEngine engine);

    // The directory list's folder, as its exact bytes; empty when none.
    QByteArray lastFolder() const;
    void setLastFolder(const QByteArray& dir);
    // The main window's position; none when never saved.
    std::optional<QPoint> windowPosition() const;
    void setWindowPosition(const QPoint& pos);

    // Add Folder's patterns, as the user typed them (blank-separated
    // wildcards); empty when never saved.
    QString includePatterns() const;
    void setIncludePatterns(const QString& patterns);
    QString excludePatterns() const;
    void setExcludePatterns(const QString& patterns);
    // Add Folder's choices to take hidden files, files that look binary and
    // files git ignores; all off when never saved.
    bool addFolderTakesHidden() const;
    void setAddFolderTakesHidden(bool on);
    bool addFolderTakesBinary() const;
    void setAddFolderTakesBinary(bool on);
    bool addFolderTakesGitIgnored() const;
    void setAddFolderTakesGitIgnored(bool on);
    // The rules window's list: the rules as a rules file (tressel::formatRules,
    // every rule written, switched off or not) and the rows switched off,
    // counting from 0; empty when never saved.
    QByteArray rulesText() const;
    void setRulesText(const QByteArray& text);
    QList<int> rulesOff() const;
    void setRulesOff(const QList<int>& rows);

    // The most old content the undo journal keeps, in MiB
    // (journal/maxKeptMiB, a whole number of 1 or more); 2048 (2 GiB) when
    // never saved or not such a number.
    std::uint64_t journalMaxKeptMiB() const;
    void setJournalMaxKeptMiB(std::uint64_t mib);

    // The command line that opens a file at a match (preview/editorCommand,
    // see editor_command.h); empty, the desktop's handler, when never saved.
    QString editorCommand() const;
    void setEditorCommand(const QString& command);

    // Writes what is pending to the file; false, with a warning on standard
    // error naming the file, when it could not be written (the program goes
    // on: what is remembered is a convenience).
    bool sync();
    // The file the settings live in.
    QString fileName() const;

private:
    void remember(const char* key, const QString& text);

    QSettings settings_;
};
