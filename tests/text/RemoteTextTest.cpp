/*
 * Checks that RemoteText turns text written by other people into what the screen shows. shown()
 * drops direction overrides, invisible and control characters but leaves markup as literal
 * characters, and line() also folds breaks into spaces. menuText and setButtonText escape
 * ampersands so no shortcut forms, while toolTip, setLabel and setAlertDetail keep the text plain.
 * The widget tests compare each widget's visible result with shown(), and the image test first
 * proves FifoTrap sees a careless label read the file before it checks that the helpers cause no
 * read.
 */
#include "text/RemoteText.h"
#include "support/FifoTrap.h"

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>

// Other people's text shown as text: the helper every screen uses.

using namespace Qt::StringLiterals;

namespace {

// name becomes the gtest case suffix through the name generator at the end of the suite; text is
// the input and shown the expected result of shown().
struct ShownCase {
    const char *name;
    QString text;
    QString shown;
};

class RemoteTextShown : public ::testing::TestWithParam<ShownCase> {};

TEST_P(RemoteTextShown, KeepsWhatIsReadAndDropsWhatReordersOrHides)
{
    EXPECT_EQ(RemoteText::shown(GetParam().text), GetParam().shown);
}

// Removal depends on context: joiners go between Latin letters but stay inside an emoji sequence
// and a Persian word, a name made only of Hangul fillers becomes a null QString, and line feed and
// tab survive while carriage return does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteTextShown,
    ::testing::Values(
        ShownCase{"Markup", u"<b>x</b> & <img src=\"a\">"_s, u"<b>x</b> & <img src=\"a\">"_s},
        ShownCase{"RightToLeftOverride", u"invoice\u202Efdp.sh"_s, u"invoicefdp.sh"_s},
        ShownCase{"EveryEmbeddingAndIsolate",
                  u"\u202Aa\u202Bb\u202Cc\u202Dd\u2066e\u2067f\u2068g\u2069"_s, u"abcdefg"_s},
        ShownCase{"Marks", u"\u200Ea\u200Fb\u061Cc"_s, u"abc"_s},
        ShownCase{"ZeroWidthSpaces", u"ad\u200Bmin\u2060\uFEFF"_s, u"admin"_s},
        ShownCase{"JoinerBetweenLatinLetters", u"ad\u200Dmi\u200Cn"_s, u"admin"_s},
        ShownCase{"JoinerInsideAnEmojiSequence", u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s,
                  u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s},
        ShownCase{"NonJoinerInPersian", u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"_s,
                  u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"_s},
        ShownCase{"HangulFillerName", u"\u3164\u3164"_s, QString()},
        ShownCase{"ControlCharacters", u"a\u0001b\u0007c\u001Bd\u0085e\rf"_s, u"abcdef"_s},
        ShownCase{"LineFeedsAndTabsStay", u"a\nb\tc"_s, u"a\nb\tc"_s},
        ShownCase{"PlainText", u"Ana Lívia 🙂"_s, u"Ana Lívia 🙂"_s}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RemoteText, OneLineFoldsBreaksIntoSpaces)
{
    // line() goes further than shown(): line feed, tab and both Unicode separators each become one
    // space, and the trailing override is dropped, so five letters remain joined by single spaces.
    EXPECT_EQ(RemoteText::line(u"a\nb\tc\u2028d\u2029e\u202E"_s), u"a b c d e"_s);
}

TEST(RemoteText, MenuAndButtonTextMakeNoShortcut)
{
    // menuText doubles every ampersand, so the three in the input become six and
    // QKeySequence::mnemonic finds no shortcut letter.
    const QString text = RemoteText::menuText(u"&File && more"_s);
    EXPECT_EQ(text, u"&&File &&&& more"_s);
    EXPECT_TRUE(QKeySequence::mnemonic(text).isEmpty());
    QPushButton button;
    RemoteText::setButtonText(&button, u"&Delete"_s);
    EXPECT_TRUE(button.shortcut().isEmpty());
    QAction action(text);
    // QAction derives iconText by undoing one level of doubling, so the user sees exactly the
    // original ampersands.
    EXPECT_EQ(action.iconText(), u"&File && more"_s) << "the ampersands show, doubled once";
}

const QStringList &payloads()
{
    // Markup, a mnemonic, escaped entities, a link, a direction override and a 10000-character
    // string; built once as a function-local static and shared by two tests.
    static const QStringList list{u"<b>x</b>"_s,
                                  u"&File"_s,
                                  u"a <i>b</i> &amp; &lt;c&gt;"_s,
                                  u"<a href=\"https://example.org\">click</a>"_s,
                                  u"invoice\u202Efdp.sh"_s,
                                  QString(10000, u'W')};
    return list;
}

TEST(RemoteText, ToolTipReadsAsTheTextItself)
{
    for (const QString &payload : payloads()) {
        const QString tip = RemoteText::toolTip(payload);
        // As QToolTip reads it.
        QString seen = tip;
        // QToolTip parses text as HTML when Qt::mightBeRichText says so, so the tip is rendered
        // the same way. An escaped tip passes as long as it reads back as shown(payload).
        if (Qt::mightBeRichText(tip)) {
            QTextDocument doc;
            doc.setHtml(tip);
            seen = doc.toPlainText();
        }
        // Only the first 60 characters are printed, so the long payload does not flood failure
        // output.
        EXPECT_EQ(seen, RemoteText::shown(payload)) << payload.left(60).toStdString();
    }
    EXPECT_TRUE(RemoteText::toolTip(QString()).isEmpty()) << "no tip for no text";
}

TEST(RemoteText, LabelAndToolTipNeverLoadAnImageTheTextNames)
{
    FifoTrap trap;
    ASSERT_TRUE(trap.isReady());
    // The payload is an img tag whose src is the trap's path; isReady must hold before that path
    // is used.
    const QString payload = u"<img src=\"%1\">"_s.arg(trap.path());

    // The trap catches Qt's own reading of the file: a bare label does.
    {
        QLabel careless(payload);
        careless.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&careless));
        // The short wait after exposure gives the label time to load the image, and the block
        // scope destroys it before the baseline is taken.
        QTest::qWait(50);
        ASSERT_GT(trap.readers(), 0) << "the trap must see an automatic-format label read it";
    }
    // The baseline excludes the careless label's reads, so the final equality counts only reads
    // caused by setLabel and the tooltip.
    const int before = trap.readers();

