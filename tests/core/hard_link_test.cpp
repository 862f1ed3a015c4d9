// SPDX-License-Identifier: Apache-2.0
// Lists that name one file several times: by the same path, through a
// symbolic link, or by other hard links, which the rewrite of one name
// separates from it.
#include "tressel/batch.h"
#include "tressel/journal.h"
#include "tressel/preview.h"

#include "forced_workers.h"
#include "scratch_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tressel::testing;
using tressel::EditBuffer;
using tressel::EntryOutcome;

// A second edit of one file would show as "alpha22".
const tressel::ReplaceSettings kSettings{"alpha", "alpha2", true, "99"};

class HardLinkTest : public ScratchDirTest {};

struct Expected {
    const char* name;  // in the case's folder: a, hl, hl2 (hard links of a), sl (a symbolic link to a)
    EntryOutcome outcome;
    std::optional<std::size_t> sameFileAs;
};

struct Case {
    const char* title;
    std::vector<Expected> entries;
};

TEST_F(HardLinkTest, EveryNameEndsWithTheNewTextAndIsUndone) {
    using enum EntryOutcome;
    const Case cases[] = {
        {"hard link after its file", {{"d/a", Rewritten, {}}, {"hl", Rewritten, {}}}},
        {"hard link before its file", {{"hl", Rewritten, {}}, {"d/a", Rewritten, {}}}},
        {"three names", {{"hl", Rewritten, {}}, {"d/a", Rewritten, {}}, {"hl2", Rewritten, {}}}},
        // The symbolic link follows to the file at d/a, new or old.
        {"symbolic link to the rewritten name", {{"d/a", Rewritten, {}}, {"sl", SameFile, 0}, {"hl", Rewritten, {}}}},
        {"symbolic link to the name left", {{"hl", Rewritten, {}}, {"sl", Rewritten, {}}, {"d/a", SameFile, 1}}},
        {"same path twice", {{"d/a", Rewritten, {}}, {"d/a", SameFile, 0}, {"hl", Rewritten, {}}, {"hl", SameFile, 2}}},
    };
    int made = 0;
    for (const Case& c : cases) {
        for (const bool journaled : {false, true}) {
            for (const std::size_t workers : {0, 4}) {
                SCOPED_TRACE(std::string(c.title) + (journaled ? ", journaled after a preview" : ", plain") + ", " +
                             std::to_string(workers) + " workers");
                const std::string root = "case" + std::to_string(made++) + "/";
                const std::string a = write(root + "d/a", "alpha\n");
                ASSERT_EQ(::link(a.c_str(), path(root + "hl").c_str()), 0);
                ASSERT_EQ(::link(a.c_str(), path(root + "hl2").c_str()), 0);
                ASSERT_EQ(::symlink("d/a", path(root + "sl").c_str()), 0);
                std::vector<std::string> targets;
                for (const Expected& e : c.entries) targets.push_back(path(root + e.name));

                const ForcedWorkers forced(workers);
                EditBuffer buffer;
                tressel::PreviewOptions previewOptions;
                const auto preview = tressel::runPreview(targets, kSettings, buffer, previewOptions);
                ASSERT_TRUE(preview);
                std::vector<tressel::FileIdentity> identities;
                for (const tressel::FilePreview& f : preview->files) identities.push_back(f.identity.value_or(tressel::FileIdentity{}));

                tressel::Journal journal(path(root + "store"));
                tressel::BatchOptions options;
                if (journaled) {
                    options.journal = &journal;
                    options.previewed = &identities;
                }
                const auto run = tressel::runBatch(targets, kSettings, buffer, {}, options);
                ASSERT_TRUE(run);
                ASSERT_EQ(run->files.size(), c.entries.size());
                ASSERT_EQ(preview->files.size(), c.entries.size());
                std::size_t rewritten = 0;
                for (std::size_t i = 0; i < c.entries.size(); ++i) {
                    SCOPED_TRACE(i);
                    const tressel::FileReport& r = run->files[i];
                    EXPECT_EQ(r.outcome(), c.entries[i].outcome) << r.describe();
                    EXPECT_EQ(r.sameFileAs, c.entries[i].sameFileAs);
                    EXPECT_EQ(preview->files[i].outcome(), r.outcome());
                    EXPECT_EQ(preview->files[i].sameFileAs, r.sameFileAs);
                    EXPECT_EQ(preview->files[i].replacements, r.replacements);
                    EXPECT_EQ(r.undoable, journaled && r.written);
                    rewritten += r.written ? 1 : 0;
                }
                EXPECT_EQ(preview->totals.filesToWrite, run->rewrittenCount());
                EXPECT_EQ(preview->totals.replacements, run->replacementCount());
                EXPECT_EQ(preview->totals.failed, run->failedCount());
                // Every name listed holds the new text; hl2 was listed only in "three names".
                for (const Expected& e : c.entries) EXPECT_EQ(readFile(path(root + e.name)), "alpha2\n") << e.name;
                const bool hl2Listed = c.entries.size() == 3 && std::string(c.entries[2].name) == "hl2";
                EXPECT_EQ(readFile(path(root + "hl2")), hl2Listed ? "alpha2\n" : "alpha\n");

                if (!journaled) continue;
                const auto undone = journal.undo(run->journalRun);
                ASSERT_TRUE(undone) << undone.error().message;
                EXPECT_EQ(undone->fileCount(), rewritten);
                EXPECT_EQ(undone->restoredCount(), rewritten);
                for (const Expected& e : c.entries) EXPECT_EQ(readFile(path(root + e.name)), "alpha\n") << e.name;
                EXPECT_EQ(readFile(path(root + "hl2")), "alpha\n");
            }
        }
    }
}

