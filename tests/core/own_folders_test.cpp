// SPDX-License-Identifier: Apache-2.0
// Files in Tressel's own folders (the undo journal's store, the settings)
// are refused by the run and the preview, whatever path names them.
#include "tressel/batch.h"
#include "tressel/journal.h"
#include "tressel/preview.h"

#include "forced_workers.h"
#include "scratch_dir.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tressel::testing;
using tressel::EditBuffer;

const tressel::ReplaceSettings kCatToDog{"cat", "dog", true, "99"};

class OwnFoldersTest : public ScratchDirTest {};

// A first run fills a real journal, then the same four targets go through the preview and the run
// in four passes: with and without a journal, each at worker counts 0 and 3. The undo at the end
// shows that the kept content is still usable.
TEST_F(OwnFoldersTest, FilesInTheJournalAndTheSettingsAreRefusedAndLeftAsTheyAre) {
    const std::string store = path("state/tressel");
    const std::string f = write("f.txt", "cat");
    tressel::Journal journal(store);
    EditBuffer buffer;
    tressel::BatchOptions first;
    first.journal = &journal;
    const auto earlier = tressel::runBatch({f}, kCatToDog, buffer, {}, first);
    ASSERT_TRUE(earlier);
    // The rest of the test aims at the copy kept for this file, so it must stop here if the run
    // could not keep one.
    ASSERT_TRUE(earlier->files.at(0).undoable) << earlier->files.at(0).notUndoableReason;
    std::vector<std::string> kept;
    // The list is fixed before the later runs, so files they may add to the store are not
    // compared, only the ones present now.
    for (const auto& e : fs::recursive_directory_iterator(store))
        if (e.is_regular_file()) kept.push_back(e.path().string());
    // With an empty list, the comparison at the end of each pass would succeed without checking
    // anything.
    ASSERT_FALSE(kept.empty());
    std::vector<std::string> keptBefore;
    for (const std::string& k : kept) keptBefore.push_back(readFile(k));

    const std::string settings = write("config/tressel/tressel.conf", "find=cat\n");
    // The link stands for the store's parent, so the second target reaches the same kept file by a
    // path that does not begin with the store's own. Comparing path text alone would miss it.
    ASSERT_EQ(::symlink(path("state").c_str(), path("state-link").c_str()), 0);
    const std::string keptOld = store + "/runs/" + earlier->journalRun + "/kept/0";
    // Proves that the path put together by hand names the kept original: f.txt itself was edited
    // by the first run, while this copy still reads "cat".
    ASSERT_EQ(readFile(keptOld), "cat");
    const std::string plain = write("plain.txt", "cat");
    const std::vector<std::string> targets{keptOld, path("state-link/tressel/runs/" + earlier->journalRun + "/kept/0"),
                                           settings, plain};
    const std::string inJournal = "the file is in Tressel's undo journal, which is never edited";
    const std::string inSettings = "the file is in Tressel's settings folder, which is never edited";
    // Matched to the targets by index; the empty last entry means plain.txt must be processed
    // without an error.
    const std::vector<std::string> errors{inJournal, inJournal, inSettings, ""};

    for (const bool journaled : {true, false}) {
        for (const std::size_t workers : {0, 3}) {
            SCOPED_TRACE(std::string(journaled ? "journaled" : "no journal") + ", " + std::to_string(workers) +
                         " workers");
            // Each pass turns this file into "dog", so it is reset first. Otherwise the check for
            // "dog" would hold from the second pass on even if the run did nothing.
            write("plain.txt", "cat");
            const ForcedWorkers forced(workers);
            // As the front ends fill them: the journal's store is always one.
            const std::vector<tressel::OwnFolder> own{{path("config/tressel"), tressel::kSettingsFolder},
                                                      {store, tressel::kJournalFolder}};
            tressel::PreviewOptions previewOptions;
            previewOptions.ownFolders = own;
            // Previewed before the run, while plain.txt still holds "cat".
            const auto preview = tressel::runPreview(targets, kCatToDog, buffer, previewOptions);
            ASSERT_TRUE(preview);
            tressel::BatchOptions options;
            // With a journal set, only the settings folder is listed, so the refusal of the first
            // two targets has to come from the journal option itself. Without one, both folders
            // are listed.
            options.ownFolders = {own[0]};
            if (journaled)
                options.journal = &journal;
            else
                options.ownFolders = own;
            const auto run = tressel::runBatch(targets, kCatToDog, buffer, {}, options);
            ASSERT_TRUE(run);
            for (std::size_t i = 0; i < targets.size(); ++i) {
                SCOPED_TRACE(targets[i]);
                EXPECT_EQ(run->files.at(i).error, errors[i]);
                EXPECT_EQ(preview->files.at(i).error, errors[i]);
            }
            EXPECT_EQ(readFile(plain), "dog");
            EXPECT_EQ(readFile(settings), "find=cat\n");
            for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(readFile(kept[k]), keptBefore[k]) << kept[k];
        }
    }
    // The earlier run is undone from the content it kept.
    const auto undone = journal.undo(earlier->journalRun);
    // f.txt is not among the targets, so it has stayed as the first run left it, and the undo has
    // exactly this one file to restore.
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ(undone->restoredCount(), 1u);
    EXPECT_EQ(readFile(f), "cat");
}

TEST(OwnFolders, DefaultsAreTheJournalAndTheSettingsFolder) {
    // Copied into a string because a later setenv may invalidate the pointer getenv returned; the
    // null check is needed because a string cannot be built from null.
    const std::string home = ::getenv("HOME") != nullptr ? ::getenv("HOME") : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    auto folders = tressel::defaultOwnFolders("/state/tressel");
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].path, "/state/tressel");
    EXPECT_EQ(folders[0].what, tressel::kJournalFolder);
    EXPECT_EQ(folders[1].path, "/cfg/tressel");
    EXPECT_EQ(folders[1].what, tressel::kSettingsFolder);
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: passed over, as Qt does
    ::setenv("HOME", "/home/u", 1);
    // The folders are computed again after the environment changes: with the relative value passed
    // over, HOME "/home/u" gives "/home/u/.config/tressel".
    folders = tressel::defaultOwnFolders("/state/tressel");
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[1].path, "/home/u/.config/tressel");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
