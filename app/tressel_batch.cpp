// SPDX-License-Identifier: Apache-2.0
// tressel-batch: the command-line tool. Runs the same batch as the window's
// "Find and Replace", previews it, and lists and takes back runs of the undo
// journal the window shares. `tressel-batch --help` and the manual page
// (doc/tressel-batch.1.scd) describe every option and the output.

#include <getopt.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "batch_plan.h"
#include "tressel/batch.h"
#include "tressel/diff.h"
#include "tressel/display_name.h"
#include "tressel/edit_buffer.h"
#include "tressel/events.h"
#include "tressel/filter.h"
#include "tressel/folder_walk.h"
#include "tressel/journal.h"
#include "tressel/message_excerpt.h"
#include "tressel/presets.h"
#include "tressel/preview.h"
#include "tressel/replace.h"
#include "tressel/temporary_files.h"
#include "tressel/version.h"

namespace {

// The statuses the modes return to main(), which passes them through finish(). A signal gives 128
// plus its number instead. kRefused is used where the settings, the command line, a plan or a
// journal cannot be accepted.
constexpr int kAllOk = 0;
constexpr int kSomeFailed = 1;
constexpr int kRefused = 2;

// Printed to standard error by usage() and to standard output ahead of kHelp by --help. A new
// option has to be added to the Option enum or the short letters, to longOptions, to the switch in
// runCommandLine and to these texts; nothing ties them together.
constexpr const char* kUsage =
    "usage: tressel-batch [OPTION]... [--] FIND REPLACE [FILE|FOLDER]...\n"
    "       tressel-batch --find-file=FILE --replace-file=FILE [OPTION]... [FILE|FOLDER]...\n"
    "       tressel-batch --preview [OPTION]... [--] FIND REPLACE [FILE|FOLDER]...\n"
    "       tressel-batch --rules=FILE [OPTION]... [FILE|FOLDER]...\n"
    "       tressel-batch --preset=NAME [OPTION]... [FILE|FOLDER]...\n"
    "       tressel-batch --save-preset=NAME [OPTION]... [--] FIND REPLACE\n"
    "       tressel-batch --diff [OPTION]... [--] FIND REPLACE [FILE|FOLDER]...\n"
    "       tressel-batch --apply PLAN [--no-journal] [--json] [-q]\n"
    "       tressel-batch --history | --undo-last | --undo RUN | --redo-last | --presets\n";

constexpr const char* kHelp =
    "Replaces FIND by REPLACE in every FILE, and in the files under every FOLDER.\n"
    "Each file is either wholly rewritten or left exactly as it was; every run is\n"
    "kept in the undo journal the window program shares, so it can be taken back.\n"
    "\n"
    "Search:\n"
    "  -i, --ignore-case       match letters regardless of case (default: case must match)\n"
    "  -w, --word              match only where the find text starts and ends on word edges\n"
    "      --preserve-case     with --ignore-case, give the replacement each match's case form\n"
    "      --regex             FIND is a regular expression and REPLACE its template\n"
    "      --any-line-end      a line break in FIND matches LF, CR LF or CR, and REPLACE's line\n"
    "                          breaks are written as the match's (where it has none, as the\n"
    "                          file's first line end; LF in a file without one)\n"
    "      --regex-engine=ENGINE\n"
    "                          the engine for --regex: re2 (default; time linear in the\n"
    "                          text) or pcre2 (also lookahead, lookbehind, backreferences,\n"
    "                          atomic groups, possessive quantifiers). PCRE2 holds each\n"
    "                          file whole in memory with its edited copy (and one more\n"
    "                          copy for a pattern with a lookbehind or \\b), and refuses a\n"
    "                          file over 1 GiB; a file whose search backtracks past its\n"
    "                          limits (10 million steps a search, 20 seconds a file)\n"
    "                          fails and is left as it was. In both, \\w \\d \\s and\n"
    "                          [[:alpha:]]-style classes are Unicode; (?-u:...) keeps ASCII\n"
    "  -l, --limit=NUMBER      at most NUMBER replacements in each file, or 'all'\n"
    "                          (default all)\n"
    "      --encoding=NAME     files without a byte-order mark are in NAME (default UTF-8)\n"
    "      --encoding=auto:NAME\n"
    "                          files without a byte-order mark are UTF-8 where the whole\n"
    "                          file is valid UTF-8, else in NAME (a file over 4 MiB, edited\n"
    "                          in windows, is read once more for that)\n"
    "      --find-file=FILE    take the find text from FILE, in place of FIND\n"
    "      --replace-file=FILE take the replacement from FILE, in place of REPLACE\n"
    "      (byte for byte, line breaks included: no final line break is added or removed)\n"
    "      --rules=FILE        apply the rules of FILE in one pass, in place of FIND and\n"
    "                          REPLACE ('-': standard input): a rule a line,\n"
    "                          FIND<TAB>REPLACE[<TAB>FLAGS], FLAGS of i (ignore case),\n"
    "                          w (words), p (preserve case), r (regex); rows without\n"
    "                          FLAGS take the options above; \\t \\n \\r \\\\ escapes;\n"
    "                          '#' comments. The leftmost match of any rule wins, at one\n"
    "                          place the rule listed first; replacements are not searched\n"
    "                          again, so a -> b and b -> a swap\n"
    "\n"
    "Files:\n"
    "      --files-from=LIST   also take the files named in LIST, one per line ('-': standard input)\n"
    "  -0, --null              names in LIST end with a NUL byte instead of a line break\n"
    "      --include=PATTERN   in folders, take only files that match a PATTERN\n"
    "      --exclude=PATTERN   in folders, leave out files and folders that match a PATTERN\n"
    "      --hidden            in folders, take names starting with '.' too\n"
    "      --binary            in folders, take files that look binary too\n"
    "      --git-ignored       in folders, take files that git ignores too\n"
    "      (PATTERN: one glob per option, as git's ignore files: '*.txt' a name at any depth,\n"
    "       'src/*.c' a path below the folder, '**' any folders, a trailing '/' folders only;\n"
    "       the options add up)\n"
    "      (a FILE '-', alone: standard input, edited, to standard output; no journal)\n"
    "\n"
    "Presets (saved searches the window shares):\n"
    "      --save-preset=NAME  save FIND, REPLACE and the search and folder options as NAME,\n"
    "                          replacing a preset of that name; nothing is run\n"
    "      --preset=NAME       search as the preset NAME says, without FIND and REPLACE;\n"
    "                          options given beside it override it\n"
    "      --presets           list the presets' names\n"
    "\n"
    "Run:\n"
    "      --preview           write nothing; show each replacement the run would make\n"
    "                          (with --json: every match, a plan for --apply)\n"
    "      --diff              write nothing; print the change as a unified diff for patch -p1\n"
    "      --apply=PLAN        replace exactly the matches of PLAN, a --preview --json output\n"
    "                          ('-': standard input), refusing files changed since\n"
    "      --no-journal        keep no undo journal for this run\n"
    "      --keep-times        give each rewritten file its old modification and access times\n"
    "  -q, --quiet             print only failures, what could not be kept or undone, and the summary\n"
    "      --json              print one JSON object per line: each entry, then a summary\n"
    "      --color[=WHEN]      colour the output: auto (default, on a terminal), always, never\n"
    "      --progress          print the run's progress to standard error five times a second\n"
    "\n"
    "Undo:\n"
    "      --history           list the runs that can be taken back, newest first\n"
    "      --undo-last         take back the newest run\n"
    "      --undo=RUN          take back the run RUN of --history\n"
    "      --redo-last         apply again the run most recently undone, leaving files\n"
    "                          changed since the undo\n"
    "\n"
    "  -h, --help              show this help and exit\n"
    "  -V, --version           show the version and exit\n"
    "\n"
    "Options may come anywhere before '--'; put '--' before a FIND that starts with '-'.\n"
    "Exit status: 0 every file succeeded (also when nothing matched anywhere), 1 some\n"
    "file failed or the output could not be written, 2 the settings or the command\n"
    "line were refused, a plan could not be read, or there was no run to undo or redo;\n"
    "nothing is written then.\n"
    "The undo journal is in $XDG_STATE_HOME/tressel (default ~/.local/state/tressel);\n"
    "presets are in $XDG_CONFIG_HOME/tressel/presets (default ~/.config/tressel/presets).\n"
    "Ctrl+C (SIGINT), SIGTERM or SIGHUP stops a run as the window's Stop does: files done\n"
    "stay done and can be undone, the rest are left as they were; exit status 130, 143\n"
    "or 129. A second one ends the program at once.\n"
    "\n"
    "Report bugs to: https://tressel.org/issues\n"
    "Tressel home page: https://tressel.org/\n";

constexpr const char* kLicence = "License: Apache-2.0 <https://www.apache.org/licenses/LICENSE-2.0>\n";

// ---- signals -------------------------------------------------------------

// SIGINT, SIGTERM and SIGHUP stop a walk, a preview or a run at its next
// safe point; a second one ends the process at once, leaving no temporary
// file. The handler only stores into lock-free atomics and posts a
// semaphore: the ending is done by a thread of its own, which may wait for
// a temporary file being created on the thread the signal interrupted.
std::atomic<bool> stopRequested{false};
// 0 until a signal arrives, then the number of the latest one. wasSignalled() and stoppedStatus()
// read it, so a run that a signal stopped ends with that signal's exit status even where its files
// went well.
std::atomic<int> signalled{0};
// Stored before the semaphore is posted, so the waiting thread finds the number of the signal that
// ends the process when it wakes.
std::atomic<int> endingSignal{0};
// The stop flag of the folder walk in progress, or null outside a walk. The flag lives in a local
// of runCommandLine, which puts null back here once the walk is over, because the handler writes
// through this pointer.
std::atomic<std::atomic<bool>*> walkStop{nullptr};
sem_t endNow;
std::atomic<bool> ender{false};  // the thread waiting on endNow runs
// A signal handler may only use atomics that take no lock: one that waited for a lock held by the
// interrupted thread would hang. The build fails on a platform where these are not lock-free.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<std::atomic<bool>*>::is_always_lock_free);

void onStopSignal(int sig) {
    // exchange tests and sets in one step, so two signals arriving together on different threads
    // cannot both count as the first.
    if (signalled.exchange(sig) != 0) {
        endingSignal.store(sig);
        if (ender.load()) {
            ::sem_post(&endNow);
            return;
        }
        // Reached when the ending thread could not be started. _exit runs no destructors and
        // flushes no stdio buffers, which the interrupted code may be in the middle of changing.
        tressel::removeTemporaryFilesNow();
        ::_exit(128 + sig);
    }
    // The first signal only raises flags. The preview and the run get the address of
    // stopRequested, while a folder walk has a flag of its own and is told through walkStop.
    stopRequested.store(true);
    if (std::atomic<bool>* walk = walkStop.load()) walk->store(true);
}

// Starts the thread that ends the process on a second signal (without it
// the handler ends the process itself) and catches the signals. A signal
// the program was started with ignored (nohup, a background job) stays
// ignored.
void catchStopSignals() {
    // The order matters: semaphore, then thread, then ender, and the handlers last. A signal can
    // thus find ender true only when the semaphore is ready and the thread that waits on it has
    // been started. If either cannot be made, ender stays false and the handler ends the process
    // itself.
    if (::sem_init(&endNow, 0, 0) == 0) {
        try {
            std::thread([] {
                // sem_wait also returns with an error when a signal handler interrupts it; the
                // empty loop goes back to waiting, so only a real post gets past it.
                while (::sem_wait(&endNow) != 0) {
                }
                tressel::removeTemporaryFilesNow();
                ::_exit(128 + endingSignal.load());
            }).detach();
            ender.store(true);
        } catch (const std::system_error&) {
        }
    }
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // The old action is queried without being changed, and an ignored signal is passed over
        // before a handler is set.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        // System calls that can be restarted carry on after the handler instead of failing with
        // EINTR. Stopping therefore depends on the flags being looked at, not on a read or write
        // breaking off.
        sa.sa_flags = SA_RESTART;
        ::sigaction(sig, &sa, nullptr);
    }
}

