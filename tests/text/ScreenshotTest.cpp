// Renders the message sample and the composer offscreen, checks the drawn
// decoration, and saves the pictures when CORVALEN_SCREENSHOT_DIR names a
// folder (the README's screenshots come from here).
#include "ComposerFixture.h"

#include "text/ComposerBar.h"
#include "text/MessageBodyView.h"
#include "text/MessageStyle.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Covers each style the view draws: bold, italic, strike, inline code, an empty paragraph, a
// preformatted block with escaped ampersands, a quote, bulleted and numbered lists, an emoji, a
// link and escaped angle brackets.
const QString sample = QStringLiteral(
    "<p>Deploy is <strong>done</strong> \u2014 <em>finally</em>. The old path is "
    "<s>/srv/old</s>, use <code>make release</code> from now on.</p>"
    "<p><br/></p>"
    "<pre><code>$ make release\n  building 42 targets &amp;&amp; signing\ndone in 3.2 "
    "s</code></pre>"
    "<blockquote><p><em>Ship it when the tests are green.</em></p></blockquote>"
    "<ul><li><p>changelog updated</p></li><li><p>tag <code>v3.0.70</code> pushed</p></li></ul>"
    "<ol><li>announce</li><li>celebrate \U0001F389</li></ol>"
    "<p>Notes: <a href=\"https://example.org/release\">release page</a> &lt;internal&gt;</p>");

void save(QWidget &widget, const char *name)
{
    // Does nothing unless the variable is set; mkpath creates nested folders, and QPixmap::save
    // picks the format from the file name's extension.
    const QString dir = qEnvironmentVariable("CORVALEN_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    widget.grab().save(QDir(dir).filePath(QString::fromLatin1(name)));
}

int countColour(const QImage &image, const QColor &colour)
{
    // Only exact colour matches count, so antialiased edges are missed; callers use lower bounds
    // for that reason.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == colour;
    return n;
}

// Each parameter pairs an appearance with its screenshot file name.
class RenderedSample
    : public ::testing::TestWithParam<std::pair<AppearanceController::Choice, const char *>> {
protected:
    void TearDown() override
    {
        // Restores System so later tests do not inherit this test's theme.
        AppearanceController::instance().setChoice(AppearanceController::Choice::System);
    }
};

} // namespace

TEST_P(RenderedSample, DrawsCodeBoxAndQuoteBarInFixedColours)
{
    AppearanceController::instance().setChoice(GetParam().first);
    QWidget row;
    row.setAutoFillBackground(true);
    QPalette palette = row.palette();
    palette.setColor(QPalette::Window, Theme::panel());
    row.setPalette(palette);
    auto *layout = new QVBoxLayout(&row);
    layout->setContentsMargins(16, 12, 16, 12);
    auto *view = new MessageBodyView(sample);
    layout->addWidget(view);
    // Width is fixed first so heightForWidth is computed at 560; a result of zero or less falls
    // back to a height of 420.
    row.resize(560, 10);
    row.resize(560, row.heightForWidth(560) > 0 ? row.heightForWidth(560) : 420);
    row.show();
    // Lets show and layout finish before grabbing, and clearing focus keeps the picture
    // independent of focus state.
    QApplication::processEvents();
    view->browser()->clearFocus();

    const QImage image = row.grab().toImage();
    save(row, GetParam().second);
    // The rounded code box and the bar are drawn by the view, not by Qt's CSS.
    EXPECT_GT(countColour(image, MessageStyle::codeBackground()), 2000);
    EXPECT_GT(countColour(image, MessageStyle::quoteBarColor()), 3 * 12);
    // The view's height must match its own height-for-width at its current width.
    EXPECT_EQ(view->height(), view->heightForWidth(view->width()));
}

INSTANTIATE_TEST_SUITE_P(
    Appearances, RenderedSample,
    ::testing::Values(std::pair{AppearanceController::Choice::Dark, "text-rendered-dark.png"},
                      std::pair{AppearanceController::Choice::Light, "text-rendered-light.png"}),
    [](const auto &info) {
        // gtest case names must be identifiers, so the enum maps to Dark or Light rather than to
        // the file name.
        return std::string(info.param.first == AppearanceController::Choice::Dark ? "Dark"
                                                                                  : "Light");
    });

