// SPDX-License-Identifier: Apache-2.0
#include "tressel/presets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "scratch_dir.h"

namespace {

using tressel::Preset;
using tressel::Rule;

// Every field away from its default, with the bytes a value must survive.
Preset everyField() {
    Preset p;
    tressel::ReplaceSettings& s = p.settings;
    // Spaces at both ends, a tab, a line break, an equals sign and a last backslash would each be
    // lost or misread in a key=value line if written as they are.
    s.findText = " lead\tand\nnew=line\\ ";
    // The backslash followed by t must not come back as a tab, and the lone \xE9 is not valid
    // UTF-8, so values have to be kept as bytes.
    s.replacement = "#not a comment\r\\t\xE9";
    s.matchCase = false;
    s.wholeWords = true;
    s.preserveCase = true;
    s.regex = true;
    // Not a usable number, and with spaces around it: the preset keeps the limit as typed and
    // leaves judging it to others.
    s.passLimitText = " 2.5 ";
    s.encoding = "windows-1252";
    s.utf8WhereValid = true;
    s.anyLineEnd = true;
    s.regexEngine = tressel::RegexEngine::Pcre2;
    Rule a;
    a.findText = "cat";
    a.replacement = "dog";
    Rule b;
    // The find text starts like a section line and holds an equals sign. Rule a keeps the default
    // flags while b turns each one over, so a flag carried from one rule to the other would show.
    b.findText = "[x]=\\d+";
    b.replacement = "";
    b.matchCase = false;
    b.wholeWords = b.preserveCase = b.regex = true;
    b.enabled = false;
    s.rules = {a, b};
    p.include = {"*.txt", "src/**/*.c", "with space"};
    // A semicolon starts a comment when it opens a line, so this pattern checks that one inside a
    // value is kept.
    p.exclude = {"build/", ";semicolon"};
    p.hidden = p.binary = p.gitIgnored = true;
    return p;
}

TEST(PresetsTest, TextRoundTripsEveryField) {
    // The default preset goes through as well: values left out when writing would have to return
    // as the defaults.
    for (const Preset& p : {Preset{}, everyField()}) {
        const std::string text = tressel::formatPreset(p);
        auto back = tressel::parsePreset(text, "x.preset");
        ASSERT_TRUE(back) << back.error().message << "\n" << text;
        EXPECT_TRUE(*back == p) << text;
    }
}

// The limit of every match (the command line's "all") is kept as the word,
// read back as the number; any other text is kept as it was typed.
TEST(PresetsTest, EveryMatchIsStoredAsAll) {
    const std::string every = std::to_string(tressel::kUnlimited);
    // The number of twenty nines is above the largest 64-bit value, about 1.8e19, and "ten" is no
    // number at all. Both must pass through as text, without being parsed or clamped.
    for (const auto& [typed, stored] : {std::pair<std::string, std::string>{every, "all"}, {"99", "99"},
                                        {"99999999999999999999", "99999999999999999999"}, {"ten", "ten"}}) {
        Preset p;
        p.settings.passLimitText = typed;
        const std::string text = tressel::formatPreset(p);
        // The line breaks on both sides make the search match the whole line; without the last
        // one, "limit=99" would also be found at the start of the longer number.
        EXPECT_NE(text.find("\nlimit=" + stored + "\n"), std::string::npos) << text;
        auto back = tressel::parsePreset(text, "x.preset");
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(back->settings.passLimitText, typed);
    }
    auto byHand = tressel::parsePreset("[search]\nlimit=all\n", "h.preset");
    ASSERT_TRUE(byHand) << byHand.error().message;
    EXPECT_EQ(byHand->settings.passLimitText, every);
}

TEST(PresetsTest, ReadsWhatAPersonWrites) {
    // Shows how much freedom a hand-written file has: a comment, CRLF line ends, blank lines, and
    // sections and keys in another order.
    auto p = tressel::parsePreset("; by hand\r\n[folders]\r\ninclude=*.md\r\n\r\n[search]\r\nregex=true\r\nfind=a\\qb\r\n",
                                  "h.preset");
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->settings.findText, "a\\qb");  // an unknown escape stays
    EXPECT_TRUE(p->settings.regex);
    EXPECT_TRUE(p->settings.matchCase);  // not given: the default
    EXPECT_EQ(p->settings.passLimitText, "99");
    EXPECT_EQ(p->include, std::vector<std::string>{"*.md"});
}

