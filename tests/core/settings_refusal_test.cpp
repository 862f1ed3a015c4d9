// SPDX-License-Identifier: Apache-2.0
// Refused settings say which refusal they are and what it is about, beside
// the English message, whichever way they reach the core.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_refusal_cases.h"
#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/file_identity.h"
#include "tressel/preview.h"
#include "tressel/replace.h"

namespace {

// The checks are EXPECT, not ASSERT, so one bad case reports each field that differs. The helper
// prints no case name itself; the caller's SCOPED_TRACE supplies it.
void expectRefusal(const tressel::Error& e, const SettingsRefusal& c)
{
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.field, c.field);
    EXPECT_EQ(e.subject, c.subject);
    EXPECT_EQ(e.offset, c.offset);
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(e.available, c.available);
    EXPECT_EQ(e.libraryMessage, c.libraryMessage);
    EXPECT_EQ(e.message, c.message);
}

TEST(SettingsRefusal, CarriesItsCodeAndFields)
{
    for (const SettingsRefusal& c : settingsRefusals()) {
        SCOPED_TRACE(c.name);
        const auto plan = tressel::ReplacePlan::prepare(c.settings);
        // Must come before error(), which has a refusal to give only when prepare failed. A
        // failure here returns from the test, so the cases after it do not run.
        ASSERT_FALSE(plan.ok());
        expectRefusal(plan.error(), c);
    }
}

TEST(SettingsRefusal, TheRunAndThePreviewPassItOnWhole)
{
    // A file that is never looked at: refused settings read nothing.
    const std::vector<std::string> targets = {"/nonexistent/refusal-test"};
    for (const SettingsRefusal& c : settingsRefusals()) {
        SCOPED_TRACE(c.name);
        tressel::EditBuffer buffer;
        const auto run = tressel::runBatch(targets, c.settings, buffer);
        ASSERT_FALSE(run.ok());
        expectRefusal(run.error(), c);
        // Takes the same targets, settings and buffer as the run above, so both entry points are
        // held to one expected refusal.
        const auto preview = tressel::runPreview(targets, c.settings, buffer);
        ASSERT_FALSE(preview.ok());
        expectRefusal(preview.error(), c);
    }
}

TEST(SettingsRefusal, ARunOfOtherFilesThanThePreviewed)
{
    // Three default identities against the two paths given below: the counts alone already differ.
    // The options keep a pointer to this vector, so it must outlive the run.
    const std::vector<tressel::FileIdentity> previewed(3);
    tressel::BatchOptions options;
    options.previewed = &previewed;
    tressel::EditBuffer buffer;
    const auto run = tressel::runBatch({"/nonexistent/a", "/nonexistent/b"}, refusedSettings("a", "b"), buffer, {},
                                       options);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().code, tressel::ErrorCode::PreviewOutdated);
    EXPECT_EQ(run.error().field, tressel::Field::Files);
    // The files asked for now, 2, go in number; those previewed, 3, in available.
    EXPECT_EQ(run.error().number, 2u);
    EXPECT_EQ(run.error().available, 3u);
    EXPECT_EQ(run.error().message, "The files to replace in no longer match the preview; preview them again.");
}

TEST(SettingsRefusal, AnErrorOfWordsAloneIsOther)
{
    // Only the words are given, so the checks below read what the other fields default to.
    const tressel::Error e{"cannot read: gone"};
    EXPECT_EQ(e.code, tressel::ErrorCode::Other);
    EXPECT_EQ(e.field, tressel::Field::None);
    EXPECT_FALSE(e.offset);
    EXPECT_FALSE(e.number);
}

}  // namespace
