// SPDX-License-Identifier: Apache-2.0
#include "tressel/presets.h"
#include "tressel/rules.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/posix_io.h"
#include "io/system_error.h"

namespace tressel {
namespace {

// Keeps search presets as text files, one per preset, in a folder under the user's configuration.
// Saving runs a Preset through formatPreset into a temporary file that is then renamed into place;
// loading reads the file whole and hands it to parsePreset, which stops at the first bad line. The
// two must agree on keys and escaping. Names pass checkPresetName before a path is built from them
// for loading, saving, renaming or deleting. No state is held between calls: the folder itself is
// the list of presets.
constexpr std::string_view kSuffix = ".preset";
// In bytes, not characters. With the 7 bytes of the suffix a file name comes to at most 207 bytes,
// under the 255 that Linux file systems commonly allow.
constexpr std::size_t kMaxName = 200;
// The largest preset file read: rule lists of many thousand rules fit.
constexpr std::size_t kMaxFile = std::size_t{64} << 20;

std::string quoted(std::string_view name) {
    // Appended piece by piece: g++ 12 at -O2 takes "\"" + std::string for an overlapping copy (-Wrestrict).
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    out += name;
    out += '"';
    return out;
}

// Writes one key=value line. The value goes through escapeFieldText and parsePreset reads it back
// with unescapeFieldText, so a value written past this function would be unescaped without having
// been escaped.
void put(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += '=';
    out += escapeFieldText(value);
    out += '\n';
}

void putBool(std::string& out, std::string_view key, bool on) { put(out, key, on ? "true" : "false"); }

void putModes(std::string& out, bool matchCase, bool wholeWords, bool preserveCase, bool regex) {
    putBool(out, "match-case", matchCase);
    putBool(out, "whole-words", wholeWords);
    putBool(out, "preserve-case", preserveCase);
    putBool(out, "regex", regex);
}

// Builds messages of the form "name:7: reason", with lines counted from 1.
Error lineError(std::string_view fileName, std::size_t line, const std::string& reason) {
    return Error{std::string(fileName) + ":" + std::to_string(line) + ": " + reason};
}

// The keys a section may hold, each once (the folder patterns aside).
bool knownKey(std::string_view section, std::string_view key) {
    static constexpr std::string_view modes[] = {"find", "replace", "match-case", "whole-words", "preserve-case",
                                                 "regex"};
    const bool isMode = std::find(std::begin(modes), std::end(modes), key) != std::end(modes);
    if (section == "search")
        return isMode || key == "limit" || key == "encoding" || key == "automatic-encoding" || key == "any-line-end" ||
               key == "regex-engine";
    if (section == "rule") return isMode || key == "enabled";
    if (section == "folders")
        return key == "include" || key == "exclude" || key == "hidden" || key == "binary" || key == "git-ignored";
    return false;
}

// Only an absolute HOME counts; otherwise the user database is asked. An empty result means that
// neither gave an absolute path.
std::string homeDir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    const passwd* pw = ::getpwuid(::getuid());
    if (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') return pw->pw_dir;
    return {};
}

// Makes `path` and the folders above it, as mkdir -p does.
int makeFolders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        if (const int err = makeFolders(path.substr(0, slash)); err != 0) return err;
    // EEXIST is no failure, as another process may have made the folder since the stat above. Mode
    // 0700 applies to newly made folders only; those already there keep theirs.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

// lstat looks at the entry itself, so a link whose target is gone still counts as a taken name.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Asks for the folder's entries to reach the disk, so that a rename or removal outlasts a crash.
// Failures are ignored, since the change itself has been made by then.
void syncFolder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// Compares field by field, so a field added to the settings must be added here too, or presets
// that differ only in it would count as equal.
bool operator==(const Preset& a, const Preset& b) {
    const ReplaceSettings& x = a.settings;
    const ReplaceSettings& y = b.settings;
    const auto sameRules = [](const std::vector<Rule>& p, const std::vector<Rule>& q) {
        return std::equal(p.begin(), p.end(), q.begin(), q.end(), [](Rule r, Rule s) {
            r.sourceLine = s.sourceLine = 0;
            return r == s;
        });
    };
    return x.findText == y.findText && x.replacement == y.replacement && x.matchCase == y.matchCase &&
           x.passLimitText == y.passLimitText && x.wholeWords == y.wholeWords && x.preserveCase == y.preserveCase &&
           x.regex == y.regex && x.encoding == y.encoding && x.utf8WhereValid == y.utf8WhereValid &&
           x.anyLineEnd == y.anyLineEnd && x.regexEngine == y.regexEngine && sameRules(x.rules, y.rules) && a.include == b.include &&
           a.exclude == b.exclude && a.hidden == b.hidden && a.binary == b.binary && a.gitIgnored == b.gitIgnored;
}

// A relative XDG_CONFIG_HOME is passed over as if unset. An empty result means there is no place
// for presets, which listPresets and savePreset report as an error.
std::string presetsDir() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return std::string(config) + "/tressel/presets";
    const std::string home = homeDir();
    return home.empty() ? std::string() : home + "/.config/tressel/presets";
}

// Guards the step from name to path: presetPath joins the parts without any check, so a '/' let
// through here would lead to another folder. The refusal of a leading '.' also keeps names apart
// from the temporary files of savePreset.
Result<void> checkPresetName(std::string_view name) {
    if (name.empty()) return Error{"A preset needs a name."};
    if (name.size() > kMaxName)
        return Error{"The preset name " + quoted(name.substr(0, 40)) + "... is too long: at most " +
                     std::to_string(kMaxName) + " bytes."};
    if (name.front() == '.') return Error{"The preset name " + quoted(name) + " starts with '.': choose another."};
    if (name.find('/') != std::string_view::npos)
        return Error{"The preset name " + quoted(name) + " holds a '/': choose another."};
    // The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 letters, would be
    // negative there, fall below 0x20 and be refused.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return Error{"The preset name holds a line break, tab or other control character: choose another."};
    return {};
}

std::string presetPath(const std::string& dir, std::string_view name) {
    return dir + "/" + std::string(name) + std::string(kSuffix);
}

// Writes the boolean keys even when false, so the file doesn't depend on defaults that may change
// later. Rules keep their order, as parsePreset appends them in the order of their sections.
std::string formatPreset(const Preset& preset) {
    const ReplaceSettings& s = preset.settings;
    std::string out = "# Tressel search preset\n[search]\n";
    put(out, "find", s.findText);
    put(out, "replace", s.replacement);
    putModes(out, s.matchCase, s.wholeWords, s.preserveCase, s.regex);
    // Every match is written as a word a person reads, and read back as the number.
    put(out, "limit", s.passLimitText == std::to_string(kUnlimited) ? std::string("all") : s.passLimitText);
    put(out, "encoding", s.encoding);
    putBool(out, "automatic-encoding", s.utf8WhereValid);
    putBool(out, "any-line-end", s.anyLineEnd);
    put(out, "regex-engine", s.regexEngine == RegexEngine::Pcre2 ? "pcre2" : "re2");
    for (const Rule& rule : s.rules) {
        out += "\n[rule]\n";
        putBool(out, "enabled", rule.enabled);
        put(out, "find", rule.findText);
        put(out, "replace", rule.replacement);
        putModes(out, rule.matchCase, rule.wholeWords, rule.preserveCase, rule.regex);
    }
    out += "\n[folders]\n";
    for (const std::string& p : preset.include) put(out, "include", p);
    for (const std::string& p : preset.exclude) put(out, "exclude", p);
    putBool(out, "hidden", preset.hidden);
    putBool(out, "binary", preset.binary);
    putBool(out, "git-ignored", preset.gitIgnored);
    return out;
}

// Reads line by line and returns at the first error, so a caller never gets a half-filled preset.
// Blank lines and lines that begin with '#' or ';' are skipped but counted. Keys are not trimmed:
// "find = x" is refused, because its key is "find " with the blank.
Result<Preset> parsePreset(std::string_view text, std::string_view fileName) {
    Preset preset;
    ReplaceSettings& s = preset.settings;
    std::string section;
    std::vector<std::string> seen;  // keys of the section so far
    bool hadSearch = false;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    // A rule can be judged only once its section is over, so this runs at each new section header
    // and again after the last line. The error names the line of the [rule] header, kept in
    // sourceLine.
    const auto ruleDone = [&]() -> Result<void> {
        if (section == "rule" && s.rules.back().findText.empty())
            return lineError(fileName, s.rules.back().sourceLine, "a rule without a find text");
        return {};
    };
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Without a final line break end is text.size(), so start passes the size and the loop
        // ends after this line.
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']') return lineError(fileName, lineNumber, "a section name without its ']'");
            if (auto done = ruleDone(); !done) return done.error();
            section = std::string(line.substr(1, line.size() - 2));
            // Repeats are judged per section: each [rule] may have its own "find", but not two.
            seen.clear();
            if (section == "search") {
                if (hadSearch) return lineError(fileName, lineNumber, "a second [search] section");
                hadSearch = true;
            } else if (section == "rule") {
                Rule rule;
                rule.sourceLine = lineNumber;
                s.rules.push_back(std::move(rule));
            } else if (section != "folders") {
                return lineError(fileName, lineNumber,
                                 "unknown section [" + section + "] (the sections are search, rule and folders)");
            }
            continue;
        }
        // The first '=' divides the line, so "find=a=b" has the key "find" and the value "a=b".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return lineError(fileName, lineNumber, "neither a [section] nor a key=value line");
        if (section.empty()) return lineError(fileName, lineNumber, "a key before any [section]");
        const std::string key(line.substr(0, eq));
        if (!knownKey(section, key))
            return lineError(fileName, lineNumber, "unknown key \"" + key + "\" in [" + section + "]");
        if (key != "include" && key != "exclude") {
            if (std::find(seen.begin(), seen.end(), key) != seen.end())
                return lineError(fileName, lineNumber, "\"" + key + "\" is given twice in one section");
            seen.push_back(key);
        }
        std::string value = unescapeFieldText(line.substr(eq + 1));
        // Worked out before value is moved from below. It stays empty for other words, which is an
        // error only for the keys that go through boolean().
        std::optional<bool> flag;
        if (value == "true") flag = true;
        if (value == "false") flag = false;
        const auto boolean = [&](bool& into) -> Result<void> {
            if (!flag) return lineError(fileName, lineNumber, "\"" + key + "\" is true or false, not \"" + value + "\"");
            into = *flag;
            return {};
        };
        Result<void> ok;
        if (section == "folders") {
            if (key == "include") preset.include.push_back(std::move(value));
            else if (key == "exclude") preset.exclude.push_back(std::move(value));
            else ok = boolean(key == "hidden" ? preset.hidden : key == "binary" ? preset.binary : preset.gitIgnored);
        } else if (section == "search" && key == "limit") {
            s.passLimitText = value == "all" ? std::to_string(kUnlimited) : std::move(value);
        } else if (section == "search" && key == "encoding") {
            s.encoding = std::move(value);
        } else if (key == "automatic-encoding") {
            ok = boolean(s.utf8WhereValid);
        } else if (key == "any-line-end") {
            ok = boolean(s.anyLineEnd);
        } else if (key == "regex-engine") {
            if (value != "re2" && value != "pcre2")
                return lineError(fileName, lineNumber, "\"regex-engine\" is re2 or pcre2, not \"" + value + "\"");
            s.regexEngine = value == "pcre2" ? RegexEngine::Pcre2 : RegexEngine::Re2;
        } else {
            // Null in [search], where the shared keys fill the settings themselves. "enabled" uses
            // the pointer without a test, as knownKey admits that key in [rule] alone. The last
            // branch takes what is left, which is "regex"; a further key without its own branch
            // would end up there.
            Rule* rule = section == "rule" ? &s.rules.back() : nullptr;
            if (key == "find") (rule ? rule->findText : s.findText) = std::move(value);
            else if (key == "replace") (rule ? rule->replacement : s.replacement) = std::move(value);
            else if (key == "enabled") ok = boolean(rule->enabled);
            else if (key == "match-case") ok = boolean(rule ? rule->matchCase : s.matchCase);
            else if (key == "whole-words") ok = boolean(rule ? rule->wholeWords : s.wholeWords);
            else if (key == "preserve-case") ok = boolean(rule ? rule->preserveCase : s.preserveCase);
            else ok = boolean(rule ? rule->regex : s.regex);
        }
        if (!ok) return ok.error();
    }
    if (auto done = ruleDone(); !done) return done.error();
    if (!hadSearch) return Error{std::string(fileName) + ": not a preset: it has no [search] section"};
    return preset;
}