TEST(PresetsTest, RefusesDamagedFiles) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // Each reason is the start of the message and, where a place is known, has the number of the
    // line at fault. A rule without a find text is noticed only once the rule ends, but is
    // reported at its [rule] line: 3, not 5, in the case with [folders] after it.
    const Case cases[] = {
        {"", "d.preset: not a preset: it has no [search] section"},
        {"[folders]\nhidden=false\n", "d.preset: not a preset"},
        {"[search]\nfind\n", "d.preset:2: neither a [section] nor a key=value line"},
        {"find=a\n[search]\n", "d.preset:1: a key before any [section]"},
        {"[search\n", "d.preset:1: a section name without its ']'"},
        {"[search]\n[replace]\n", "d.preset:2: unknown section [replace]"},
        {"[search]\ncolour=red\n", "d.preset:2: unknown key \"colour\" in [search]"},
        {"[search]\n[rule]\nfind=a\nlimit=3\n", "d.preset:4: unknown key \"limit\" in [rule]"},
        {"[search]\nregex=yes\n", "d.preset:2: \"regex\" is true or false, not \"yes\""},
        {"[search]\nfind=a\nfind=b\n", "d.preset:3: \"find\" is given twice"},
        {"[search]\n[search]\n", "d.preset:2: a second [search] section"},
        {"[search]\n\n[rule]\nreplace=x\n[folders]\n", "d.preset:3: a rule without a find text"},
        {"[search]\n[rule]\nfind=\n", "d.preset:2: a rule without a find text"},
    };
    for (const Case& c : cases) {
        auto p = tressel::parsePreset(c.text, "d.preset");
        ASSERT_FALSE(p) << c.text;
        // rfind from position 0 can match only at the very start, so this tests that the message
        // begins with the reason.
        EXPECT_EQ(p.error().message.rfind(c.reason, 0), 0u) << c.text << " gave: " << p.error().message;
    }
}

TEST(PresetsTest, RefusesBadNames) {
    // The length 5 keeps the zero byte in the name; without it the string would end there and be
    // the good name "nul". The 201 letters are one more than the longest accepted name below.
    for (const std::string& bad : {std::string(), std::string(".hidden"), std::string(".."), std::string("a/b"),
                                  std::string("/"), std::string("line\nbreak"), std::string("tab\t"),
                                  std::string("nul\0x", 5), std::string(201, 'n')}) {
        auto ok = tressel::checkPresetName(bad);
        EXPECT_FALSE(ok) << bad;
        if (!ok) {
            EXPECT_FALSE(ok.error().message.empty());
        }
    }
    // A dot is refused only at the start, so "x.." passes where ".." does not. Spaces and UTF-8
    // letters are allowed, and 200 bytes is still short enough.
    for (const std::string& good : {std::string("renames"), std::string("a.b"), std::string("x.."),
                                   std::string("spaces are fine"), std::string("caf\xC3\xA9"), std::string(200, 'n')})
        EXPECT_TRUE(tressel::checkPresetName(good)) << good;
    EXPECT_EQ(tressel::checkPresetName("a/b").error().message, "The preset name \"a/b\" holds a '/': choose another.");
}

class PresetsDirTest : public tressel::testing::ScratchDirTest {
protected:
    // Only names the folder and does not create it, so tests can also see what happens while it is
    // missing.
    std::string presets() const { return path("config/tressel/presets"); }
};

TEST_F(PresetsDirTest, SavesLoadsListsRenamesAndDeletes) {
    const Preset p = everyField();
    ASSERT_TRUE(tressel::listPresets(presets()));  // a folder not there yet lists nothing
    EXPECT_TRUE(tressel::listPresets(presets())->empty());
    // The first save also creates the missing folders. "b renames" is saved before "a", so the
    // listing below shows that names come sorted, not in the order of saving.
    ASSERT_TRUE(tressel::savePreset(presets(), "b renames", p));
    ASSERT_TRUE(tressel::savePreset(presets(), "a", Preset{}));
    // Two files the listing must pass over: one without the .preset ending, and one hidden, like a
    // temporary file left by a save.
    write("config/tressel/presets/notes.txt", "not a preset");
    write("config/tressel/presets/.left.XXXXXX", "a temporary file");
    EXPECT_EQ(*tressel::listPresets(presets()), (std::vector<std::string>{"a", "b renames"}));

    auto loaded = tressel::loadPreset(presets(), "b renames");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_TRUE(*loaded == p);
    EXPECT_EQ(tressel::testing::readFile(presets() + "/b renames.preset"), tressel::formatPreset(p));
    // The mask keeps the permission bits and drops the file type. 0600 lets only the owner read or
    // write the preset.
    EXPECT_EQ(tressel::testing::lstatOf(presets() + "/b renames.preset").st_mode & 07777, 0600u);

    // Saving again replaces the preset whole, leaving no temporary file.
    ASSERT_TRUE(tressel::savePreset(presets(), "b renames", Preset{}));
    EXPECT_TRUE(*tressel::loadPreset(presets(), "b renames") == Preset{});
    // Two presets and the two stray files make 4; a fifth entry would be a temporary file left by
    // the second save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(presets()), std::filesystem::directory_iterator()), 4);

    // Renaming onto a name in use is refused, not treated as a replacement. Both presets stay, as
    // the successful rename of "a" right after shows.
    auto taken = tressel::renamePreset(presets(), "a", "b renames");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, "There is a preset named \"b renames\" already.");
    ASSERT_TRUE(tressel::renamePreset(presets(), "a", "c"));
    EXPECT_EQ(*tressel::listPresets(presets()), (std::vector<std::string>{"b renames", "c"}));
    EXPECT_EQ(tressel::renamePreset(presets(), "a", "d").error().message, "There is no preset named \"a\".");

    ASSERT_TRUE(tressel::deletePreset(presets(), "c"));
    EXPECT_EQ(tressel::deletePreset(presets(), "c").error().message, "There is no preset named \"c\".");
    EXPECT_EQ(tressel::loadPreset(presets(), "c").error().message, "There is no preset named \"c\".");
    // The name is refused for its slash. The path checked next is where the file would have
    // landed, one folder above the presets.
    EXPECT_FALSE(tressel::savePreset(presets(), "../escape", p));
    EXPECT_FALSE(std::filesystem::exists(path("config/tressel/escape.preset")));
}

