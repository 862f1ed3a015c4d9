// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

// Opening a file at a line and column in the user's editor.
//
// The command is a command line as the user typed it in the preferences: the
// program and its arguments, split as a shell splits words (blanks separate;
// '…' keeps everything literally; "…" keeps all but \" \\ \$ \` and a
// backslash-newline; a backslash outside quotes keeps the next character),
// with no expansion of variables, globs or anything else. In each argument
// %f becomes the file's name, %l the line and %c the column (both from 1),
// %% a single %; the name stays within its argument whatever it holds. The
// program is run directly, never through a shell.

// A command line the settings offer, with the name it goes by.
struct EditorPreset {
    QString name;
    QString command;
};
// The common editors' command lines; the first, with an empty command, is
// the desktop's own handler for the file (which cannot be given a line).
std::vector<EditorPreset> editorPresets();

// The command's words; nullopt when a quote is not closed or nothing is left.
std::optional<QStringList> splitCommandLine(const QString& command);
// The program and its arguments for opening file at line and column;
// nullopt as splitCommandLine.
std::optional<QStringList> editorArguments(const QString& command, const QString& file, std::uint64_t line,
                                           std::uint64_t column);
// Opens file at line and column: with command when it is not blank, else
// with the desktop's handler. Returns the reason, in words for the user, when
// nothing could be started; empty once started (the editor runs on its own).
QString openInEditor(const QString& command, const QString& file, std::uint64_t line, std::uint64_t column);