Result<std::vector<std::string>> listPresets(const std::string& dir) {
    std::vector<std::string> names;
    if (dir.empty()) return Error{"There is no place for presets: neither XDG_CONFIG_HOME nor HOME names a folder."};
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        // A folder not made yet means that no preset was saved, so the list is empty rather than
        // an error.
        if (errno == ENOENT) return names;
        return fileio::failure("The presets in " + dir + " cannot be listed", errno);
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string_view file = e->d_name;
        // "mail.preset" has 11 bytes and gives "mail"; a file called just ".preset" would give an
        // empty name and is skipped.
        if (file.size() <= kSuffix.size() || !file.ends_with(kSuffix)) continue;
        const std::string_view name = file.substr(0, file.size() - kSuffix.size());
        // Leaves out files whose names loadPreset would refuse, so a listed name can be passed on
        // to it.
        if (checkPresetName(name)) names.emplace_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

Result<Preset> loadPreset(const std::string& dir, std::string_view name) {
    if (auto ok = checkPresetName(name); !ok) return ok.error();
    const std::string path = presetPath(dir, name);
    // A link is followed: presets may be kept elsewhere and linked in.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Error{"There is no preset named " + quoted(name) + "."};
        return fileio::failure("The preset " + quoted(name) + " cannot be read (" + path + ")", errno);
    }
    std::string text;
    char chunk[16384];
    for (;;) {
        // A negative count carries the errno value with its sign turned. A chunk that is not full
        // is taken as the end of the file.
        const std::int64_t n = posix::readInto(fd, chunk, sizeof chunk);
        if (n < 0) {
            ::close(fd);
            return fileio::failure("The preset " + quoted(name) + " cannot be read (" + path + ")", int(-n));
        }
        text.append(chunk, static_cast<std::size_t>(n));
        if (n < static_cast<std::int64_t>(sizeof chunk)) break;
        // Checked while reading, so that a huge file is given up early instead of being held in
        // memory whole.
        if (text.size() > kMaxFile) {
            ::close(fd);
            return Error{"The preset " + quoted(name) + " is damaged: " + path + " is larger than " +
                         std::to_string(kMaxFile >> 20) + " MiB, far more than a preset holds."};
        }
    }
    ::close(fd);
    auto preset = parsePreset(text, path);
    if (!preset) return Error{"The preset " + quoted(name) + " is damaged: " + preset.error().message};
    return preset;
}