// The exit status of a process a signal stopped: 128 + its number.
int stoppedStatus() { return 128 + signalled.load(); }
// Tested after a walk, a preview and a run, where it takes precedence over the status that the
// files' own outcomes would give.
bool wasSignalled() { return signalled.load() != 0; }

// ---- output --------------------------------------------------------------

bool colourWanted(const std::string& when, int fd) {
    // The first rule that applies decides: an explicit "always" or "never" beats the environment,
    // then a non-empty NO_COLOR or TERM=dumb turns colour off, and last comes whether fd is a
    // terminal. It is asked once per stream, so with output piped into a file the failures on the
    // terminal can still be coloured.
    if (when == "always") return true;
    if (when == "never") return false;
    const char* noColour = std::getenv("NO_COLOR");
    if (noColour != nullptr && *noColour != '\0') return false;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::string_view(term) == "dumb") return false;
    return ::isatty(fd) == 1;
}

// How results are to be shown, filled in by runCommandLine and handed on by const reference. rules
// is borrowed: it points at the rule list inside the settings and is null without one, so the
// settings must outlive this object.
struct Output {
    bool quiet = false;
    bool json = false;
    bool colourOut = false;  // standard output
    bool colourErr = false;  // standard error
    bool progress = false;   // "Working on ..." on standard error (a terminal)
    // The rule list of --rules, for naming each match's rule.
    const std::vector<tressel::Rule>* rules = nullptr;
};

// A match's rule as --preview --json names it: its line in the rules file.
std::uint64_t ruleNumber(const std::vector<tressel::Rule>& rules, std::size_t index) {
    // Gives the line in the rules file where it is known, else the rule's place in the list
    // counted from 1: index 2 without a source line gives 3. An index outside the list gives 0,
    // which neither form of a real rule's number can be.
    if (index >= rules.size()) return 0;
    return rules[index].sourceLine != 0 ? rules[index].sourceLine : index + 1;
}

// Writes by length, so NUL bytes inside the text get out too. The result is not looked at here: a
// failed write marks the stream, and finish() asks for that mark at the end.
void put(std::FILE* to, std::string_view text) { std::fwrite(text.data(), 1, text.size(), to); }

void printLine(std::FILE* to, std::string_view path, std::string_view text) {
    put(to, tressel::quoteName(path));
    put(to, ": ");
    put(to, text);
    std::fputc('\n', to);
}

void printFailure(const Output& out, std::string_view path, std::string_view reason) {
    // Standard output is buffered and standard error is not. Without this flush a failure could
    // appear ahead of lines printed before it when both go to the same terminal or file.
    std::fflush(stdout);
    if (out.colourErr) {
        put(stderr, tressel::quoteName(path));
        put(stderr, ": \033[31m");
        put(stderr, reason);
        put(stderr, "\033[0m\n");
    } else {
        printLine(stderr, path, reason);
    }
}

void message(const std::string& text) {
    // Flushed first for the same reason as in printFailure: the message then stands after the
    // output that led up to it.
    std::fflush(stdout);
    std::fprintf(stderr, "tressel-batch: %s\n", text.c_str());
}

// A refusal in a command line's words, from its code: the options' names in
// place of the window's fields, lower case, no final period.
std::string commandLineWording(const tressel::Error& e) {
    using tressel::ErrorCode;
    const std::string number = std::to_string(e.number.value_or(0));
    const std::uint64_t groups = e.available.value_or(0);
    const std::string name = "\"" + e.subject + "\"";
    switch (e.code) {
    // Leaves the switch for the error's own message, as does a code with no case here. There is no
    // default label, which lets a compiler warn when a new ErrorCode has not been given its
    // wording.
    case ErrorCode::Other: break;
    case ErrorCode::FindEmpty: return "the find text is empty";
    case ErrorCode::LimitEmpty: return "--limit is empty: it takes a number of 1 or more, such as 99";
    case ErrorCode::LimitNotANumber:
        return "--limit must be a number of 1 or more, such as 99 (it is \"" + tressel::messageExcerpt(e.subject) +
               "\")";
    case ErrorCode::LimitBelowOne:
        return "--limit must be 1 or more (it is \"" + tressel::messageExcerpt(e.subject) + "\")";
    case ErrorCode::ReplacementStrayDollar:
        return "the replacement has a \"$\" that is not followed by a group number, {name} or another \"$\" "
               "(type $$ for a dollar sign)";
    case ErrorCode::ReplacementUnknownGroup:
        return "the replacement refers to group " + number + ", but the regular expression " +
               (groups == 0   ? std::string("has no groups")
                : groups == 1 ? std::string("has only 1 group")
                              : "has only " + std::to_string(groups) + " groups");
    case ErrorCode::ReplacementGroupPast99:
        return "the replacement refers to group " + e.subject + ", but groups are numbered from 1 to 99";
    case ErrorCode::ReplacementUnknownName:
        return "the replacement refers to a group named \"" + tressel::messageExcerpt(e.subject) +
               "\", which the regular expression does not have";
    case ErrorCode::ReplacementBadEscape:
        return "the replacement has \"" + tressel::messageExcerpt(e.subject) +
               "\", which is not an escape: use \\U, \\L, \\E, \\u or \\l to change case, or \\\\ for a "
               "backslash";
    case ErrorCode::RegexInvalid: return "the find text is not a valid regular expression: " + e.libraryMessage;
    case ErrorCode::RegexNeedsPcre2:
        return "the find text uses " + e.libraryMessage +
               ", which the RE2 engine cannot run; --regex-engine=pcre2 accepts it";
    case ErrorCode::EncodingByteOrderNeeded:
        return "--encoding " + name +
               " does not say the byte order of files without a byte-order mark: use UTF-16LE or UTF-16BE, "
               "UTF-32LE or UTF-32BE";
    case ErrorCode::EncodingUnknown:
        return "--encoding " + name + " names no encoding; use a name such as UTF-8, windows-1252 or KOI8-R";
    case ErrorCode::EncodingMultiByte:
        return "--encoding " + name +
               " uses several bytes for one character, which Tressel does not search in; choose UTF-8, UTF-16 or "
               "an 8-bit encoding";
    case ErrorCode::EncodingNoMemory: return "not enough memory to prepare --encoding " + name;
    case ErrorCode::PreviewOutdated:
        return "the files to replace in no longer match the preview; preview them again";
    }
    return e.message;
}

// The length of the UTF-8 sequence at s[i], or 0 where the bytes there are
// not one (a stray byte, a cut sequence, an overlong form, a surrogate or a
// value past U+10FFFF).
std::size_t utf8Length(const unsigned char* s, std::size_t n, std::size_t i) {
    // The same check as the plan reader's utf8At, but over a plain buffer, with a length of 1 for
    // ASCII. i must be below n. C3 A9 gives 2, while C3 as the last byte gives 0 because i + len
    // would pass n.
    const unsigned c = s[i];
    if (c < 0x80) return 1;
    std::size_t len = 0;
    unsigned cp = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    if (len == 0 || i + len > n) return 0;
    // Each following byte must have the form 10xxxxxx and adds six bits to cp, which the range
    // test after the loop needs in order to refuse overlong forms and surrogates.
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return len;
}

// Steps from sequence to sequence and gives up at the first that is malformed. An empty text
// counts as valid, so jsonText writes it as an empty string and not as {"bytes": ...}.
bool validUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8Length(s, bytes.size(), i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// A JSON string of valid UTF-8: C0 and C1 controls, '"' and '\' escaped.
std::string jsonString(std::string_view utf8) {
    // Walks the text one character at a time, because the C1 controls take two bytes in UTF-8 and
    // can only be told by looking at both. Other text beyond ASCII is copied unescaped.
    std::string out = "\"";
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    auto hex4 = [&](unsigned v) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", v);
        out += buf;
    };
    for (std::size_t i = 0; i < n;) {
        const unsigned c = s[i];
        if (c < 0x80) {
            if (c == '"') out += "\\\"";
            else if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\t') out += "\\t";
            else if (c == '\r') out += "\\r";
            else if (c < 0x20 || c == 0x7F) hex4(c);
            else out += static_cast<char>(c);
            ++i;
            continue;
        }
        // utf8Length gives 0 for malformed bytes, and a step of 0 would loop for ever. Taking at
        // least 1 copies such a byte as it is; jsonText does not send any here, since it checks
        // the text first.
        const std::size_t len = std::max<std::size_t>(utf8Length(s, n, i), 1);
        if (c == 0xC2 && len == 2 && s[i + 1] <= 0x9F) hex4(s[i + 1]);  // C1 controls
        else out.append(utf8.substr(i, len));
        i += len;
    }
    out += '"';
    return out;
}

// Standard base64, padded with "=".
std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Packs up to three bytes into 24 bits, with zeros for those missing at the end. The
        // single byte "M" (0x4D) gives v = 0x4D0000, whose first two groups of six bits are 19 and
        // 16, so the result is "TQ==".
        const unsigned v = (unsigned{s[i]} << 16) | (left > 1 ? unsigned{s[i + 1]} << 8 : 0u) |
                           (left > 2 ? unsigned{s[i + 2]} : 0u);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += left > 1 ? kDigits[(v >> 6) & 63] : '=';
        out += left > 2 ? kDigits[v & 63] : '=';
    }
    return out;
}

// A name or text as JSON: a string where it is valid UTF-8, else
// {"bytes": base64 of the bytes}, which every strict parser reads back exactly.
std::string jsonText(std::string_view bytes) {
    if (validUtf8(bytes)) return jsonString(bytes);
    return "{\"bytes\":\"" + base64(bytes) + "\"}";
}

// The version of the --json objects' fields, in every summary and history
// object. 2: a preview lists every match, each with "id", "offset", "length"
// and "replacement", its entries have "identity" and "checksum", and its
// summary "settings" and "folder", so that --apply can take it as a plan.
constexpr std::uint64_t kJsonVersion = 2;

