// SPDX-License-Identifier: Apache-2.0
#pragma once

// Saved searches ("presets") that the window and the command line share:
// one text file per preset in presetsDir(), named NAME.preset.
//
// The file is INI-like text, read and written only here:
//
//     # Tressel search preset
//     [search]
//     find=old\tname
//     replace=new
//     match-case=true          (also whole-words, preserve-case, regex)
//     limit=99                 ("all" for every match: kUnlimited's number)
//     encoding=UTF-8
//     [rule]                   (one section per rule of a rule list, in order)
//     enabled=true
//     find=cat
//     replace=dog
//     match-case=true ...
//     [folders]
//     include=*.txt            (one key per pattern, in order; also exclude)
//     hidden=false             (also binary, git-ignored)
//
// A value is everything after the first '=' up to the line's end; in it
// \t \n \r and \\ stand for a tab, LF, CR and one backslash (any other
// backslash is kept). Booleans are true or false. Blank lines and lines
// starting with '#' or ';' are skipped; a CR before an LF is dropped. Keys
// may come in any order within their section; a key not given keeps its
// default (that of Preset below).

#include <string>
#include <string_view>
#include <vector>

#include "tressel/replace.h"
#include "tressel/result.h"

namespace tressel {

// What a preset holds: the search (the single pair or, in settings.rules,
// the rule list; the modes, limit and encoding) and the folder filters.
struct Preset {
    ReplaceSettings settings{};
    std::vector<std::string> include{};  // glob patterns, one each
    std::vector<std::string> exclude{};
    bool hidden = false;
    bool binary = false;
    bool gitIgnored = false;

    friend bool operator==(const Preset& a, const Preset& b);
};

// The folder presets live in: $XDG_CONFIG_HOME/tressel/presets when that
// variable is an absolute path, else $HOME/.config/tressel/presets (the
// account's home when HOME is not absolute); empty when there is no home.
std::string presetsDir();

// Refuses a name that cannot be a preset's file name, with a sentence
// naming it: empty, longer than 200 bytes, holding a '/', a NUL or another
// control character, or starting with '.'.
Result<void> checkPresetName(std::string_view name);

// The text of a preset file, and back. parsePreset refuses, with
// "FILE:LINE: reason" (FILE is `fileName`): a line that is neither a
// section, a key=value line, blank nor a comment; an unknown section or
// key; a boolean that is not true or false; a key given twice (include
// and exclude aside); a rule without a find text; and a file with no
// [search] section. The rules' sourceLine is the line of their section.
std::string formatPreset(const Preset& preset);
Result<Preset> parsePreset(std::string_view text, std::string_view fileName);

// Presets in `dir`; each fails with a sentence naming the preset (and the
// system's reason where a call failed) and changes nothing then.
//  - listPresets: the names, sorted bytewise; none when `dir` is missing.
//  - loadPreset: refuses a bad name, a preset that is not there
//    ("There is no preset named ..."), a damaged file (parsePreset's reason).
//  - savePreset: creates `dir` as needed and writes the preset whole to a
//    temporary file beside it, flushed, then renamed over any preset of the
//    name: the old one or the new one is there, never a part.
//  - renamePreset: refuses when `to` exists already or `from` does not.
//  - deletePreset: refuses a preset that is not there.
Result<std::vector<std::string>> listPresets(const std::string& dir);
Result<Preset> loadPreset(const std::string& dir, std::string_view name);
Result<void> savePreset(const std::string& dir, std::string_view name, const Preset& preset);
Result<void> renamePreset(const std::string& dir, std::string_view from, std::string_view to);
Result<void> deletePreset(const std::string& dir, std::string_view name);

// The path of the file that holds the preset `name` in `dir`.
std::string presetPath(const std::string& dir, std::string_view name);

}  // namespace tressel