TEST(ComposerPicture, ShowsTextCodeBlockQuoteAndList)
{
    AppearanceController::instance().setChoice(AppearanceController::Choice::Dark);
    QWidget pane;
    pane.setAutoFillBackground(true);
    QPalette palette = pane.palette();
    palette.setColor(QPalette::Window, Theme::bg());
    pane.setPalette(palette);
    auto *layout = new QVBoxLayout(&pane);
    layout->setContentsMargins(12, 12, 12, 12);
    auto *bar = new ComposerBar(QStringLiteral("Message #general"));
    layout->addWidget(bar);
    pane.resize(620, 300);
    pane.show();
    ComposerTextView *editor = bar->composerView()->editor();
    // ASCII characters go through keyClick as real keys; others are sent as text-only events with
    // Key_unknown.
    auto type = [&](const QString &text) {
        for (const QChar c : text) {
            if (c.unicode() < 0x80)
                QTest::keyClick(editor, char(c.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(c), {});
        }
    };
    // Shift+Return is the line break inside a block; plain Return follows only a fence line, and
    // the expected markup shows the fences becoming a code block rather than text.
    auto newline = [&] { QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier); };
    type(QStringLiteral("Release is **ready**, see `make release`:"));
    newline();
    type(QStringLiteral("```sh"));
    QTest::keyClick(editor, Qt::Key_Return);
    type(QStringLiteral("make release && make sign"));
    newline();
    type(QStringLiteral("```"));
    QTest::keyClick(editor, Qt::Key_Return);
    bar->controller()->toggleQuote();
    type(QStringLiteral("ship it when green"));
    newline();
    // The new line continues the quote until its text is taken out of it.
    bar->controller()->toggleBullet();
    type(QStringLiteral("changelog ~~draft~~ done"));
    bar->controller()->toggleQuote();
    newline();
    bar->controller()->toggleBullet();
    type(QStringLiteral("tag pushed"));
    QApplication::processEvents();

    EXPECT_FALSE(bar->isPlaceholderVisible());
    // Comparing as std::string makes gtest print both strings on failure; the typed **, backticks
    // and ~~ must come out as strong, code and s.
    EXPECT_EQ(bar->controller()->serialize().toStdString(),
              std::string("<p>Release is <strong>ready</strong>, see <code>make release</code>:"
                          "</p><pre><code>make release &amp;&amp; make sign</code></pre>"
                          "<blockquote><p><em>ship it when green</em></p></blockquote><ul><li>"
                          "<p>changelog <s>draft</s> done</p></li><li><p>tag pushed</p></li>"
                          "</ul>"));

    const QImage image = pane.grab().toImage();
    save(pane, "text-composer.png");
    EXPECT_GT(countColour(image, QColor(0x2B, 0x2D, 0x31)), 500); // the code line's background
    // EXPECT failures do not return early, so this reset still runs after a failed check.
    AppearanceController::instance().setChoice(AppearanceController::Choice::System);
}

TEST(EmojiPicture, MenuDrawsTheEmojiInColour)
{
    ComposerFixture f;
    // The fixture supplies the controller and the view; the menu is opened from the view's emoji
    // button.
    QMenu *menu = f.controller.showEmojiMenu(f.view.emojiButton());
    ASSERT_NE(menu, nullptr);
    QApplication::processEvents();
    const QImage image = menu->grab().toImage();
    save(*menu, "text-emoji-menu.png");
    // Monochrome glyphs would be grey: count strongly coloured pixels.
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Spread is the highest channel minus the lowest; pure red (255,0,0) spreads 255,
            // while (200,180,160) spreads only 40 and is not counted.
            const int spread =
                std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            coloured += spread > 120;
        }
    }
    // Requires more than 240 strongly coloured pixels, the area of a 12-by-20 patch.
    EXPECT_GT(coloured, 12 * 20);
    menu->close();
}
