/*
 * Checks FileNames::sanitised against a table of hostile and ordinary names, and
 * FileNames::privateDownloadFolder against loose permissions and a symbolic link. Every sanitised
 * result must equal its expected string and also keep the general rules: no slash or backslash, no
 * leading dot, and at most kMaxBytes bytes in UTF-8. The folder tests build their trees inside a
 * QTemporaryDir and read permission bits back through QFileInfo.
 */
#include "app/FileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char *name;
    QString given;
    QString expected;
};

class SanitisedName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitisedName, IsSafeToOfferAndCreate)
{
    const QString out = FileNames::sanitised(GetParam().given);
    EXPECT_EQ(out, GetParam().expected);
    EXPECT_FALSE(out.contains(QLatin1Char('/')) || out.contains(QLatin1Char('\\')));
    EXPECT_FALSE(out.startsWith(QLatin1Char('.')));
    // The bound counts UTF-8 bytes, not QChars, so wide characters use it up faster.
    EXPECT_LE(out.toUtf8().size(), FileNames::kMaxBytes);
}

// 300 ASCII letters plus .pdf: the expected result keeps the extension and cuts the stem to
// kMaxBytes − 4 bytes.
const QString kLong = QString(300, QLatin1Char('a')) + QStringLiteral(".pdf");
// The expected result keeps .txt and as many whole é as fit in kMaxBytes − 4 bytes; the integer
// division drops any half character.
const QString kLongWide = QString(100, QChar(0x00E9)) + QStringLiteral(".txt"); // 2 bytes each

// Worked traces: in '../../.bashrc' the slashes become '_' to give '.._.._.bashrc', which then
// loses its leading dots. Controls and invisible marks are deleted outright, while
// Windows-reserved characters become '_'. LongDeviceName comes to exactly kMaxBytes bytes, because
// the added '_' counts against the bound. In CutEndsOnAWideSpace the cut leaves U+2008 last, and
// it is then trimmed like a space.
INSTANTIATE_TEST_SUITE_P(
    Table, SanitisedName,
    ::testing::Values(
        NameCase{"Plain", QStringLiteral("report 2026.pdf"), QStringLiteral("report 2026.pdf")},
        NameCase{"Traversal", QStringLiteral("../../.bashrc"), QStringLiteral("_.._.bashrc")},
        NameCase{"Absolute", QStringLiteral("/etc/passwd"), QStringLiteral("_etc_passwd")},
        NameCase{"Backslashes", QStringLiteral("..\\..\\win.ini"), QStringLiteral("_.._win.ini")},
        NameCase{"Hidden", QStringLiteral(".profile"), QStringLiteral("profile")},
        NameCase{"DotsOnly", QStringLiteral(".."), QStringLiteral("download")},
        NameCase{"Empty", QString(), QStringLiteral("download")},
        NameCase{"Controls", QStringLiteral("a\nb\tc\x01\x7f.txt"), QStringLiteral("abc.txt")},
        NameCase{"C1Control", QString::fromUtf8("a\u0085b.txt"), QStringLiteral("ab.txt")},
        // "invoice<RLO>fdp.sh" must not read as "invoicehs.pdf".
        NameCase{"RightToLeftOverride", QString::fromUtf8("invoice\u202Efdp.sh"),
                 QStringLiteral("invoicefdp.sh")},
        NameCase{"IsolatesAndMarks", QString::fromUtf8("a\u2066b\u2069\u200Fc\u200B\uFEFF.png"),
                 QStringLiteral("abc.png")},
        NameCase{"LineSeparator", QString::fromUtf8("a\u2028b.txt"), QStringLiteral("ab.txt")},
        NameCase{"WindowsReservedCharacters", QStringLiteral("a<b>c:d\"e|f?g*h.txt"),
                 QStringLiteral("a_b_c_d_e_f_g_h.txt")},
        NameCase{"TrailingDotsAndSpaces", QStringLiteral("  name.txt. . "),
                 QStringLiteral("name.txt")},
        NameCase{"DeviceName", QStringLiteral("CON.txt"), QStringLiteral("_CON.txt")},
        // Found by the fuzzer: the mark of a device name pushed a name cut to
        // the limit one byte over it.
        // Found by the fuzzer: a cut ending on another kind of space, which a
        // second pass would have trimmed.
        NameCase{"CutEndsOnAWideSpace",
                 QString(FileNames::kMaxBytes - 3, QLatin1Char('a')) + QChar(0x2008) +
                     QStringLiteral("bcdef"),
                 QString(FileNames::kMaxBytes - 3, QLatin1Char('a'))},
        NameCase{"DotThenWideSpace", QString::fromUtf8("name.\u2008."), QStringLiteral("name")},
        // Found by the fuzzer: only the cut leaves a device name.
        NameCase{"DeviceNameLeftByTheCut",
                 QStringLiteral("CON ") + QString(200, QLatin1Char('.')) + QStringLiteral(".z"),
                 QStringLiteral("_CON.z")},
        NameCase{"LongDeviceName", QStringLiteral("CON.") + QString(200, QLatin1Char('x')),
                 QStringLiteral("_CON.") + QString(FileNames::kMaxBytes - 5, QLatin1Char('x'))},
        NameCase{"LongKeepsExtension", kLong,
                 QString(FileNames::kMaxBytes - 4, QLatin1Char('a')) + QStringLiteral(".pdf")},
        NameCase{"LongNeverSplitsACharacter", kLongWide,
                 QString((FileNames::kMaxBytes - 4) / 2, QChar(0x00E9)) + QStringLiteral(".txt")},
        NameCase{"EmojiKept", QString::fromUtf8("party 🎉.png"), QString::fromUtf8("party 🎉.png")},
        NameCase{"LoneSurrogateDropped", QString(QChar(0xD800)) + QStringLiteral("x.txt"),
                 QStringLiteral("x.txt")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PrivateDownloadFolder, IsCreatedForTheOwnerOnly)
{
    QTemporaryDir base;
    const QString root = base.filePath(QStringLiteral("cache/attachments"));
    const QString folder = FileNames::privateDownloadFolder(root);
    ASSERT_FALSE(folder.isEmpty());
    const QFileDevice::Permissions owner =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // The mask 0x0077 selects the group and other bits of QFileDevice::Permissions; ANDing with it
    // and the owner bits must leave exactly the owner's read, write and execute.
    EXPECT_EQ(QFileInfo(folder).permissions() & (owner | QFileDevice::Permissions(0x0077)), owner);
    // A folder left open to others is closed again.
    QFile::setPermissions(root, QFileDevice::Permissions(0x7777));
    ASSERT_FALSE(FileNames::privateDownloadFolder(root).isEmpty());
    // Here the root itself is checked: after the call it has no group or other bits left, though
    // 0x7777 had set them all.
    EXPECT_EQ(QFileInfo(root).permissions() & 0x0077, QFileDevice::Permissions());
}

TEST(PrivateDownloadFolder, RefusesALinkInItsPlace)
{
    QTemporaryDir base;
    const QString elsewhere = base.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // 0x7755 lets others read the target, and that is the bit checked at the end to show the
    // target kept its permissions.
    QFile::setPermissions(elsewhere, QFileDevice::Permissions(0x7755));
    const QString root = base.filePath(QStringLiteral("attachments"));
    ASSERT_TRUE(QFile::link(elsewhere, root));
    // An empty path is the refusal when root is a link rather than a folder.
    EXPECT_TRUE(FileNames::privateDownloadFolder(root).isEmpty());
    // The link's target was not touched.
    EXPECT_TRUE(QFileInfo(elsewhere).permissions() & QFileDevice::ReadOther);
}

} // namespace
