// SPDX-License-Identifier: Apache-2.0
// The window words each refused setting from its code and fields; in English
// that is the core's own sentence, word for word.

#include <QTest>

#include "../core/settings_refusal_cases.h"
#include "refusal_text.h"
#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/file_identity.h"
#include "window_support.h"

// Checks that the window's wording of a refusal, built from the error's code and fields, equals
// the sentence the core puts in its message. One test walks a shared table of refused settings,
// one makes a batch run fail over its previewed files, and one passes an error that has no code.
class RefusalTextTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareWindowSupport(); }
    void everyRefusalReadsAsTheCoreWordsIt();
    void aRunOfOtherFilesThanThePreviewed();
    void anErrorWithoutACodeIsItsMessage();
};

void RefusalTextTest::everyRefusalReadsAsTheCoreWordsIt() {
    for (const SettingsRefusal& c : settingsRefusals()) {
        const auto plan = tressel::ReplacePlan::prepare(c.settings);
        QVERIFY2(!plan, c.name);
        QCOMPARE(refusalText(plan.error()), QString::fromStdString(c.message));
    }
    // The fields alone word it, whatever the message says.
    const tressel::Error unknownGroup{.message = "unused",
                                      .code = tressel::ErrorCode::ReplacementUnknownGroup,
                                      .number = 7,
                                      .available = 1};
    // With one group available the noun is singular, "1 group". The message "unused" must not show
    // through.
    QCOMPARE(refusalText(unknownGroup),
             QStringLiteral("The replacement refers to group 7, but the regular expression has only 1 group."));
}

void RefusalTextTest::aRunOfOtherFilesThanThePreviewed() {
    // Two default identities stand against a single path, so they cannot be the files of this run.
    // The options hold only the vector's address, so it must outlive the call.
    const std::vector<tressel::FileIdentity> previewed(2);
    tressel::BatchOptions options;
    options.previewed = &previewed;
    tressel::EditBuffer buffer;
    const auto run = tressel::runBatch({"/nonexistent/a"}, refusedSettings("a", "b"), buffer, {}, options);
    QVERIFY(!run);
    QCOMPARE(refusalText(run.error()), QString::fromStdString(run.error().message));
}

void RefusalTextTest::anErrorWithoutACodeIsItsMessage() {
    // C3 A9 is é in UTF-8. Read as Latin-1 it would come out as two characters.
    QCOMPARE(refusalText(tressel::Error{"cannot read: caf\xC3\xA9"}), QStringLiteral("cannot read: café"));
}

QTEST_MAIN(RefusalTextTest)
#include "refusal_text_test.moc"