TEST_F(PresetsDirTest, NamesADamagedPresetAndWhy) {
    write("config/tressel/presets/old.preset", "[search]\nmatch-case=maybe\n");
    auto p = tressel::loadPreset(presets(), "old");
    ASSERT_FALSE(p);
    // Loading puts the preset's name in front of the parser's own message, and that message
    // carries the full path and the line, so the user can find the file and mend it.
    EXPECT_EQ(p.error().message, "The preset \"old\" is damaged: " + presets() +
                                     "/old.preset:2: \"match-case\" is true or false, not \"maybe\"");
}

TEST_F(PresetsDirTest, ReadsAPresetLinkedFromElsewhere) {
    const std::string kept = write("dotfiles/spelling.preset", tressel::formatPreset(everyField()));
    // create_symlink does not make parent folders, and no preset has been saved here yet to create
    // them.
    std::filesystem::create_directories(presets());
    std::filesystem::create_symlink(kept, presets() + "/spelling.preset");
    EXPECT_EQ(*tressel::listPresets(presets()), std::vector<std::string>{"spelling"});
    auto p = tressel::loadPreset(presets(), "spelling");
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_TRUE(*p == everyField());
}

TEST_F(PresetsDirTest, AFailedSaveKeepsTheOldPreset) {
    // mountTmpfs gives an empty string on success and otherwise the reason, so the test is skipped
    // where mounting is not possible.
    if (const std::string why = mountTmpfs("config/tressel/presets", "size=64k"); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(tressel::savePreset(presets(), "kept", Preset{}));
    // The preset is saved first and the file system made read-only afterwards, so there is an old
    // version that the failed save could damage.
    ASSERT_EQ(remountReadOnly("config/tressel/presets"), "");
    auto saved = tressel::savePreset(presets(), "kept", everyField());
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("could not be saved in " + presets()), std::string::npos)
        << saved.error().message;
    EXPECT_NE(saved.error().message.find("Read-only file system"), std::string::npos) << saved.error().message;
    // The old preset must still load whole: a save that emptied the file before writing would fail
    // here.
    EXPECT_TRUE(*tressel::loadPreset(presets(), "kept") == Preset{});
}

TEST_F(PresetsDirTest, AFullDiskLeavesNoPart) {
    if (const std::string why = mountTmpfs("config/tressel/presets", "size=8k"); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(tressel::savePreset(presets(), "kept", Preset{}));
    Preset big;
    // 64 KiB of find text cannot fit on a file system of 8 KiB, so the save runs out of room while
    // writing.
    big.settings.findText.assign(64 * 1024, 'x');
    EXPECT_FALSE(tressel::savePreset(presets(), "kept", big));
    EXPECT_TRUE(*tressel::loadPreset(presets(), "kept") == Preset{});
    // Only the old preset remains; a second entry would be the partly written file, still taking
    // up space on the full disk.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(presets()), std::filesystem::directory_iterator()), 1);
}

// Sets an environment variable for one scope.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied, because the pointer from getenv may no longer be valid once
        // setenv changes the environment. A null `value` unsets the variable, which is not the
        // same as setting it to "".
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Restores the old value, or unsets the variable if it was not set before. Nested objects are
    // destroyed in reverse order, so each one puts back what it found.
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, and the destructor uses it again, so the name must outlive the
    // object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(PresetsTest, LivesUnderTheXdgConfigFolder) {
    EnvVar home("HOME", "/home/someone");
    {
        // The inner scope ends this setting before the loop sets the same variable to its own
        // values.
        EnvVar config("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(tressel::presetsDir(), "/cfg/tressel/presets");
    }
    // An unset, empty or relative value is passed over in favour of .config under HOME. The cast
    // gives the list one element type, since a bare nullptr would not match the strings.
    for (const char* notUsed : {static_cast<const char*>(nullptr), "", "relative/cfg"}) {
        EnvVar config("XDG_CONFIG_HOME", notUsed);
        EXPECT_EQ(tressel::presetsDir(), "/home/someone/.config/tressel/presets") << (notUsed ? notUsed : "unset");
    }
}

}  // namespace
