// Draws the chat and thread panes with one message of every kind, in both
// appearances, checks the sizes the layout promises, and saves the pictures
// when CORVALEN_SCREENSHOT_DIR names a folder (docs/screenshots come from here).
#include "app/ImageCache.h"
#include "app/UpdateChecker.h"
#include "state/StateFixture.h"
#include "theme/Theme.h"
#include "ui/chat/ChatHeader.h"
#include "ui/chat/ChatPane.h"
#include "ui/chat/MessageListModel.h"
#include "ui/chat/ThreadPane.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Writes the grab only when CORVALEN_SCREENSHOT_DIR is set, so the test passes without touching
// the disk; mkpath creates any missing parent folders first.
void save(QWidget &widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("CORVALEN_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    widget.grab().save(QDir(dir).filePath(name));
}

// An empty display name becomes std::nullopt rather than an empty string, so such an author has no
// display name at all; the last field is always left empty.
Author person(const QString &id, const QString &name, const QString &display = QString())
{
    return Author{id, name, display.isEmpty() ? std::nullopt : std::optional(display),
                  std::nullopt};
}

// Every message is placed in channel "c1", the id given to the general channel below, so all rows
// belong to the channel that gets shown.
Message message(const QString &id, const Author &by, const QString &html, const QString &at)
{
    Message m = StateFixture::message(id, QStringLiteral("c1"), by, html, at);
    return m;
}

// Runs once per appearance choice. TearDown puts the shared AppearanceController back to System,
// so later tests do not inherit Dark or Light.
class ChatPictures : public ::testing::TestWithParam<AppearanceController::Choice> {
protected:
    void TearDown() override
    {
        AppearanceController::instance().setChoice(AppearanceController::Choice::System);
    }
};

TEST_P(ChatPictures, ChannelWithEveryKindOfRowAThreadAndADirectConversation)
{
    // Only selects the file names and the outline colour expected for the reaction chip; the theme
    // itself follows setChoice on the next line.
    const bool dark = GetParam() == AppearanceController::Choice::Dark;
    AppearanceController::instance().setChoice(GetParam());
    StateFixture f;
    const Author maya =
        person(QStringLiteral("u2"), QStringLiteral("maya"), QStringLiteral("Maya Lindqvist"));
    const Author omar = person(QStringLiteral("u3"), QStringLiteral("omar"));
    const Author me =
        person(QStringLiteral("me"), QStringLiteral("meuser"), QStringLiteral("Me Myself"));

    Channel general = StateFixture::channel(QStringLiteral("c1"), QStringLiteral("general"));
    general.topic = QStringLiteral("Release week: ship notes in #releases");
    QList<Message> rows;
    rows << message(QStringLiteral("m1"), maya,
                    QStringLiteral("<p>Morning! The <strong>staging</strong> deploy is green &amp; "
                                   "the numbers look <em>fine</em>.</p>"),
                    QStringLiteral("2026-12-13T08:58:00Z"));
    Message reacted = message(QStringLiteral("m2"), omar,
                              QStringLiteral("<p>Shipping <code>v3.1</code> after lunch.</p>"),
                              QStringLiteral("2026-12-13T09:02:10.250Z"));
    reacted.reactions = {Reaction{QStringLiteral("👍"), 3, true},
                         Reaction{QStringLiteral("🎉"), 1, false}};
    reacted.replyCount = 2;
    rows << reacted;
    Message edited = message(QStringLiteral("m3"), me,
                             QStringLiteral("<p>Checklist:</p><ul><li><p>changelog</p></li>"
                                            "<li><p>tag pushed</p></li></ul>"),
                             QStringLiteral("2026-12-13T10:05:00+01:00"));
    edited.editedAt = QStringLiteral("2026-12-13T09:06:00Z");
    rows << edited;
    rows << message(
        QStringLiteral("m4"), maya,
        QStringLiteral("<pre><code>$ make release\ndone in 3.2 s</code></pre>"
                       "<blockquote><p>Ship it when the tests are green.</p></blockquote>"),
        QStringLiteral("2026-12-13T09:07:00Z"));
    // An attachment with no text. The order of appends fixes the row numbers used later: this is
    // row 4 and the uncached photo is row 6.
    Message picture =
        message(QStringLiteral("m5"), omar, QString(), QStringLiteral("2026-12-13T09:08:00Z"));
    picture.attachment = Attachment{QStringLiteral("/files/ab/chart.png"),
                                    QStringLiteral("chart.png"), QStringLiteral("image/png")};
    rows << picture;
    Message file =
        message(QStringLiteral("m6"), maya, QStringLiteral("<p>Full report attached.</p>"),
                QStringLiteral("2026-12-13T09:09:00Z"));
    file.attachment = Attachment{QStringLiteral("/files/cd/report.pdf"),
                                 QStringLiteral("report.pdf"), QStringLiteral("application/pdf")};
    rows << file;
    Message loading =
        message(QStringLiteral("m7"), omar, QString(), QStringLiteral("2026-12-13T09:10:00Z"));
    loading.attachment = Attachment{QStringLiteral("/files/ef/photo.png"),
                                    QStringLiteral("photo.png"), QStringLiteral("image/png")};
    rows << loading;

    // The chart is already in the image cache; the photo stays a placeholder.
    QImage chart(640, 320, QImage::Format_RGB32);
    {
        // The painter lives in its own block so that it is destroyed, and the painting finished,
        // before the image is inserted into the cache.
        QPainter p(&chart);
        QLinearGradient g(0, 0, 640, 320);
        g.setColorAt(0, QColor(0x12, 0x64, 0xA3));
        g.setColorAt(1, QColor(0x2E, 0xB6, 0x7D));
        p.fillRect(chart.rect(), g);
    }
    // Kept at the size an attachment is shown (420 × 280 at one pixel per point).
    ImageCache::insert(*f.state->fileURL(picture.attachment->url), chart, QSize(420, 280));

    UpdateChecker updates{QUrl(), QStringLiteral("1.0.0")};
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *pane = new ChatPane(*f.state, updates);
    auto *thread = new ThreadPane(*f.state);
    thread->setFixedWidth(340);
    row->addWidget(pane, 1);
    row->addWidget(thread);
    window.resize(1140, 860);
    window.show();
    // The window must be shown and exposed before content is set, so that rows are laid out
    // against real geometry.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    f.state->setContentsForTesting({general}, general, rows);
    // One of the user's own messages is on its way, one could not be sent.
    f.state->sendMessage(QStringLiteral("<p>On my way to the standup</p>"),
                         QStringLiteral("On my way to the standup"), std::nullopt);
    // A typing event from u2 in c1 puts a typing indicator into the picture.
    f.state->handle(QStringLiteral("typing"),
                    StateFixture::json(R"({"channel_id":"c1","user_id":"u2","username":"maya"})"));
    // The thread's root is the reacted message. The replies are added directly instead of being
    // fetched.
    f.state->setThreadForTesting(
        reacted, {reacted,
                  message(QStringLiteral("r1"), maya, QStringLiteral("<p>After lunch works.</p>"),
                          QStringLiteral("2026-12-13T09:03:00Z")),
                  message(QStringLiteral("r2"), me, QStringLiteral("<p>I'll write the notes.</p>"),
                          QStringLiteral("2026-12-13T09:04:00Z"))});
    QTest::qWait(400); // the scroll to the newest message ends
    window.repaint();

    // The layout's promises, measured.
    EXPECT_EQ(pane->header()->height(), 48);
    const QRect image = pane->messageList()->targetRect(4, MessageRow::Target::Attachment);
    // 640 × 320 scales by min(420/640, 280/320) = 0.65625, which gives 420 × 210.
    EXPECT_EQ(image.size(), QSize(420, 210)) << "640 × 320 fitted within 420 × 280";
    const QRect placeholder = pane->messageList()->targetRect(6, MessageRow::Target::Attachment);
    // The uncached photo's placeholder has this fixed size whatever the picture's real size.
    EXPECT_EQ(placeholder.size(), QSize(180, 100));
    const QImage shot = window.grab().toImage();
    // y = 2 lies inside the 48-pixel header, so the header is expected to paint the window
    // background.
    EXPECT_EQ(shot.pixelColor(pane->width() / 2, 2), Theme::bg());
    EXPECT_EQ(shot.pixelColor(pane->width() + 170, 20), Theme::panel());
    save(window,
         dark ? QStringLiteral("chat-channel-dark.png") : QStringLiteral("chat-channel-light.png"));

    // The first rows: text, bold, inline code, reaction chips and a reply count.
    pane->messageList()->scrollToRow(0);
    // Lets the scroll take effect before repainting and measuring, since targetRect depends on
    // where rows currently are.
    QApplication::processEvents();
    window.repaint();
    const QRect chip = pane->messageList()->targetRect(1, MessageRow::Target::Reaction, 1);
    // A null rect would mean row 1 is not laid out after the scroll.
    ASSERT_FALSE(chip.isNull());
    // The viewport is grabbed rather than the window because targetRect returns viewport
    // coordinates.
    const QImage top = pane->messageList()->viewport()->grab().toImage();
    // A chip that is not the reader's is outlined where it would vanish (the
    // light panel is the list's own white).
    EXPECT_EQ(top.pixelColor(chip.center().x(), chip.top()),
              dark ? Theme::panel() : Theme::border());
    save(window, dark ? QStringLiteral("chat-channel-top-dark.png")
                      : QStringLiteral("chat-channel-top-light.png"));

    // A direct conversation.
    DMConversation dm;
    dm.id = QStringLiteral("d1");
    dm.user = maya;
    QList<DMMessage> direct;
    const QStringList texts = {QStringLiteral("<p>Got a minute for the release notes?</p>"),
                               QStringLiteral("<p>Sure, in ten.</p>"),
                               QStringLiteral("<p>Here is the draft.</p>")};
    for (int i = 0; i < texts.size(); ++i) {
        DMMessage m;
        // The ids are x0, x1 and x2. The second message is the user's own and the other two are
        // from the other person, so both sides of the conversation appear.
        m.id = QStringLiteral("x%1").arg(i);
        m.conversationId = dm.id;
        m.author = i == 1 ? me : maya;
        m.content = texts.at(i);
        m.createdAt = QStringLiteral("2026-12-13T09:1%1:00Z").arg(i);
        // Only the last message gets an attachment, and it is not an image, so it shows as a file
        // row.
        if (i == 2)
            m.attachment = Attachment{QStringLiteral("/files/gh/notes.md"),
                                      QStringLiteral("notes.md"), QStringLiteral("text/markdown")};
        direct.append(m);
    }
    f.state->closeThread();
    // Closing the thread in state alone does not hide the widget here, so the test hides it
    // itself.
    thread->hide(); // the main layout hides a closed thread
    f.state->setConversationsForTesting({dm}, dm, direct);
    QTest::qWait(50);
    window.repaint();
    // The header shows the display name, not the username, when one is set.
    EXPECT_EQ(pane->header()->nameLabel()->text(), QStringLiteral("Maya Lindqvist"));
    save(window, dark ? QStringLiteral("chat-dm-dark.png") : QStringLiteral("chat-dm-light.png"));
}

// Creates two instances of the test, Dark first and then Light, each saving its own set of
// pictures.
INSTANTIATE_TEST_SUITE_P(Appearances, ChatPictures,
                         ::testing::Values(AppearanceController::Choice::Dark,
                                           AppearanceController::Choice::Light));

} // namespace