// One JSON object built field by field, written as one line.
class JsonLine {
public:
    // text_ holds an object whose closing brace is still missing; print() writes that brace
    // without storing it. Fields come out in the order they are added. A key added twice is not
    // noticed here, but parseJson would refuse the line when it is read back.
    explicit JsonLine(std::string_view type) { text_ = "{\"type\":" + jsonString(type); }
    JsonLine& str(std::string_view key, std::string_view value) { return raw(key, jsonText(value)); }
    JsonLine& num(std::string_view key, std::uint64_t value) { return raw(key, std::to_string(value)); }
    JsonLine& flag(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
    // The other adders end here. The key is escaped but json goes in as it stands, so the caller
    // must pass a complete JSON value: a number, null, or an array or object already built.
    JsonLine& raw(std::string_view key, std::string_view json) {
        text_ += ',';
        text_ += jsonString(key);
        text_ += ':';
        text_ += json;
        return *this;
    }
    void print(std::FILE* to = stdout) const {
        put(to, text_);
        std::fputs("}\n", to);
    }

private:
    std::string text_;
};

// "Working on i of n" on one overwritten line of a terminal, a few times a
// second at most; cleared once the run ends.
class ProgressLine {
public:
    // on_ decides whether anything is shown at all; TERM only decides how a line is overwritten.
    // With "dumb" the escape sequence that erases a line is avoided and spaces are used in its
    // place.
    explicit ProgressLine(bool on) : on_(on) {
        const char* term = std::getenv("TERM");
        dumb_ = term != nullptr && std::string_view(term) == "dumb";
    }
    ~ProgressLine() { clear(); }
    void show(std::string_view text) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        // Drops a text that comes less than 100 ms after the last one shown. The limit holds only
        // while a line is up: clear() resets shown_, so the first text after a printed entry
        // appears at once.
        if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        if (dumb_) {
            // No control sequences: spaces cover what a longer line left.
            put(stderr, "\r");
            put(stderr, text);
            // On a dumb terminal a shorter text must cover the rest of a longer one. With width_
            // at 30, a text of 22 characters is followed by 8 spaces. width_ does not shrink, so
            // clear() can wipe the widest text that was shown.
            if (text.size() < width_) put(stderr, std::string(width_ - text.size(), ' '));
            width_ = std::max(width_, text.size());
        } else {
            put(stderr, "\r\033[K");
            put(stderr, text);
        }
        std::fflush(stderr);
    }
    void clear() {
        // Does nothing while no line is up, so callers can clear before each entry without writing
        // needless bytes. The destructor calls it too, which covers an early return or an
        // exception.
        if (!shown_) return;
        shown_ = false;
        if (dumb_) {
            put(stderr, "\r");
            put(stderr, std::string(width_, ' '));
            put(stderr, "\r");
        } else {
            put(stderr, "\r\033[K");
        }
        std::fflush(stderr);
    }

private:
    bool on_;
    bool dumb_ = false;
    std::size_t width_ = 0;  // the longest text shown, on a dumb terminal
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// Exit status once the output is flushed: an account that did not reach
// standard output, or a message that did not reach standard error, is a
// failure of the run's report.
int finish(int status) {
    bool failed = false;
    // Both tests are needed: ferror catches an earlier write that failed even if this last flush
    // has nothing left to write. SIGPIPE is ignored during a run, so a reader that has gone away
    // shows up here.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int err = errno;
        std::fprintf(stderr, "tressel-batch: cannot write standard output: %s\n", std::strerror(err));
        failed = true;
    }
    // A failure of standard error can be told only through the exit status, as there is nowhere
    // left to write about it.
    if (std::fflush(stderr) != 0 || std::ferror(stderr)) failed = true;
    // Only success is downgraded. A refusal or a signal's status says more than "some failed" and
    // is kept.
    if (failed && status == kAllOk) return kSomeFailed;
    return status;
}

// ---- undo and history ----------------------------------------------------

std::string timeText(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The time is shown in the local time zone. A value that localtime_r cannot turn into a date
    // is printed as the plain number of seconds.
    if (::localtime_r(&t, &tm) == nullptr) return std::to_string(seconds);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// A run's rules for --history --json: an array of objects.
std::string jsonRules(const std::vector<tressel::Rule>& rules) {
    std::string json = "[";
    for (const tressel::Rule& rule : rules) {
        // The text starts as "[", so a length above 1 means an object has been written and a comma
        // must come before the next. An empty list gives "[]".
        if (json.size() > 1) json += ',';
        const auto flag = [](bool on) { return on ? "true" : "false"; };
        json += std::string("{\"find\":") + jsonText(rule.findText) + ",\"replace\":" + jsonText(rule.replacement) +
                ",\"match_case\":" + flag(rule.matchCase) + ",\"whole_words\":" + flag(rule.wholeWords) +
                ",\"preserve_case\":" + flag(rule.preserveCase) + ",\"regex\":" + flag(rule.regex) +
                ",\"enabled\":" + flag(rule.enabled) + ",\"line\":" + std::to_string(rule.sourceLine) + "}";
    }
    return json + "]";
}

int history(const Output& out) {
    tressel::Journal journal(tressel::Journal::defaultDir());
    // A journal that cannot be read is refused with status 2, while an empty history is a success.
    // Scripts can tell the two apart by the status without parsing the message.
    const auto runs = journal.history();
    if (!runs) {
        message("cannot read the undo journal: " + runs.error().message);
        return kRefused;
    }
    for (const tressel::RunSummary& r : *runs) {
        if (out.json) {
            // A limit the journal kept that no longer reads as one is null;
            // every match is null too, and said.
            const auto limit = tressel::parsePassLimit(r.passLimitText);
            // "limit" is null both for an unlimited run and for a limit that cannot be parsed;
            // "every_match" is what separates them. A stored limit of 99 gives "limit" 99 and
            // "every_match" false.
            const bool everyMatch = limit && *limit == std::numeric_limits<std::uint64_t>::max();
            JsonLine("run")
                .num("version", kJsonVersion)
                .str("id", r.id)
                .num("started_at", static_cast<std::uint64_t>(r.startedAt))
                .str("find", r.findText)
                .str("replace", r.replacement)
                .flag("match_case", r.matchCase)
                .raw("limit", limit && !everyMatch ? std::to_string(*limit) : std::string("null"))
                .flag("every_match", everyMatch)
                .raw("rules", jsonRules(r.rules))
                .num("files", r.filesRewritten)
                .num("replacements", r.replacements)
                .num("kept_bytes", r.keptBytes)
                .flag("finished", r.finished)
                .num("files_undone", r.filesUndone)
                .flag("partly_undone", r.partlyUndone())
                .print();
            continue;
        }
        // A run made with a rule list has no single pair of texts to show, so its line gives the
        // number of rules and the loop further down prints them beneath it, indented.
        const std::string what =
            r.rules.empty() ? tressel::quoteName(r.findText) + " \u2192 " + tressel::quoteName(r.replacement)
                            : std::to_string(r.rules.size()) + (r.rules.size() == 1 ? " rule" : " rules");
        std::string line = r.id + "  " + timeText(r.startedAt) + "  " + what + "  " + std::to_string(r.filesRewritten) +
                           (r.filesRewritten == 1 ? " file, " : " files, ") + std::to_string(r.replacements) +
                           (r.replacements == 1 ? " replacement" : " replacements");
        if (!r.matchCase) line += ", ignoring case";
        if (!r.finished) line += " (did not finish)";
        if (r.partlyUndone())
            line += " (partly undone: " + std::to_string(r.filesUndone) + " of " + std::to_string(r.filesRewritten) +
                    " files restored)";
        put(stdout, line);
        std::fputc('\n', stdout);
        for (const tressel::Rule& rule : r.rules) {
            std::string flags;
            // The letters are those of the FLAGS column of a rules file. 'i' is the odd one out,
            // as it stands for a setting that is switched off.
            if (!rule.matchCase) flags += 'i';
            if (rule.wholeWords) flags += 'w';
            if (rule.preserveCase) flags += 'p';
            if (rule.regex) flags += 'r';
            std::string text = "    " + tressel::quoteName(rule.findText) + " \u2192 " + tressel::quoteName(rule.replacement);
            if (!flags.empty()) text += "  (" + flags + ")";
            if (!rule.enabled) text += "  (off)";
            put(stdout, text);
            std::fputc('\n', stdout);
        }
    }
    // Nothing on standard output, so that a script reads an empty list.
    if (runs->empty() && !out.quiet) message("no run to undo");
    return kAllOk;
}

// Takes back the run named by runId, or the newest one without it. Files are reported through
// onFile while the journal works; the report that comes back afterwards supplies only the counts
// and the reason for the summary.
int undo(const Output& out, const std::optional<std::string>& runId) {
    tressel::Journal journal(tressel::Journal::defaultDir());
    ProgressLine progress(out.progress);
    tressel::UndoOptions options;
    options.onProgress = [&](const tressel::ProgressEvent& e) { progress.show(tressel::progressSentence(e)); };
    // Each file is told as soon as it is final and not kept: the undo's
    // memory does not grow with its reports.
    options.keepReports = false;
    options.onFile = [&](const tressel::UndoFileReport& f) {
        // The progress line is removed first, or the entry would be printed onto its end.
        progress.clear();
        if (out.json) {
            JsonLine line("entry");
            line.str("path", f.path).flag("restored", f.restored);
            // The optional fields appear only where they say something, so a missing
            // "restored_earlier" or "journal_part" means false.
            if (f.restoredEarlier) line.flag("restored_earlier", true);
            if (f.journalPart) line.flag("journal_part", true);
            if (!f.restored) line.str("reason", f.reason);
            if (f.restored && !f.restoredBut.empty()) line.str("restored_but", f.restoredBut);
            line.print();
        } else if (!f.restored) {
            // A failure is printed even with --quiet. Of the restored files, --quiet keeps only
            // those that came back with something missing, as restoredBut tells.
            printFailure(out, f.path, f.reason);
        } else if (f.restoredEarlier) {
            if (!out.quiet) printLine(stdout, f.path, "restored by an earlier undo");
        } else if (!out.quiet || !f.restoredBut.empty()) {
            printLine(stdout, f.path, f.describe());
        }
    };
    const auto report = runId ? journal.undo(*runId, options) : journal.undoLast(options);
    progress.clear();
    if (!report) {
        // The undo as a whole was refused. The message goes to standard error in both modes; with
        // --json a summary of zeros follows on standard output, and its "nothing_to_undo"
        // separates an empty history from a real error.
        message(report.error().message);
        // A script reading --json gets its object all the same.
        if (out.json) {
            JsonLine line("summary");
            line.num("version", kJsonVersion);
            if (runId) line.str("run", *runId);
            else line.raw("run", "null");
            line.num("files", 0)
                .num("restored", 0)
                .num("left", 0)
                .num("restored_earlier", 0)
                .num("journal_parts_refused", 0)
                .flag("removed_from_history", false)
                .flag("partly_undone", false)
                .flag("nothing_to_undo", report.error().message == tressel::Journal::kNoRunToUndo)
                .str("error", report.error().message)
                .print();
        }
        return kRefused;
    }
    // Several counts with different meanings: the summary's "left" is filesLeftCount(), while the
    // exit status at the end follows leftCount(). Keep them apart when changing either.
    const tressel::UndoCounts counts = report->counts();
    const std::size_t earlier = counts.restoredEarlier, partsRefused = counts.journalParts;
    const std::size_t restored = report->restoredCount();
    const std::size_t files = report->fileCount();
    const std::size_t left = report->filesLeftCount();
    if (out.json) {
        JsonLine line("summary");
        line.num("version", kJsonVersion)
            .str("run", report->run.id)
            .num("files", files)
            .num("restored", restored)
            .num("left", left)
            .num("restored_earlier", earlier)
            .num("journal_parts_refused", partsRefused)
            .flag("removed_from_history", report->removedFromHistory)
            .flag("partly_undone", report->partlyUndone());
        if (!report->historyProblem.empty()) line.str("history_problem", report->historyProblem);
        line.print();
    } else {
        std::string summary = "Undone: " + std::to_string(restored) + " of " + std::to_string(files) + " files restored";
        if (earlier > 0) summary += " (" + std::to_string(earlier) + " by an earlier undo)";
        // Why the run stays, where it does.
        if (!report->removedFromHistory) {
            // The reasons are tested from the most specific down. Damage in the journal comes
            // first because it explains the run staying whatever the files did; with no file left
            // behind, the cause is the history itself, so historyProblem is quoted.
            if (partsRefused > 0)
                summary += "; part of the run's journal is damaged, so the run stays in the history";
            else if (left == 0)
                summary += ", but the run stays in the history: " + report->historyProblem;
            else if (report->partlyUndone())
                summary += "; the run stays in the history, partly undone, with the old content of the files left";
            else
                summary += "; the run stays in the history";
        }
        put(stdout, summary);
        std::fputc('\n', stdout);
    }
    return report->leftCount() == 0 ? kAllOk : kSomeFailed;
}

// Unlike undo(), this waits for redoLast() to return and then goes through the reports it kept, so
// there is no progress line, and the entries are printed together at the end.
int redo(const Output& out) {
    tressel::Journal journal(tressel::Journal::defaultDir());
    const auto report = journal.redoLast();
    if (!report) {
        message(report.error().message);
        // A script reading --json gets its object all the same.
        if (out.json) {
            JsonLine line("summary");
            line.num("version", kJsonVersion)
                .raw("run", "null")
                .num("files", 0)
                .num("redone", 0)
                .num("left", 0)
                .flag("back_in_history", false)
                .flag("nothing_to_redo", report.error().message == tressel::Journal::kNoRunToRedo)
                .str("error", report.error().message)
                .print();
        }
        // A refusal gives status 2, also when there is simply no run to redo; with --json the
        // "nothing_to_redo" field makes that difference.
        return kRefused;
    }
    for (const tressel::RedoFileReport& f : report->files) {
        if (out.json) {
            JsonLine line("entry");
            line.str("path", f.path).flag("redone", f.redone);
            if (!f.redone) line.str("reason", f.reason);
            line.print();
        } else if (!f.redone) {
            printFailure(out, f.path, f.reason);
        } else if (!out.quiet) {
            printLine(stdout, f.path, "redone");
        }
    }
    const std::size_t redone = report->redoneCount();
    if (out.json) {
        JsonLine line("summary");
        line.num("version", kJsonVersion)
            .str("run", report->run.id)
            .num("files", report->files.size())
            .num("redone", redone)
            .num("left", report->leftCount())
            .flag("back_in_history", report->backInHistory)
            .print();
    } else {
        std::string summary = "Redone: " + std::to_string(redone) + " of " + std::to_string(report->files.size()) +
                              " files";
        // A redone run can be undone again only if it went back into the history, so the sentence
        // follows backInHistory and not the number of files redone.
        summary += report->backInHistory ? "; the run is in the history again" : "; nothing of the run to undo again";
        put(stdout, summary);
        std::fputc('\n', stdout);
    }
    return report->leftCount() == 0 ? kAllOk : kSomeFailed;
}

// ---- collecting the files --------------------------------------------------

// The whole of `from` ('-' standard input, where `stdinToo`), or why it
// could not be read, said behind `option`.
tressel::Result<std::string> readWhole(const std::string& from, const char* option, bool stdinToo) {
    // "-" means standard input only where the caller allows it; otherwise it is opened as a file
    // of that name. option begins each error message, so the user sees which argument was at
    // fault.
    const bool fromStdin = stdinToo && from == "-";
    const std::string shown = fromStdin ? std::string("standard input") : tressel::quoteName(from);
    std::FILE* f = fromStdin ? stdin : std::fopen(from.c_str(), "rb");
    if (f == nullptr)
        return tressel::Error{std::string(option) + ": cannot open " + shown + ": " + std::strerror(errno)};
    std::string data;
    char buf[1 << 16];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
    // Tested and saved before fclose, which discards the stream's error mark and may overwrite
    // errno. A short read by itself is the normal end of the file.
    const bool bad = std::ferror(f) != 0;
    const int err = errno;
    // Standard input was not opened here and is left open.
    if (f != stdin) std::fclose(f);
    if (bad) return tressel::Error{std::string(option) + ": cannot read " + shown + ": " + std::strerror(err)};
    return data;
}

// The find text or the replacement of --find-file or --replace-file
// (`option`): the file's bytes as they are. A NUL byte is refused: such a
// file is not the text typed into a field.
tressel::Result<std::string> readText(const std::string& from, const char* option) {
    // Passes false, so "-" is an ordinary file name for --find-file and --replace-file. The rules
    // option wants standard input and therefore hands in "/dev/stdin" as a path.
    tressel::Result<std::string> data = readWhole(from, option, false);
    if (!data) return data;
    if (const std::size_t at = data->find('\0'); at != std::string::npos)
        return tressel::Error{std::string(option) + ": " + tressel::quoteName(from) + " holds a NUL byte (at byte " +
                              std::to_string(at) + "), which a text to find or replace cannot hold"};
    return data;
}

// The names of a --files-from list: one per line, or NUL-terminated with -0;
// empty names are skipped. A list with a NUL byte is refused without -0.
tressel::Result<std::vector<std::string>> readList(const std::string& from, bool nul) {
    tressel::Result<std::string> read = readWhole(from, "--files-from", true);
    if (!read) return read.error();
    const std::string& data = *read;
    // Names never hold a NUL: such a list was made for -0 (find -print0).
    if (!nul && data.find('\0') != std::string::npos) return tressel::Error{"the list holds NUL bytes: did you mean -0?"};
    std::vector<std::string> names;
    const char end = nul ? '\0' : '\n';
    std::size_t start = 0;
    // Cuts the list at each end mark; the last name needs none. "a", an empty line and "b" give
    // two names, since a piece of length 0 is passed over. Blanks within a name are kept, as they
    // may belong to it.
    while (start < data.size()) {
        std::size_t stop = data.find(end, start);
        if (stop == std::string::npos) stop = data.size();
        if (stop > start) names.emplace_back(data, start, stop - start);
        start = stop + 1;
    }
    return names;
}

// Every name as a target: a folder's files as Add Folder walks them, anything
// else as it is (the run reports what is wrong with it). Returns false when a
// folder could not be walked whole; its problems are reported. `walked` gets
// each folder's share of the targets.
bool collectTargets(const std::vector<std::string>& names, const tressel::WalkOptions& walk,
                    tressel::WalkProgress& walking, const Output& out, std::vector<std::string>& targets,
                    std::vector<tressel::WalkedTargets>& walked) {
    bool whole = true;
    // The patterns that matched nothing in any folder walked so far.
    std::vector<std::string> unmatchedInclude = walk.include;
    std::vector<std::string> unmatchedExclude = walk.exclude;
    bool anyWalked = false;
    // Keeps the entries of kept that are also in now. With "*.c" and "*.h" given, a first folder
    // that leaves "*.h" unmatched reduces the list to "*.h"; a second folder that matches it
    // empties the list.
    const auto keepCommon = [](std::vector<std::string>& kept, const std::vector<std::string>& now) {
        std::erase_if(kept, [&now](const std::string& p) { return std::find(now.begin(), now.end(), p) == now.end(); });
    };
    // Answered once for the whole list, with element k belonging to names[k].
    const std::vector<bool> folders = tressel::foldersAmong(names);
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        // Between folders the signal is checked here; within one, the walk sees the flag in
        // walking. The targets gathered so far are returned, and runCommandLine then stops before
        // using them.
        if (wasSignalled()) break;
        if (!folders[k]) {
            targets.push_back(name);
            continue;
        }
        // Trailing slashes are cut so that the paths built below the folder have a single one:
        // "src//" becomes "src". "/" itself stays, as the loop keeps at least one character.
        std::string root = name;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        auto report = tressel::walkFolder(root, walk, &walking);
        if (!report) {
            printFailure(out, name, report.error().message);
            // One bad folder does not end the collecting. It clears whole, which later turns an
            // otherwise successful run into status 1.
            whole = false;
            continue;
        }
        for (const tressel::WalkProblem& p : report->problems) {
            printFailure(out, p.path, p.reason + " (left out)");
            whole = false;
        }
        // Only a warning: the files are still taken, so whole is left as it is.
        for (const tressel::WalkProblem& w : report->gitWarnings)
            message("warning: " + tressel::quoteName(w.path) + ": git's ignore rules not used: " + w.reason);
        anyWalked = true;
        keepCommon(unmatchedInclude, report->unmatchedInclude);
        keepCommon(unmatchedExclude, report->unmatchedExclude);
        // Records the folder, the index of its first target and their number. This has to come
        // before the insert below, while targets.size() is still that first index: with 3 targets
        // present and 5 files found, it holds 3 and 5.
        walked.push_back({root, targets.size(), report->files.size()});
        targets.insert(targets.end(), std::make_move_iterator(report->files.begin()),
                       std::make_move_iterator(report->files.end()));
    }
    // After a signal some folders may not have been looked at, so saying that a pattern matched
    // nothing would be premature. The same goes when no folder was walked at all.
    if (anyWalked && !wasSignalled()) {
        const auto quoted = [](const std::string& p) {
            const std::string q = tressel::quoteName(p);
            // quoteName returns a plain name unchanged. Quotes are added then, so that a pattern
            // such as *.txt stands out from the sentence; a name it already changed is not wrapped
            // a second time.
            return q == p ? "'" + p + "'" : q;
        };
        for (const std::string& p : unmatchedInclude) message("warning: --include " + quoted(p) + " matched nothing");
        for (const std::string& p : unmatchedExclude) message("warning: --exclude " + quoted(p) + " matched nothing");
    }
    return whole;
}

