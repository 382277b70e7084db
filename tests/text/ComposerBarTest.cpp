/*
 * Drives a ComposerBar on screen through real key events and its toolbar, recording each send in
 * the fixture's list. The bar passes every send to onSend as HTML and plain text, then clears the
 * controller. Blank text is held back unless allowsEmptySend is set. The bar's other callbacks
 * reach the controller only when it is shown or its placeholder changes.
 */
#include "text/ComposerBar.h"
#include "text/ComposerController.h"
#include "text/ComposerTextView.h"
#include "text/RichComposerView.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

struct Sent {
    QString html;
    QString text;
};

// A bar on screen with its send recorded.
class BarFixture : public ::testing::Test {
protected:
    BarFixture()
    {
        // Assigned before show(), which is when the bar passes its callbacks to the controller.
        bar.onSend = [this](const QString &html, const QString &text) {
            sent.append({html, text});
        };
        bar.resize(600, 110);
        bar.show();
    }

    ComposerTextView *editor() const { return bar.composerView()->editor(); }
    void type(const QString &text) { QTest::keyClicks(editor(), text); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(editor(), key, modifiers);
    }

    ComposerBar bar{QStringLiteral("Message #general")};
    QList<Sent> sent;
};

} // namespace

// Shift+Return adds an empty paragraph, hence the trailing <p><br/></p>. The ** rule has already
// made "you" bold, so the plain text has no stars.
TEST_F(BarFixture, ReturnSendsHtmlAndTextThenClears)
{
    type(QStringLiteral("hi **you**"));
    key(Qt::Key_Return, Qt::ShiftModifier);
    key(Qt::Key_Return);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].html, QStringLiteral("<p>hi <strong>you</strong></p><p><br/></p>"));
    EXPECT_EQ(sent[0].text, QStringLiteral("hi you"));
    EXPECT_EQ(bar.controller()->text(), QString());
    EXPECT_TRUE(bar.isPlaceholderVisible());
}

// Spaces alone count as blank, so nothing is sent and the editor keeps them.
TEST_F(BarFixture, BlankTextIsNotSentAndStays)
{
    type(QStringLiteral("   "));
    key(Qt::Key_Return);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(bar.controller()->text(), QStringLiteral("   "));
}

struct EmptySendCase {
    const char *name;
    const char *typed;
    const char *text;
};

class BarEmptySend : public BarFixture, public ::testing::WithParamInterface<EmptySendCase> {};

// With allowsEmptySend, blank input is sent with an empty HTML body but its spaces kept in the
// text: two spaces typed arrive as text "  ".
TEST_P(BarEmptySend, AllowedSendsEmptyBodyAndClears)
{
    bar.allowsEmptySend = true;
    type(QString::fromUtf8(GetParam().typed));
    key(Qt::Key_Return);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].html, QString());
    EXPECT_EQ(sent[0].text, QString::fromUtf8(GetParam().text));
    EXPECT_EQ(bar.controller()->text(), QString());
}

INSTANTIATE_TEST_SUITE_P(Cases, BarEmptySend,
                         ::testing::Values(EmptySendCase{"Empty", "", ""},
                                           EmptySendCase{"Spaces", "  ", "  "}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BarFixture, SendButtonSendsToo)
{
    type(QStringLiteral("x"));
    bar.composerView()->toolbarButtons().last()->click();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].html, QStringLiteral("<p>x</p>"));
}

// The placeholder follows blankness, not emptiness: a lone space keeps it shown. The label lets
// mouse clicks through to the editor beneath.
TEST_F(BarFixture, PlaceholderFollowsBlankness)
{
    auto *label = bar.findChild<QLabel *>(QStringLiteral("composerPlaceholder"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Message #general"));
    EXPECT_TRUE(bar.isPlaceholderVisible());
    type(QStringLiteral(" "));
    EXPECT_TRUE(bar.isPlaceholderVisible());
    type(QStringLiteral("a"));
    EXPECT_FALSE(bar.isPlaceholderVisible());
    key(Qt::Key_Backspace);
    EXPECT_TRUE(bar.isPlaceholderVisible());
    EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(BarFixture, TypingCallbackRunsOnEveryChange)
{
    int typing = 0;
    bar.onTyping = [&] { ++typing; };
    bar.setPlaceholder(QStringLiteral("Message #random")); // wires the new callback
    type(QStringLiteral("abc"));
    EXPECT_EQ(typing, 3);
}

// Assigning a callback on the bar is not enough: it is copied to the controller only at show time
// or on setPlaceholder. That is why first stays 0 until the placeholder changes.
TEST_F(BarFixture, CallbacksAreRewiredOnPlaceholderChangeAndOnShow)
{
    int first = 0, second = 0;
    bar.onAttach = [&] { ++first; };
    bar.controller()->attachAction(); // wired when shown: still the callback of then
    EXPECT_EQ(first, 0);
    bar.setPlaceholder(QStringLiteral("Message @ana"));
    bar.controller()->attachAction();
    EXPECT_EQ(first, 1);

    bar.onAttach = [&] { ++second; };
    bar.hide();
    bar.show();
    bar.controller()->attachAction();
    EXPECT_EQ(second, 1);

    int images = 0;
    bar.onPasteImage = [&](const QByteArray &, const QString &, const QString &) { ++images; };
    bar.setPlaceholder(QStringLiteral("Message @bo"));
    ASSERT_TRUE(bool(bar.controller()->onPasteImage));
    bar.controller()->onPasteImage({}, {}, {});
    EXPECT_EQ(images, 1);
}
