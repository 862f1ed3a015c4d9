// SPDX-License-Identifier: Apache-2.0
#include "editor_command.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace {

// Turns the user's editor command into a started program. openInEditor() gives a command that is
// not blank to editorArguments(), which splits it with splitCommandLine() and only then fills in
// the file, line and column, so blanks or quotes in a file's name cannot make new arguments. A
// command that cannot be split travels up as nullopt and becomes a message at the top. All texts
// for the user share one translation context through this helper.
QString tr(const char* text) {
    return QCoreApplication::translate("EditorCommand", text);
}

}  // namespace

std::vector<EditorPreset> editorPresets() {
    return {
        {tr("The desktop's handler for the file (no line)"), QString()},
        {QStringLiteral("gedit"), QStringLiteral("gedit +%l:%c %f")},
        {QStringLiteral("Kate"), QStringLiteral("kate --line %l --column %c %f")},
        {QStringLiteral("Visual Studio Code"), QStringLiteral("code --goto %f:%l:%c")},
        {QStringLiteral("Emacs"), QStringLiteral("emacs +%l:%c %f")},
        {QStringLiteral("GVim"), QStringLiteral("gvim \"+call cursor(%l, %c)\" %f")},
        {QStringLiteral("Vim in a terminal"), QStringLiteral("x-terminal-emulator -e vim \"+call cursor(%l, %c)\" %f")},
        {QStringLiteral("Sublime Text"), QStringLiteral("subl %f:%l:%c")},
    };
}

std::optional<QStringList> splitCommandLine(const QString& command) {
    QStringList words;
    QString word;
    // Tells an empty quoted word from no word at all: a '' b gives three words, the middle one
    // empty, which testing word for emptiness would lose.
    bool inWord = false;
    enum { Plain, Single, Double } quote = Plain;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (quote == Single) {
            if (c == u'\'')
                quote = Plain;
            else
                word += c;
            continue;
        }
        if (quote == Double) {
            if (c == u'"') {
                quote = Plain;
            } else if (c == u'\\' && i + 1 < command.size() &&
                       QStringView(u"\"\\$`\n").contains(command[i + 1])) {
                // The increment consumes the escaped character too, so \" does not close the
                // quote. An escaped newline vanishes; before other characters, as in "a\tb", the
                // backslash is kept.
                if (command[++i] != u'\n')
                    word += command[i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else if (c == u'\'') {
            quote = Single;
            inWord = true;
        } else if (c == u'"') {
            // A quote opens inside a word without ending it: a"b c"d is the single word ab cd.
            quote = Double;
            inWord = true;
        } else if (c == u'\\') {
            // A backslash at the very end has nothing to keep and is dropped. One before a newline
            // joins the lines and neither starts nor ends a word.
            if (i + 1 < command.size()) {
                if (command[++i] != u'\n') {
                    word += command[i];
                    inWord = true;
                }
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote != Plain)
        return std::nullopt;
    if (inWord)
        words << word;
    // Reached by a command of blanks only; a lone '' passes, as one empty word.
    if (words.isEmpty())
        return std::nullopt;
    return words;
}

std::optional<QStringList> editorArguments(const QString& command, const QString& file, std::uint64_t line,
                                           std::uint64_t column) {
    std::optional<QStringList> words = splitCommandLine(command);
    if (!words)
        return std::nullopt;
    const QString l = QString::number(line);
    const QString c = QString::number(column);
    for (QString& w : *words) {
        // One pass, so that a % in the file's name is never read as a code.
        QString out;
        for (qsizetype i = 0; i < w.size(); ++i) {
            if (w[i] != u'%' || i + 1 == w.size()) {
                out += w[i];
                continue;
            }
            // Takes the code together with its %, so %%f comes out as the text %f and not as the
            // file's name. An unknown code such as %x is kept whole.
            const QChar code = w[++i];
            if (code == u'f')
                out += file;
            else if (code == u'l')
                out += l;
            else if (code == u'c')
                out += c;
            else if (code == u'%')
                out += u'%';
            else
                out += QStringView(w).mid(i - 1, 2);
        }
        w = out;
    }
    return words;
}

QString openInEditor(const QString& command, const QString& file, std::uint64_t line, std::uint64_t column) {
    if (command.trimmed().isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
            return tr("The desktop has no program to open %1.").arg(file);
        return {};
    }
    std::optional<QStringList> words = editorArguments(command, file, line, column);
    if (!words)
        return tr("The editor command \u201C%1\u201D cannot be read: a quote is not closed, or it is empty.")
            .arg(command);
    // There is at least one word here, since splitCommandLine() gives nullopt rather than an empty
    // list. What is left after the program are its arguments.
    const QString program = words->takeFirst();
    // Reports only whether the program started; how it ends later is not seen here.
    if (!QProcess::startDetached(program, *words))
        return tr("The editor \u201C%1\u201D could not be started.").arg(program);
    return {};
}
