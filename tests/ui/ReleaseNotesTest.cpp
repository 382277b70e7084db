/*
 * Checks the built-in release list and the dialog that shows it. It covers the list's size and
 * order, the range of note counts, and the heading format. It also checks that ChangelogSheet
 * builds one heading label per release and one bullet label per note, and closes through its named
 * button.
 */
#include "ui/ReleaseNotes.h"
#include "ui/ChangelogSheet.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(ReleaseNotes, FortyThreeReleasesNewestFirstWithoutTwentySixToTwentyEight)
{
    const QList<Release> &releases = ReleaseNotes::releases();
    ASSERT_EQ(releases.size(), 43);
    QStringList expected;
    // Patches 70 down to 29 give 42 versions, and 25 is added as the 43rd, so 26 to 28 are absent.
    for (int patch = 70; patch >= 29; --patch)
        expected << QStringLiteral("3.0.%1").arg(patch);
    expected << QStringLiteral("3.0.25");
    QStringList versions;
    for (const Release &release : releases) {
        versions << release.version;
        // Each release has between one and four notes, none of them blank.
        EXPECT_GE(release.notes.size(), 1) << qPrintable(release.version);
        EXPECT_LE(release.notes.size(), 4) << qPrintable(release.version);
        for (const QString &note : release.notes)
            EXPECT_FALSE(note.trimmed().isEmpty());
    }
    EXPECT_EQ(versions, expected);
}

TEST(ReleaseNotes, EveryHeadingCarriesTheSameMonth)
{
    // The heading is the version, a dash and a fixed month that does not depend on the release.
    EXPECT_EQ(ReleaseNotes::heading({QStringLiteral("3.0.25"), {}}),
              QStringLiteral("3.0.25 — October 2026"));
}

TEST(ChangelogSheetLayout, ShowsEveryReleaseAndCloses)
{
    ChangelogSheet sheet;
    EXPECT_EQ(sheet.width(), 520);
    EXPECT_EQ(sheet.findChild<QScrollArea *>()->height(), 400);
    int headings = 0;
    int bullets = 0;
    // Labels are counted by objectName, so a label without the exact name is not counted.
    for (const QLabel *label : sheet.findChildren<QLabel *>()) {
        if (label->objectName() == QLatin1String("releaseHeading"))
            ++headings;
        if (label->objectName() == QLatin1String("releaseNote")) {
            EXPECT_TRUE(label->text().startsWith(QStringLiteral("• ")));
            ++bullets;
        }
    }
    EXPECT_EQ(headings, 43);
    int notes = 0;
    for (const Release &release : ReleaseNotes::releases())
        notes += int(release.notes.size());
    // One bullet label for each note across all releases.
    EXPECT_EQ(bullets, notes);

    sheet.show();
    QSignalSpy finished(&sheet, &QDialog::finished);
    auto *close = sheet.findChild<QPushButton *>(QStringLiteral("changelogClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    close->click();
    // A click on the close button emits finished immediately, before returning.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(sheet.isVisible());
}

} // namespace