// The new text goes to a temporary file first, and only the rename touches the preset's own name.
// A failure before that leaves the earlier preset as it was.
Result<void> savePreset(const std::string& dir, std::string_view name, const Preset& preset) {
    if (auto ok = checkPresetName(name); !ok) return ok.error();
    if (dir.empty()) return Error{"There is no place for presets: neither XDG_CONFIG_HOME nor HOME names a folder."};
    const std::string what = "The preset " + quoted(name) + " could not be saved in " + dir;
    if (const int err = makeFolders(dir); err != 0) return fileio::failure(what, err);
    // In the same folder, because rename cannot cross file systems. The name is cut to 40 bytes,
    // which leaves room for the dot and the random ending, and without the suffix listPresets
    // passes the file over. mkostemp writes the chosen letters into temp itself.
    std::string temp = dir + "/." + std::string(name).substr(0, 40) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fileio::failure(what, errno);
    const std::string text = formatPreset(preset);
    // From here on err keeps the first failure: each later step runs only while it is 0, apart
    // from close.
    int err = posix::writeAll(fd, text);
    if (err == 0 && ::fchmod(fd, 0600) != 0) err = errno;
    // The content must be on disk before the rename, or a crash could leave the preset's name on
    // an empty or partial file.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // close stands first in the condition so that the descriptor is released after an earlier
    // failure too. Its own error counts, as some file systems report a failed write only here.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), presetPath(dir, name).c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return fileio::failure(what, err);
    }
    syncFolder(dir);
    return {};
}