    QLabel label;
    RemoteText::setLabel(&label, payload);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    // setLabel keeps the payload unchanged but forces PlainText, so the tag shows as characters
    // instead of being parsed.
    EXPECT_EQ(label.text(), payload);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);

    QToolTip::showText(label.mapToGlobal(QPoint(2, 2)), RemoteText::toolTip(payload), &label);
    QTest::qWait(100);
    QToolTip::hideText();
    EXPECT_EQ(trap.readers(), before);
}

TEST(RemoteText, AlertDetailIsPlainAndOpensNothing)
{
    for (const QString &payload : payloads()) {
        QMessageBox alert;
        RemoteText::setAlertDetail(&alert, payload);
        // The informative label is found by its Qt object name; ASSERT stops the test if that name
        // is not found.
        auto *label = alert.findChild<QLabel *>(u"qt_msgbox_informativelabel"_s);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(alert.informativeText(), RemoteText::shown(payload));
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_FALSE(label->openExternalLinks());
        EXPECT_FALSE(label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    }
    // Repeated calls replace the detail rather than append to it, and an empty QString clears it.
    QMessageBox alert;
    RemoteText::setAlertDetail(&alert, u"first"_s);
    RemoteText::setAlertDetail(&alert, u"<b>second</b>"_s);
    EXPECT_EQ(alert.informativeText(), u"<b>second</b>"_s);
    RemoteText::setAlertDetail(&alert, QString());
    EXPECT_TRUE(alert.informativeText().isEmpty());
}

} // namespace