// ---- preview -----------------------------------------------------------------

// Bytes for one output line: control bytes and backslashes escaped.
std::string escaped(std::string_view bytes) {
    std::string out;
    for (const char ch : bytes) {
        // Plain char may be signed, and bytes from 0x80 up would then be negative and pass the
        // "below 0x20" test. As unsigned they are copied unchanged, which keeps UTF-8 text
        // readable.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        // The backslash is doubled so that the output is unambiguous: a tab prints as \t, and a
        // backslash followed by t prints as \\t.
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

// An excerpt for one output line, the change in `colour` when given.
std::string shown(const tressel::Excerpt& e, const char* colour) {
    // Cuts the excerpt into the text before the change, the change and the text after it.
    // markStart and markLength are byte positions in the unescaped text, so each piece is cut
    // first and escaped afterwards. The colour codes are added outside escaped(), which would
    // otherwise print them as \x1B.
    const std::string_view text = e.text;
    std::string out = e.cutStart ? "\u2026" : "";
    out += escaped(text.substr(0, e.markStart));
    if (colour != nullptr) out += colour;
    out += escaped(text.substr(e.markStart, e.markLength));
    if (colour != nullptr) out += "\033[0m";
    out += escaped(text.substr(e.markStart + e.markLength));
    if (e.cutEnd) out += "\u2026";
    return out;
}

// The encoding decided for a file, after its outcome, where it is not plain
// UTF-8 (the encoding nearly every file has).
std::string withEncoding(std::string text, const std::string& encoding) {
    if (!encoding.empty() && encoding != "UTF-8") text += " (" + encoding + ")";
    return text;
}

std::string describe(const tressel::FilePreview& f) {
    // The tests run from the outcome that rules out the others: an error, then a file already
    // listed, then no match. Only a file with replacements goes on to the counts and the encoding.
    if (!f.error.empty()) return f.error;
    // sameFileAs is an index from 0, while entries are counted from 1 for the reader.
    if (f.sameFileAs) return "same file as entry " + std::to_string(*f.sameFileAs + 1);
    if (f.replacements == 0) return "no match";
    std::string s = std::to_string(f.replacements) + (f.replacements == 1 ? " replacement" : " replacements");
    if (f.limitReached) s += "; the limit stopped " + std::to_string(f.remaining) + " more";
    // Fewer matches may be kept than were counted, so the line says how many are missing. With 250
    // replacements and 100 kept, it says the first 100 are shown and 150 left out.
    if (f.matchesCut())
        s += " (first " + std::to_string(f.matches.size()) + " shown, " +
             std::to_string(f.replacements - f.matches.size()) + " left out)";
    return withEncoding(std::move(s), f.encoding);
}

// mark_start and mark_length count bytes of the text (of the decoded bytes
// where it is written as {"bytes": ...}), as "unit" says.
std::string jsonExcerpt(const tressel::Excerpt& e) {
    return "{\"text\":" + jsonText(e.text) + ",\"unit\":\"bytes\",\"mark_start\":" + std::to_string(e.markStart) +
           ",\"mark_length\":" + std::to_string(e.markLength) + ",\"cut_start\":" + (e.cutStart ? "true" : "false") +
           ",\"cut_end\":" + (e.cutEnd ? "true" : "false") + "}";
}

// One entry of the preview: its line and its excerpts, or its JSON object.
void printPreviewEntry(const tressel::FilePreview& f, const Output& out) {
    if (out.json) {
        JsonLine line("entry");
        line.str("path", f.path);
        if (!f.encoding.empty()) line.str("encoding", f.encoding);
        // An error decides the outcome first, then a repeated file. Neither entry gets the
        // identity and checksum written further down, and without a checksum readPlan skips the
        // entry.
        if (!f.error.empty()) line.str("outcome", "failed").str("error", f.error);
        else if (f.sameFileAs) line.str("outcome", "same file").num("same_file_as", *f.sameFileAs + 1);
        else line.str("outcome", f.replacements == 0 ? "no match" : "would rewrite");
        line.num("replacements", f.replacements);
        if (f.limitReached) line.flag("limit_reached", true).num("remaining", f.remaining);
        // What --apply checks the file by; a plan holds only the entries read.
        if (f.identity && !f.sameFileAs && f.error.empty())
            line.str("identity", batch_plan::identityText(*f.identity))
                .str("checksum", batch_plan::checksumText(f.checksum));
        // Built by hand because JsonLine adds fields to a single object; the finished array goes
        // in through raw(). "offset", "length", "replacement" and "id" are what readPlan takes
        // back; the rest of a match is for people and scripts.
        std::string matches = "[";
        for (const tressel::PreviewMatch& m : f.matches) {
            if (matches.size() > 1) matches += ',';
            matches += "{\"id\":" + jsonString(batch_plan::matchId(m.offset, m.length)) +
                       ",\"offset\":" + std::to_string(m.offset) + ",\"length\":" + std::to_string(m.length) +
                       ",\"replacement\":" + jsonText(m.replacement) + ",\"line\":" + std::to_string(m.line) +
                       ",\"column\":" + std::to_string(m.column);
            if (out.rules != nullptr) matches += ",\"rule\":" + std::to_string(ruleNumber(*out.rules, m.rule));
            matches += ",\"before\":" + jsonExcerpt(m.before) + ",\"after\":" + jsonExcerpt(m.after) + "}";
        }
        line.raw("matches", matches + "]").print();
        return;
    }
    if (!f.error.empty()) printFailure(out, f.path, f.error);
    else if (!out.quiet) printLine(stdout, f.path, describe(f));
    // With --quiet a preview shows failures only; the replacements are left out along with the
    // file's line.
    if (out.quiet) return;
    const std::string name = tressel::quoteName(f.path);
    for (const tressel::PreviewMatch& m : f.matches) {
        // path:line:column comes first, a form many editors can jump to, then the text before and
        // after the change. The colours are red and green, or none when the stream takes no
        // colour.
        std::printf("%s:%llu:%llu: %s \u2192 %s\n", name.c_str(), static_cast<unsigned long long>(m.line),
                    static_cast<unsigned long long>(m.column),
                    shown(m.before, out.colourOut ? "\033[1;31m" : nullptr).c_str(),
                    shown(m.after, out.colourOut ? "\033[1;32m" : nullptr).c_str());
    }
}

// The current folder, absolute; empty when it cannot be told.
std::string currentFolder() {
    std::string dir(4096, '\0');
    // getcwd fails with ERANGE when the buffer is too small, so it is doubled from 4096 until the
    // path fits. Another error, such as a current folder that was deleted, gives an empty result,
    // which the callers have to expect.
    while (::getcwd(dir.data(), dir.size()) == nullptr) {
        if (errno != ERANGE) return {};
        dir.resize(dir.size() * 2);
    }
    // getcwd writes a C string into the larger buffer; this cuts off the unused zeros behind it,
    // which would otherwise count as part of the name.
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}

// The settings as a plan's summary holds them.
std::string jsonSettings(const tressel::ReplaceSettings& s) {
    // readPlan reads these keys back, so a renamed key must be changed in both. The rules, the
    // pcre2 engine and the automatic encoding are written only when used, and the reader keeps its
    // defaults where they are absent. The keys before them are present in each summary.
    return "{\"find\":" + jsonText(s.findText) + ",\"replacement\":" + jsonText(s.replacement) +
           ",\"match_case\":" + (s.matchCase ? "true" : "false") + ",\"whole_words\":" +
           (s.wholeWords ? "true" : "false") + ",\"preserve_case\":" + (s.preserveCase ? "true" : "false") +
           ",\"regex\":" + (s.regex ? "true" : "false") + ",\"limit\":" + jsonText(s.passLimitText) +
           ",\"encoding\":" + jsonText(s.encoding) + ",\"any_line_end\":" + (s.anyLineEnd ? "true" : "false") +
           (s.rules.empty() ? std::string() : ",\"rules\":" + jsonText(tressel::formatRules(s.rules))) +
           (s.regexEngine == tressel::RegexEngine::Pcre2 ? ",\"regex_engine\":\"pcre2\"" : "") +
           (s.utf8WhereValid ? ",\"encoding_automatic\":true" : "") + "}";
}

// Hands what an entry printed to the reader at once; an entry that printed
// nothing (--quiet) costs no call.
void flushPending() {
    // __fpending tells how many bytes wait in the stream's buffer.
    if (__fpending(stdout) > 0) std::fflush(stdout);
}

int preview(const std::vector<std::string>& files, const std::vector<tressel::WalkedTargets>& walked,
            const tressel::ReplaceSettings& settings, const Output& out, bool walkedWhole, bool diff) {
    tressel::EditBuffer buffer;
    tressel::PreviewOptions options;
    options.walked = &walked;
    options.ownFolders = tressel::defaultOwnFolders(tressel::Journal::defaultDir());
    // The address of the flag the signal handler sets, so the first signal reaches the preview
    // while it works.
    options.stop = &stopRequested;
    // A plan and a diff are whole: every match is kept, one file at a time.
    if (out.json || diff) {
        // Without this the default limits on matches apply, and a plan or patch with some matches
        // left out would replace less than the run it stands for. The checksum is needed for
        // --apply to know the file again.
        options.matchesPerFile = options.matchesInTotal = tressel::kAllMatches;
        options.checksum = true;
    }
    const std::string folder = currentFolder();
    std::size_t diffFailed = 0;
    // Flushed per entry, so that a reader sees each one as it is made.
    options.onFile = [&](std::size_t, tressel::FilePreview&& f) {
        // Called once a file's preview is ready. For --diff the patch text goes to standard output
        // and problems go to standard error, so that the output can be fed to patch as it is.
        if (diff) {
            if (!f.error.empty()) {
                printFailure(out, f.path, f.error);
                return;
            }
            const tressel::Result<std::string> d = tressel::diffOfPreview(f, settings, folder);
            if (!d) {
                printFailure(out, f.path, d.error().message);
                // The file itself was previewed without an error, so the report's own totals do
                // not include this failure. It is counted here to make the exit status 1.
                ++diffFailed;
                return;
            }
            put(stdout, *d);
        } else {
            printPreviewEntry(f, out);
        }
        flushPending();
    };
    // Checked before runPreview, so a refusal leaves standard output empty and no reader gets half
    // a patch.
    if (diff && folder.empty()) {
        message("the current folder cannot be told, which the diff's names are relative to");
        return kRefused;
    }
    const auto report = tressel::runPreview(files, settings, buffer, options);
    if (!report) {
        message(commandLineWording(report.error()));
        return kRefused;
    }
    const std::size_t failed = report->totals.failed;
    const std::uint64_t replacements = report->totals.replacements;
    const std::size_t wouldWrite = report->totals.filesToWrite;
    // A signal decides first, whatever the files did. Otherwise success needs no failed file, no
    // failed diff and folders that were walked whole.
    const int status = wasSignalled()                                     ? stoppedStatus()
                       : failed == 0 && diffFailed == 0 && walkedWhole ? kAllOk
                                                                      : kSomeFailed;
    if (diff) {
        // Standard output is the patch alone; failures went to standard error.
        if (report->stopped) message("stopped after " + std::to_string(report->totals.entries) + " files");
        return status;
    }
    // The second number is the full list of targets, also after a stop; the text added below then
    // says how many of them were looked at.
    std::string s = "Preview: " + std::to_string(replacements) +
                    (replacements == 1 ? " replacement in " : " replacements in ") + std::to_string(wouldWrite) +
                    " of " + std::to_string(files.size()) + " files";
    if (failed != 0) s += "; " + std::to_string(failed) + " would fail";
    if (report->stopped) s += "; stopped after " + std::to_string(report->totals.entries) + " files";
    if (out.json) {
        JsonLine line("summary");
        line.num("version", kJsonVersion)
            .str("status", s)
            .num("files", files.size())
            .num("would_rewrite", wouldWrite)
            .num("failed", failed)
            .num("replacements", replacements)
            .raw("settings", jsonSettings(settings))
            .str("folder", folder);
        // The two add up to "files": of 10 targets with 4 looked at, "previewed" is 4 and
        // "stopped" is 6.
        if (report->stopped)
            line.num("previewed", report->totals.entries).num("stopped", files.size() - report->totals.entries);
        line.num("exit", static_cast<std::uint64_t>(status)).print();
    } else {
        put(stdout, s);
        std::fputc('\n', stdout);
    }
    return status;
}

// ---- the run -------------------------------------------------------------------

// Follows the run's progress as the window does (--progress): another thread
// polls it five times a second and prints 'i of n: p%' to standard error.
class ProgressFollower {
public:
    // The thread reads progress by reference until the destructor has joined it, so progress must
    // outlive this object; run() declares it first for that reason. It is started in the body,
    // when the mutex, condition and flag it uses have been constructed.
    ProgressFollower(tressel::BatchProgress& progress, std::size_t total) {
        thread_ = std::thread([this, &progress, total] {
            std::unique_lock lock(mutex_);
            // wait_for returns false when 200 ms pass with done_ still unset, which prints one
            // line, and true as soon as done_ is set. The end of the run is therefore not held up
            // by the rest of an interval.
            while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return done_; }))
                std::fprintf(stderr, "%zu of %zu: %d%%\n", progress.entry.load(), total, progress.percentOfFile());
        });
    }
    ~ProgressFollower() {
        {
            // done_ is set under the lock so that the thread cannot miss it between its test and
            // its wait. The lock is released before join(), as the thread needs it to finish.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// These words are the "outcome" values of --json, so scripts depend on them. The return after the
// switch only serves a value outside the enumeration.
const char* outcomeName(tressel::FileReport::Outcome o) {
    using O = tressel::FileReport::Outcome;
    switch (o) {
    case O::Rewritten: return "rewritten";
    case O::NoMatch: return "no match";
    case O::Failed: return "failed";
    case O::SameFile: return "same file";
    case O::Stopped: return "stopped";
    }
    return "failed";
}

// One entry's account: a line (a failure on standard error) or, with
// --json, an object.
void printEntry(const tressel::FileReport& f, const Output& out, bool keepJournal) {
    // A file that was rewritten but cannot be undone, although a journal was wanted. Without a
    // journal this is expected and not mentioned.
    const bool lost = keepJournal && f.written && !f.undoable;
    if (out.json) {
        JsonLine entry("entry");
        entry.str("path", f.path).str("outcome", outcomeName(f.outcome())).num("replacements", f.replacements);
        if (f.limitReached) entry.flag("limit_reached", true).num("remaining", f.remaining);
        if (!f.encoding.empty()) entry.str("encoding", f.encoding);
        if (!f.ok) entry.str("error", f.error);
        if (f.sameFileAs) entry.num("same_file_as", *f.sameFileAs + 1);
        // "undoable" is given only for files that were written, as the others have nothing to take
        // back.
        if (f.written) entry.flag("undoable", f.undoable);
        if (f.written && !f.undoable && !f.notUndoableReason.empty())
            entry.str("not_undoable_reason", f.notUndoableReason);
        if (f.written && !f.metadataWarning.empty()) entry.str("metadata_warning", f.metadataWarning);
        entry.print();
    } else if (f.stopped) {
        // Left untouched by a stop: the summary counts them.
    } else if (!f.ok) {
        // Tested before the branches that --quiet affects, so failures are printed regardless.
        // Next come files whose undo was lost, likewise shown under --quiet; an ordinary success
        // is quiet unless something about the file could not be kept.
        printFailure(out, f.path, f.describe());
    } else if (lost) {
        printLine(stdout, f.path, withEncoding(f.describe(), f.encoding) + "; " + f.notUndoableText());
    } else if (!out.quiet || !f.metadataWarning.empty()) {
        printLine(stdout, f.path, withEncoding(f.describe(), f.encoding));
    }
}

int run(const std::vector<std::string>& files, const std::vector<tressel::WalkedTargets>& walked,
        const tressel::ReplaceSettings& settings, const Output& out, bool keepJournal, bool followProgress,
        bool keepTimes, bool walkedWhole, const std::vector<std::optional<tressel::FilePlan>>* plan = nullptr) {
    // Serves both a normal run and --apply, which passes a plan of the matches to replace, one per
    // file; plan is null otherwise. The settings, targets and plan are borrowed for the call.
    tressel::EditBuffer buffer;
    tressel::Journal journal(tressel::Journal::defaultDir());
    tressel::BatchOptions options;
    options.walked = &walked;
    options.plan = plan;
    // The journal object is made even for --no-journal, because its dir() is needed below for the
    // folders the program counts as its own. Leaving options.journal unset is what keeps the run
    // out of the history.
    if (keepJournal) options.journal = &journal;
    options.keepTimes = keepTimes;
    options.ownFolders = tressel::defaultOwnFolders(journal.dir());
    options.stop = &stopRequested;
    tressel::BatchProgress progress;
    std::optional<ProgressFollower> follower;
    if (followProgress) {
        options.progress = &progress;
        // Only now does the thread start. follower is declared after progress and so is destroyed
        // before it, also when an exception leaves this function.
        follower.emplace(progress, files.size());
    }
    ProgressLine line(out.progress);
    // Each entry is told as soon as it is final, not once the run ends, and
    // not kept: the run's memory stays flat however long the list (the
    // entries a stop left come last).
    options.keepReports = false;
    // Clears the progress line, prints the entry and hands it on at once, in that order, so that
    // the two do not mix on a terminal.
    options.onEntry = [&](std::size_t, const tressel::FileReport& f) {
        line.clear();
        printEntry(f, out, keepJournal);
        flushPending();
    };
    // Stands if the run sends no event with a closing sentence; otherwise the callback below
    // replaces it.
    std::string summary = "Finished";
    const auto report = tressel::runBatch(
        files, settings, buffer,
        [&](const tressel::ProgressEvent& e) {
            using Kind = tressel::ProgressEvent::Kind;
            // The start of an entry only feeds the progress line. The end of one is dropped here
            // because onEntry reports it. Other events overwrite summary, so the last of them
            // becomes the closing line.
            if (e.kind == Kind::EntryStarted) line.show(tressel::progressSentence(e));
            else if (e.kind != Kind::EntryDone) summary = tressel::progressSentence(e);
        },
        options);
    line.clear();
    // Stops and joins the progress thread before the summary is printed, so that no late
    // percentage line follows it.
    follower.reset();
    if (!report) {
        message(commandLineWording(report.error()));
        return kRefused;
    }
    const std::uint64_t replacements = report->replacementCount();
    const std::size_t rewritten = report->rewrittenCount();
    const std::size_t failed = report->failedCount();
    // Without a journal none of the files can be undone by choice, so the count is given as 0 and
    // not as a problem.
    const std::size_t notUndoable = keepJournal ? report->notUndoableCount() : 0;
    // The same order as for a preview: a signal first, then success only if no file failed and the
    // folders were walked whole. Files without a match do not count against it.
    const int status = wasSignalled()                   ? stoppedStatus()
                       : failed == 0 && walkedWhole ? kAllOk
                                                    : kSomeFailed;
    if (out.json) {
        JsonLine s("summary");
        s.num("version", kJsonVersion)
            .str("status", summary)
            .num("files", files.size())
            .num("rewritten", rewritten)
            .num("failed", failed)
            .num("replacements", replacements)
            .num("not_undoable", notUndoable);
        if (report->stopped) s.num("stopped", report->stoppedCount());
        if (report->journalRun.empty()) s.raw("run", "null");
        else s.str("run", report->journalRun);
        // The status is repeated inside the JSON. It is fixed before finish() runs, so a failed
        // write of the output can still turn a 0 here into a process status of 1.
        s.num("exit", static_cast<std::uint64_t>(status)).print();
    } else {
        put(stdout, summary);
        std::fputc('\n', stdout);
    }
    // The account is complete: show it before the old files' space is
    // handed back on the way out.
    std::fflush(stdout);
    return status;
}

// ---- a filter: standard input to standard output ---------------------------------

// FIND REPLACE -: the text read from standard input, edited, goes to
// standard output, byte for byte, with no journal. --preview shows it as the
// entry "-"; with --json the entry and the summary go to standard error,
// standard output being the text.
int filter(const tressel::ReplaceSettings& settings, const Output& out, bool previewOnly) {
    if (previewOnly) {
        tressel::PreviewOptions defaults;
        // The descriptor -1 stands in the place of the output, and the match limit is the one a
        // preview of files uses by default.
        const auto done = tressel::filterStream(STDIN_FILENO, -1, settings, defaults.matchesPerFile);
        // The result is put into a FilePreview by hand so that printPreviewEntry can show it like
        // a file. identity stays unset, so the entry carries no checksum and cannot serve as part
        // of a plan.
        tressel::FilePreview f;
        f.path = "-";
        if (done) {
            f.replacements = done->replacements;
            f.encoding = done->encoding;
            f.matches = done->matches;
        } else {
            f.error = done.error().message;
        }
        printPreviewEntry(f, out);
        const int status = done ? kAllOk : kSomeFailed;
        // The counts depend on wouldWrite(), so after a failure the sentence speaks of 0
        // replacements in 0 of 1 files.
        std::string s = "Preview: " + std::to_string(f.wouldWrite() ? f.replacements : 0) +
                        (f.replacements == 1 ? " replacement in " : " replacements in ") +
                        (f.wouldWrite() ? "1" : "0") + " of 1 files";
        if (!done) s += "; 1 would fail";
        if (out.json) {
            JsonLine("summary")
                .num("version", kJsonVersion)
                .str("status", s)
                .num("files", 1)
                .num("would_rewrite", f.wouldWrite() ? 1 : 0)
                .num("failed", done ? 0 : 1)
                .num("replacements", f.wouldWrite() ? f.replacements : 0)
                .num("exit", static_cast<std::uint64_t>(status))
                .print();
        } else {
            put(stdout, s);
            std::fputc('\n', stdout);
        }
        return status;
    }
    // filterStream is given the raw descriptor, which bypasses stdio's buffer. Anything still
    // waiting there has to go out first or it would land after the text.
    std::fflush(stdout);
    // One call does the whole job, and done holds either the counts or the error. A failure gives
    // status 1.
    const auto done = tressel::filterStream(STDIN_FILENO, STDOUT_FILENO, settings);
    const int status = done ? kAllOk : kSomeFailed;
    if (out.json) {
        JsonLine entry("entry");
        entry.str("path", "-")
            .str("outcome", !done ? "failed" : done->replacements > 0 ? "rewritten" : "no match")
            .num("replacements", done ? done->replacements : 0);
        if (done && !done->encoding.empty()) entry.str("encoding", done->encoding);
        if (!done) entry.str("error", done.error().message);
        // The account goes to standard error, because standard output already holds the edited
        // text.
        entry.print(stderr);
        JsonLine("summary")
            .num("version", kJsonVersion)
            .str("status", done ? "Finished" : "Finished: 1 of 1 files failed")
            .num("files", 1)
            .num("rewritten", done && done->replacements > 0 ? 1 : 0)
            .num("failed", done ? 0 : 1)
            .num("replacements", done ? done->replacements : 0)
            .num("not_undoable", 0)
            .raw("run", "null")
            .num("exit", static_cast<std::uint64_t>(status))
            .print(stderr);
    } else if (!done) {
        printFailure(out, "-", done.error().message);
    }
    return status;
}

// ---- presets -------------------------------------------------------------

// A preset's refusal in the command line's style: lower case, no final period.
std::string presetWording(std::string text) {
    // "No such preset." becomes "no such preset". Just one period is removed, and only an ASCII
    // capital is lowered, so a message that starts with a quote or another letter keeps its
    // beginning.
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

int listPresetNames(const Output& out) {
    const auto names = tressel::listPresets(tressel::presetsDir());
    if (!names) {
        message(presetWording(names.error().message));
        return kRefused;
    }
    for (const std::string& name : *names) {
        if (out.json) {
            JsonLine("preset").num("version", kJsonVersion).str("name", name).print();
            continue;
        }
        // The name is printed unquoted on a line of its own, so a script can pass it back to
        // --preset.
        put(stdout, name);
        std::fputc('\n', stdout);
    }
    // Told on standard error, like the empty history, which leaves standard output empty for
    // scripts.
    if (names->empty() && !out.quiet && !out.json) message("no preset saved");
    return kAllOk;
}

// What the command line gave beside --preset, which takes the place of the
// preset's own values.
struct GivenOptions {
    // A flag is needed because passLimitText already holds a default before the options are read;
    // the value alone cannot show whether --limit was given.
    bool limit = false;
    bool encoding = false;
};

// The preset's search and folder filters, under the options given: a mode
// switched on, a limit, an encoding or patterns given win.
void applyPreset(const tressel::Preset& preset, const GivenOptions& given, tressel::ReplaceSettings& settings,
                 tressel::WalkOptions& walk) {
    tressel::ReplaceSettings merged = preset.settings;
    // Match case is on unless -i was given, so only "off" can be a choice made on the command
    // line. For the same reason the modes below are joined with "or": an option can switch one on
    // over the preset, but there is none to switch it off.
    if (!settings.matchCase) merged.matchCase = false;
    merged.wholeWords = merged.wholeWords || settings.wholeWords;
    merged.preserveCase = merged.preserveCase || settings.preserveCase;
    merged.regex = merged.regex || settings.regex;
    if (given.limit) merged.passLimitText = settings.passLimitText;
    if (given.encoding) merged.encoding = settings.encoding;
    // A rule list given on the command line takes the place of the preset's.
    if (!settings.rules.empty()) merged.rules = std::move(settings.rules);
    settings = std::move(merged);
    // A list given on the command line replaces the preset's whole list; the two are not joined.
    // One --include is enough to set aside the preset's include patterns, while its exclude
    // patterns remain.
    if (walk.include.empty()) walk.include = preset.include;
    if (walk.exclude.empty()) walk.exclude = preset.exclude;
    walk.includeHidden = walk.includeHidden || preset.hidden;
    walk.includeBinary = walk.includeBinary || preset.binary;
    walk.includeGitIgnored = walk.includeGitIgnored || preset.gitIgnored;
}

int savePresetNamed(const std::string& name, const tressel::ReplaceSettings& settings,
                    const tressel::WalkOptions& walk, const Output& out) {
    // The counterpart of applyPreset: the folder options are copied field by field, so a new one
    // must be added in both. The caller has already had the settings checked by
    // ReplacePlan::prepare, so what it refuses does not get saved.
    tressel::Preset preset;
    preset.settings = settings;
    preset.include = walk.include;
    preset.exclude = walk.exclude;
    preset.hidden = walk.includeHidden;
    preset.binary = walk.includeBinary;
    preset.gitIgnored = walk.includeGitIgnored;
    if (auto saved = tressel::savePreset(tressel::presetsDir(), name, preset); !saved) {
        message(presetWording(saved.error().message));
        return kRefused;
    }
    if (!out.quiet && !out.json) {
        put(stdout, "Saved the preset " + tressel::quoteName(name));
        std::fputc('\n', stdout);
    }
    return kAllOk;
}

// ---- applying a plan ---------------------------------------------------------

// --apply PLAN: the plan (a --preview --json output, '-' standard input) is
// read whole and checked before any file is read; then exactly its matches
// are replaced, as a run.
int apply(const std::string& from, const Output& out, bool keepJournal, bool followProgress, bool keepTimes) {
    tressel::Result<std::string> data = readWhole(from, "--apply", true);
    if (!data) {
        message(data.error().message);
        return kRefused;
    }
    // The current folder is passed in so that readPlan can tell whether relative names still mean
    // the same files. If it cannot be told, the empty string differs from the plan's folder and
    // the names are made absolute.
    tressel::Result<batch_plan::Plan> plan = batch_plan::readPlan(*data, currentFolder());
    if (!plan) {
        message(plan.error().message);
        return kRefused;
    }
    // Only checks the settings; the prepared plan is dropped and run() is given the settings
    // again. Doing it here lets the message say that the plan is at fault.
    if (auto prepared = tressel::ReplacePlan::prepare(plan->settings); !prepared) {
        message("the plan's settings are refused: " + commandLineWording(prepared.error()));
        return kRefused;
    }
    // Set up after the plan has been read, so until then Ctrl+C ends the program in the usual way,
    // also while it waits for a plan on standard input.
    catchStopSignals();
    // A plan lists its files itself, so no folder was walked. The list is empty and run() is told
    // that the walk was whole.
    const std::vector<tressel::WalkedTargets> walked;
    return run(plan->paths, walked, plan->settings, out, keepJournal, followProgress, keepTimes, true, &plan->files);
}

// ---- the command line --------------------------------------------------------

enum Option {
    // Starts above the values a char can have, so these cannot be confused with a short option's
    // letter or with the 1 that getopt_long returns for an operand. The order of the names is
    // free, as the values are used only within the program.
    kPreserveCase = 256,
    kRegex,
    kAnyLineEnd,
    kRegexEngine,
    kEncoding,
    kFilesFrom,
    kFindFile,
    kReplaceFile,
    kInclude,
    kExclude,
    kHidden,
    kBinary,
    kGitIgnored,
    kPreview,
    kNoJournal,
    kKeepTimes,
    kRedoLast,
    kJson,
    kColour,
    kProgress,
    kHistory,
    kRules,
    kUndoLast,
    kUndo,
    kSavePreset,
    kPreset,
    kPresets,
    kApply,
    kDiff,
};

// Returns the status so that a caller can refuse in one return statement. It is meant for mistakes
// in the command line itself; problems found in files or settings go through message() alone,
// without the usage text.
int usage(const std::string& problem) {
    message(problem);
    std::fputs(kUsage, stderr);
    std::fputs("Try 'tressel-batch --help' for more.\n", stderr);
    return kRefused;
}

// Reads the options, then settles the modes in a fixed order: history, undo and redo, the list of
// presets, a preset to load, a plan to apply, and last a filter, preview or run. Contradictions
// are refused before a file is changed. Each mode ends in a return, so the checks further down can
// rely on the earlier ones having been passed.
int runCommandLine(int argc, char** argv) {
    // The last field is what getopt_long returns, so a long option with a short form shares its
    // case in the switch. Unambiguous beginnings of a name are accepted too. "--undo" is an exact
    // match and is taken as itself, although "--undo-last" begins the same way.
    static const option longOptions[] = {
        {"ignore-case", no_argument, nullptr, 'i'},
        {"word", no_argument, nullptr, 'w'},
        {"preserve-case", no_argument, nullptr, kPreserveCase},
        {"regex", no_argument, nullptr, kRegex},
        {"any-line-end", no_argument, nullptr, kAnyLineEnd},
        {"regex-engine", required_argument, nullptr, kRegexEngine},
        {"limit", required_argument, nullptr, 'l'},
        {"encoding", required_argument, nullptr, kEncoding},
        {"files-from", required_argument, nullptr, kFilesFrom},
        {"find-file", required_argument, nullptr, kFindFile},
        {"replace-file", required_argument, nullptr, kReplaceFile},
        {"rules", required_argument, nullptr, kRules},
        {"null", no_argument, nullptr, '0'},
        {"include", required_argument, nullptr, kInclude},
        {"exclude", required_argument, nullptr, kExclude},
        {"hidden", no_argument, nullptr, kHidden},
        {"binary", no_argument, nullptr, kBinary},
        {"git-ignored", no_argument, nullptr, kGitIgnored},
        {"preview", no_argument, nullptr, kPreview},
        {"no-journal", no_argument, nullptr, kNoJournal},
        {"keep-times", no_argument, nullptr, kKeepTimes},
        {"quiet", no_argument, nullptr, 'q'},
        {"json", no_argument, nullptr, kJson},
        {"color", optional_argument, nullptr, kColour},
        {"colour", optional_argument, nullptr, kColour},
        {"progress", no_argument, nullptr, kProgress},
        {"history", no_argument, nullptr, kHistory},
        {"undo-last", no_argument, nullptr, kUndoLast},
        {"redo-last", no_argument, nullptr, kRedoLast},
        {"undo", required_argument, nullptr, kUndo},
        {"save-preset", required_argument, nullptr, kSavePreset},
        {"preset", required_argument, nullptr, kPreset},
        {"presets", no_argument, nullptr, kPresets},
        {"apply", required_argument, nullptr, kApply},
        {"diff", no_argument, nullptr, kDiff},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };

    tressel::ReplaceSettings settings;  // match case on
    // Every match by default: the largest limit, which the journal keeps as a number.
    const std::string allMatches = std::to_string(tressel::kUnlimited);
    settings.passLimitText = allMatches;
    tressel::WalkOptions walk;
    Output out;
    std::string colour = "auto";
    std::vector<std::string> lists;
    std::optional<std::string> findFile;
    std::optional<std::string> replaceFile;
    std::optional<std::string> rulesFile;
    bool nul = false;
    bool keepJournal = true;
    bool keepTimes = false;
    bool followProgress = false;
    bool previewOnly = false;
    bool showHistory = false;
    bool undoLast = false;
    bool redoLast = false;
    std::optional<std::string> undoRun;
    std::optional<std::string> applyPlan;
    bool diff = false;
    // The undo, history and preset-list modes refuse to run when this is set, so each new option
    // of a run has to set it in the switch.
    bool runOption = false;  // an option that only a run or a preview takes
    std::optional<std::string> savePresetName;
    std::optional<std::string> presetName;
    bool showPresets = false;
    GivenOptions given;
    // Narrower than runOption: --no-journal, --keep-times and --progress set only that one, which
    // is why --apply accepts them but refuses the options that set both.
    bool searchOption = false;  // one of them that a plan settles

    opterr = 0;  // unknown options are reported below, in our words
    std::vector<std::string> positional;
    int c;
    // '-': operands come back in order (as 1) wherever they are, even with
    // POSIXLY_CORRECT set, so options may follow FIND and the files.
    while ((c = ::getopt_long(argc, argv, "-:iwl:0qhV", longOptions, nullptr)) != -1) {
        switch (c) {
        // An operand, returned in its place because the option string starts with '-'.
        case 1: positional.emplace_back(optarg); break;
        case 'i': settings.matchCase = false; runOption = searchOption = true; break;
        case 'w': settings.wholeWords = true; runOption = searchOption = true; break;
        case kPreserveCase: settings.preserveCase = true; runOption = searchOption = true; break;
        case kRegex: settings.regex = true; runOption = searchOption = true; break;
        case kAnyLineEnd: settings.anyLineEnd = true; runOption = searchOption = true; break;
        case 'l':
            // "all" is turned into the number used by default. Other text is kept unchecked until
            // ReplacePlan::prepare looks at the settings.
            settings.passLimitText = std::string_view(optarg) == "all" ? allMatches : std::string(optarg);
            given.limit = true;
            runOption = searchOption = true;
            break;
        case kRegexEngine: {
            const std::string_view engine(optarg);
            if (engine == "re2")
                settings.regexEngine = tressel::RegexEngine::Re2;
            else if (engine == "pcre2")
                settings.regexEngine = tressel::RegexEngine::Pcre2;
            else
                return usage("--regex-engine takes re2 or pcre2, not '" + std::string(engine) + "'");
            runOption = searchOption = true;
            break;
        }
        case kEncoding: {
            std::string_view name(optarg);
            settings.utf8WhereValid = name.substr(0, 5) == "auto:" || name == "auto";
            // Cuts off the "auto:" prefix: "auto:windows-1252" leaves "windows-1252". Plain "auto"
            // has only four characters, so min() keeps remove_prefix within the text and the name
            // becomes empty.
            if (settings.utf8WhereValid) name.remove_prefix(std::min<std::size_t>(name.size(), 5));
            settings.encoding = std::string(name);
            given.encoding = true;
            runOption = searchOption = true;
            break;
        }
        case kFilesFrom: lists.emplace_back(optarg); runOption = searchOption = true; break;
        case kFindFile:
        case kReplaceFile: {
            std::optional<std::string>& file = c == kFindFile ? findFile : replaceFile;
            // A second file is refused instead of quietly replacing the first.
            if (file) return usage(std::string(c == kFindFile ? "--find-file" : "--replace-file") + " is given once");
            file = optarg;
            runOption = searchOption = true;
            break;
        }
        case kRules:
            if (rulesFile) return usage("--rules is given once");
            rulesFile = optarg;
            runOption = searchOption = true;
            break;
        case '0': nul = true; runOption = searchOption = true; break;
        case kInclude:
            // An empty pattern, as from "--include=", is passed over rather than added to the
            // list.
            if (*optarg != '\0') walk.include.emplace_back(optarg);
            runOption = searchOption = true;
            break;
        case kExclude:
            if (*optarg != '\0') walk.exclude.emplace_back(optarg);
            runOption = searchOption = true;
            break;
        case kHidden: walk.includeHidden = true; runOption = searchOption = true; break;
        case kBinary: walk.includeBinary = true; runOption = searchOption = true; break;
        case kGitIgnored: walk.includeGitIgnored = true; runOption = searchOption = true; break;
        case kPreview: previewOnly = true; break;
        case kNoJournal: keepJournal = false; runOption = true; break;
        case kKeepTimes: keepTimes = true; runOption = true; break;
        case 'q': out.quiet = true; break;
        case kJson: out.json = true; break;
        case kColour:
            // The value is optional, so getopt_long takes it only when joined by "=". "--color"
            // alone means always, and in "--color never" the second word is an operand.
            colour = optarg != nullptr ? optarg : "always";
            if (colour != "auto" && colour != "always" && colour != "never")
                return usage("--color takes auto, always or never, not " + tressel::quoteName(colour));
            break;
        case kProgress: followProgress = true; runOption = true; break;
        case kHistory: showHistory = true; break;
        case kUndoLast: undoLast = true; break;
        case kRedoLast: redoLast = true; break;
        case kUndo: undoRun = optarg; break;
        case kSavePreset:
        case kPreset: {
            std::optional<std::string>& name = c == kSavePreset ? savePresetName : presetName;
            if (name) return usage(std::string(c == kSavePreset ? "--save-preset" : "--preset") + " is given once");
            name = optarg;
            break;
        }
        case kPresets: showPresets = true; break;
        case kApply: applyPlan = optarg; break;
        // A diff is a preview with another output, so setting previewOnly too subjects it to the
        // same checks and sends it down the same path.
        case kDiff: diff = true; previewOnly = true; break;
        case 'h': std::fputs(kUsage, stdout); std::fputs("\n", stdout); std::fputs(kHelp, stdout); return kAllOk;
        case 'V': std::printf("tressel-batch (Tressel) %s\n%s", TRESSEL_VERSION, kLicence); return kAllOk;
        // A value is missing. getopt_long returns ':' for this, rather than '?', because of the
        // colon near the start of the option string.
        case ':': return usage(std::string(argv[optind - 1]) + " needs a value");
        default: {
            const std::string bad = optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
            return usage("unknown option " + tressel::quoteName(bad));
        }
        }
    }
    positional.insert(positional.end(), argv + optind, argv + argc);  // those after "--"

    // Worked out after the loop, since options may come in any order and a later --color, --quiet
    // or --json changes the result.
    out.colourOut = colourWanted(colour, STDOUT_FILENO);
    out.colourErr = colourWanted(colour, STDERR_FILENO);
    // The overwritten line needs a terminal and would disturb JSON or quiet output. --progress is
    // separate from it and prints whole lines, also into a file.
    out.progress = !out.quiet && !out.json && ::isatty(STDERR_FILENO) == 1;

    // Counting the modes lets one test find two of them together. With --undo given and none of
    // the others, the sum is 1 and the checks below pass.
    const int undoModes = int(showHistory) + int(undoLast) + int(undoRun.has_value()) + int(redoLast);
    if (undoModes > 0 && applyPlan) return usage("--apply is used without --history, --undo-last or --undo");
    if (undoModes > 0) {
        if (undoModes > 1 && redoLast) return usage("--redo-last is used alone, without --history or --undo");
        if (undoModes > 1) return usage("--history, --undo-last and --undo are used one at a time");
        if (!positional.empty() || runOption || previewOnly || savePresetName || presetName || showPresets)
            return usage(std::string(showHistory ? "--history"
                                     : undoLast  ? "--undo-last"
                                     : redoLast  ? "--redo-last"
                                                 : "--undo") +
                         " takes no FIND, REPLACE, FILE or run options");
        if (redoLast) return redo(out);
        if (showHistory) {
            // Reading only: a reader that goes away (`| head`) just ends it.
            ::signal(SIGPIPE, SIG_DFL);
            return history(out);
        }
        // undoRun is empty for --undo-last, which undo() takes as a request for the newest run.
        return undo(out, undoRun);
    }
    if (showPresets) {
        if (!positional.empty() || runOption || previewOnly || savePresetName || presetName)
            return usage("--presets takes no FIND, REPLACE, FILE or other options");
        ::signal(SIGPIPE, SIG_DFL);
        return listPresetNames(out);
    }
    if (presetName) {
        auto preset = tressel::loadPreset(tressel::presetsDir(), *presetName);
        if (!preset) {
            message(presetWording(preset.error().message));
            return kRefused;
        }
        // Done before the texts and rules are read from files, so that these are laid over the
        // preset's and not the other way round.
        applyPreset(*preset, given, settings, walk);
    }

    if (applyPlan) {
        if (!positional.empty() || previewOnly || searchOption || presetName || savePresetName)
            return usage("--apply takes no FIND, REPLACE, FILE, search or file options (the plan holds them), "
                         "nor --preview or --diff");
        return apply(*applyPlan, out, keepJournal, followProgress, keepTimes);
    }
    if (diff && out.json) return usage("--diff prints a patch, not JSON: drop --json");

    if (rulesFile && (findFile || replaceFile))
        return usage(std::string("--rules takes the place of ") + (findFile ? "--find-file" : "--replace-file"));
    // The texts taken from files, from a rules file or from a preset, are not among the operands.
    const std::size_t texts = rulesFile || presetName ? 0 : std::size_t{!findFile} + std::size_t{!replaceFile};
    if (positional.size() < texts)
        return usage(!findFile && !replaceFile ? "FIND and REPLACE are needed"
                     : !findFile               ? "FIND is needed (or --find-file)"
                                               : "REPLACE is needed (or --replace-file)");
    if (savePresetName) {
        // With a preset to save, an operand beyond the texts would be a file, and the other
        // options tested here only matter to something that runs. They are refused rather than
        // ignored.
        if (positional.size() > texts || !lists.empty() || previewOnly || !keepJournal || followProgress || keepTimes)
            return usage("--save-preset saves the search and runs nothing: give no FILE, --files-from, --preview, "
                         "--no-journal, --keep-times or --progress");
    } else if (positional.size() < texts + 1 && lists.empty()) {
        // At least one operand must remain after the texts unless a list names the files. An empty
        // list file passes this test and leads to a run over nothing.
        return usage("no FILE given (name files, folders or --files-from)");
    }
    if (nul && lists.empty()) return usage("-0 is for --files-from lists");
    if (previewOnly && followProgress) return usage("--progress follows a run, not a preview");
    if (previewOnly && !keepJournal) return usage("--preview keeps no journal anyway; drop --no-journal");
    if (previewOnly && keepTimes) return usage("--preview writes no file; drop --keep-times");
    std::size_t operand = 0;
    std::string rulesName;
    if (rulesFile) {
        const bool fromStdin = *rulesFile == "-";
        // Standard input can be read only once. The files would find it used up if the rules had
        // been read from it first.
        if (fromStdin && (std::find(lists.begin(), lists.end(), "-") != lists.end() ||
                          std::find(positional.begin(), positional.end(), "-") != positional.end()))
            return usage("--rules - reads the rules from standard input, which the files come from too");
        rulesName = fromStdin ? "standard input" : *rulesFile;
        auto read = readText(fromStdin ? "/dev/stdin" : *rulesFile, "--rules");
        if (!read) {
            message(read.error().message);
            return kRefused;
        }
        // The options on the command line become the defaults for rows without FLAGS. After
        // --preset the settings already include the preset's modes, so these apply to such rows as
        // well.
        tressel::Rule defaults;
        defaults.matchCase = settings.matchCase;
        defaults.wholeWords = settings.wholeWords;
        defaults.preserveCase = settings.preserveCase;
        defaults.regex = settings.regex;
        auto rules = tressel::parseRules(*read, defaults, rulesName);
        if (!rules) {
            message(rules.error().message);
            return kRefused;
        }
        // A file of comments alone parses without an error but would leave nothing to search for,
        // so it is refused here by name.
        if (rules->empty()) {
            message(tressel::quoteName(rulesName) + " holds no rule");
            return kRefused;
        }
        settings.rules = std::move(*rules);
    }
    // Handles FIND and REPLACE alike. operand counts the operands used up as texts: with
    // --find-file given, the first operand is taken as the replacement and operand ends at 1.
    for (auto [file, option, text] : {std::tuple{&findFile, "--find-file", &settings.findText},
                                      std::tuple{&replaceFile, "--replace-file", &settings.replacement}}) {
        if (rulesFile) break;
        if (!*file) {
            // With a preset the text it brought stays in place, so a file given beside it replaces
            // just that one text. Indexing is within bounds because the number of operands was
            // compared with texts above.
            if (!presetName) *text = positional[operand++];
            continue;
        }
        auto read = readText(**file, option);
        if (!read) {
            message(read.error().message);
            return kRefused;
        }
        *text = std::move(*read);
    }
    // Only names of files and folders, or "-", remain from here on.
    positional.erase(positional.begin(), positional.begin() + static_cast<std::ptrdiff_t>(operand));
    // Refused settings are refused before any folder is walked.
    if (auto plan = tressel::ReplacePlan::prepare(settings); !plan) {
        const tressel::Error& e = plan.error();
        // For a fault in one rule the message points at its place: "rules.txt:12" when the file
        // and line are known, else "rule 3 of the list" for index 2. The second form serves rules
        // that came from a preset.
        if (e.rule && *e.rule < settings.rules.size())
            message((rulesName.empty() || settings.rules[*e.rule].sourceLine == 0
                         ? "rule " + std::to_string(*e.rule + 1) + " of the list"
                         : rulesName + ":" + std::to_string(settings.rules[*e.rule].sourceLine)) +
                    ": " + commandLineWording(e));
        else
            message(commandLineWording(e));
        return kRefused;
    }
    if (!out.quiet)
        for (const tressel::RuleWarning& w : tressel::ruleWarnings(settings.rules))
            message((rulesName.empty() ? std::string("the rule list") : rulesName) + ": warning: " + w.message);
    // Set now that the list is final, as a later change of settings.rules could leave the output
    // with an outdated pointer.
    if (!settings.rules.empty()) out.rules = &settings.rules;
    // After the check of the settings and before files or folders are touched: saving a preset
    // needs no targets.
    if (savePresetName) return savePresetNamed(*savePresetName, settings, walk, out);

    const bool dash = std::find(positional.begin(), positional.end(), "-") != positional.end();
    if (dash) {
        // Only a bare "-" means standard input, so a file with that name can be given as "./-".
        // Names in a --files-from list are not compared with it.
        if (positional.size() != 1 || !lists.empty())
            return usage("'-' (standard input to standard output) is given alone, without other files or "
                         "--files-from (name a file called - as ./-)");
        // Nothing but standard output is written: a reader that goes away just ends it.
        ::signal(SIGPIPE, SIG_DFL);
        return filter(settings, out, previewOnly);
    }

    // The operands come first and the lists' names follow in the order the lists were given;
    // targets are later processed from this order.
    std::vector<std::string> names(std::make_move_iterator(positional.begin()), std::make_move_iterator(positional.end()));
    for (const std::string& list : lists) {
        auto listed = readList(list, nul);
        if (!listed) {
            message(listed.error().message);
            return kRefused;
        }
        names.insert(names.end(), std::make_move_iterator(listed->begin()), std::make_move_iterator(listed->end()));
    }
    // From here on a signal stops the walk, the preview or the run.
    tressel::WalkProgress walking;
    // Stored before the handlers are set, so the first signal caught already finds the walk's
    // flag.
    walkStop.store(&walking.stop);
    catchStopSignals();
    std::vector<std::string> targets;
    targets.reserve(names.size());
    // The journal's folder and the others the program counts as its own are kept out of a walk, so
    // that a run over the home folder does not edit the stored old contents.
    walk.neverEnter = tressel::pathsOf(tressel::defaultOwnFolders(tressel::Journal::defaultDir()));
    std::vector<tressel::WalkedTargets> walked;
    const bool whole = collectTargets(names, walk, walking, out, targets, walked);
    // The names have been copied or expanded into targets. clear() alone would keep the memory, so
    // shrink_to_fit asks for it back before a run that may take long.
    names.clear();
    names.shrink_to_fit();
    // The walk has ended, and walking.stop must no longer be reached by the handler. Later signals
    // work through stopRequested alone.
    walkStop.store(nullptr);
    // A signal during the walk leaves an incomplete list, and replacing in just part of the files
    // would be surprising. Nothing has been changed at this point.
    if (wasSignalled()) {
        message("stopped before any file was read");
        return stoppedStatus();
    }

    if (previewOnly) {
        // A preview writes no file: a reader that goes away (`| head`) just ends it.
        ::signal(SIGPIPE, SIG_DFL);
        return preview(targets, walked, settings, out, whole, diff);
    }
    return run(targets, walked, settings, out, keepJournal, followProgress, keepTimes, whole);
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the locale from the environment, which strerror's messages follow. It comes first,
    // before other code can depend on the locale.
    std::setlocale(LC_ALL, "");
    // A reader that goes away (`| head`) must not end a run halfway: the
    // write fails instead, and the exit status says so.
    ::signal(SIGPIPE, SIG_IGN);
    int status;
    try {
        // The status passes through finish() however the command ends, including --help and
        // refusals. Only the ending on a second signal leaves by _exit and skips this.
        status = runCommandLine(argc, argv);
    } catch (const std::exception& e) {
        // An exception that got this far, such as one for lack of memory, is told in one line and
        // counts as a failure. By then the destructors have cleared the progress line and joined
        // its thread.
        message(e.what());
        status = kSomeFailed;
    }
    return finish(status);
}