Result<void> renamePreset(const std::string& dir, std::string_view from, std::string_view to) {
    if (auto ok = checkPresetName(from); !ok) return ok.error();
    if (auto ok = checkPresetName(to); !ok) return ok.error();
    const std::string source = presetPath(dir, from);
    const std::string target = presetPath(dir, to);
    if (!exists(source)) return Error{"There is no preset named " + quoted(from) + "."};
    // Comes after the test for the source, so renaming a missing preset to its own name is still
    // an error, and before the test for the target, which would find the preset itself.
    if (from == to) return {};
    if (exists(target)) return Error{"There is a preset named " + quoted(to) + " already."};
    // Never over a preset made meanwhile under the new name.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return Error{"There is a preset named " + quoted(to) + " already."};
        // These two mean that the file system or the kernel doesn't know the flag; other errors
        // are final.
        if (errno != EINVAL && errno != ENOSYS)
            return fileio::failure("The preset " + quoted(from) + " could not be renamed", errno);
        // A file system without that rename: a link, then the old name removed.
        if (::link(source.c_str(), target.c_str()) != 0) {
            if (errno == EEXIST) return Error{"There is a preset named " + quoted(to) + " already."};
            return fileio::failure("The preset " + quoted(from) + " could not be renamed", errno);
        }
        if (::unlink(source.c_str()) != 0) {
            // Saved first, because the unlink that takes back the new name may change errno. With
            // the new name gone, the preset is left under its old one.
            const int err = errno;
            ::unlink(target.c_str());
            return fileio::failure("The preset " + quoted(from) + " could not be renamed", err);
        }
    }
    syncFolder(dir);
    return {};
}

Result<void> deletePreset(const std::string& dir, std::string_view name) {
    if (auto ok = checkPresetName(name); !ok) return ok.error();
    // Removes the entry in the folder; for a linked preset that is the link, not the file it
    // points to.
    if (::unlink(presetPath(dir, name).c_str()) != 0) {
        if (errno == ENOENT) return Error{"There is no preset named " + quoted(name) + "."};
        return fileio::failure("The preset " + quoted(name) + " could not be deleted", errno);
    }
    syncFolder(dir);
    return {};
}

}  // namespace tressel