// The first name's old content fills the journal: the second name is
// rewritten all the same, not undoable, though the first name's journal link
// and rename changed its status after the threads working ahead read it.
TEST_F(HardLinkTest, SecondNameThatTheJournalCannotHoldIsRewritten) {
    const std::string a = write("a", "alpha\n");
    ASSERT_EQ(::link(a.c_str(), path("hl").c_str()), 0);
    tressel::Journal journal(path("store"), {.maxRuns = 20, .maxKeptBytes = 6});
    tressel::BatchOptions options;
    options.journal = &journal;
    const ForcedWorkers forced(4);
    EditBuffer buffer;
    const auto run = tressel::runBatch({a, path("hl")}, kSettings, buffer, {}, options);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->files.at(0).undoable) << run->files.at(0).notUndoableReason;
    EXPECT_EQ(run->files.at(1).outcome(), EntryOutcome::Rewritten) << run->files.at(1).describe();
    EXPECT_FALSE(run->files.at(1).undoable);
    EXPECT_NE(run->files.at(1).notUndoableReason.find("does not fit"), std::string::npos);
    EXPECT_EQ(readFile(a), "alpha2\n");
    EXPECT_EQ(readFile(path("hl")), "alpha2\n");
}

// A hard link that is the same file when its first name's rewrite fails:
// it shares that outcome and is not rewritten either.
TEST_F(HardLinkTest, NameOfAFileNotRewrittenRepeatsIt) {
    const std::string a = write("a", "no match here\n");
    ASSERT_EQ(::link(a.c_str(), path("hl").c_str()), 0);
    EditBuffer buffer;
    const auto run = tressel::runBatch({a, path("hl")}, kSettings, buffer);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->files.at(0).outcome(), EntryOutcome::NoMatch);
    EXPECT_EQ(run->files.at(1).sameFileAs, std::optional<std::size_t>(0));
    struct stat sa {}, sh {};
    ASSERT_EQ(::stat(a.c_str(), &sa), 0);
    ASSERT_EQ(::stat(path("hl").c_str(), &sh), 0);
    EXPECT_EQ(sa.st_ino, sh.st_ino);
}

}  // namespace
