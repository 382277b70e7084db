// Who is in a voice room, in the voice panel and under the channel in the
// sidebar: audio-only people too, with speaking and muted, for the keyboard
// and for assistive technology.
#include "SidebarFixture.h"
#include "VoiceUiFixture.h"

#include "theme/Theme.h"
#include "ui/voice/VoicePanel.h"
#include "ui/voice/VoicePanelBody.h"
#include "ui/voice/VoiceParticipants.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Collects each row's accessible name in row order; the tests compare these strings because one
// name carries both the person and the speaking or muted state that assistive technology reads
// out.
QStringList rowNames(const VoiceParticipantList *list)
{
    QStringList names;
    for (const VoiceParticipantRow *row : list->rows())
        names << row->accessibleName();
    return names;
}

// Gives NoRole when Qt has no accessible interface for the widget, so a missing interface fails
// the role checks instead of dereferencing null.
QAccessible::Role roleOf(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->role() : QAccessible::NoRole;
}

// Role and status are fixed, so members made here differ only by id and name.
Member member(const QString &id, const QString &name)
{
    Member m;
    m.userId = id;
    m.username = name;
    m.role = QStringLiteral("member");
    m.status = QStringLiteral("online");
    return m;
}

void setWorkspace(AppState &state, QList<Member> members)
{
    Server server{QStringLiteral("s1"), QStringLiteral("Acme"), std::nullopt,
                  QStringLiteral("u-owner"), QStringLiteral("member")};
    ServerDetail detail;
    detail.server = server;
    detail.channels = {VoiceUiFixture::channel(QStringLiteral("v1"), QStringLiteral("Lounge"))};
    detail.members = std::move(members);
    state.setServerForTesting(server, detail);
}

// A room with a camera sender, someone who only talks and someone muted.
void fillRoom(SimulatedRoom &room)
{
    // People are added in the order the tests expect their rows, after the local user's row.
    room.addParticipant(QStringLiteral("ava"), QStringLiteral("Ava"));
    room.publish(QStringLiteral("ava"), TrackSource::Camera);
    room.publish(QStringLiteral("ava"), TrackSource::Microphone);
    room.addParticipant(QStringLiteral("chloe"), QStringLiteral("Chloé"));
    room.publish(QStringLiteral("chloe"), TrackSource::Microphone);
    room.addParticipant(QStringLiteral("ben"), QStringLiteral("Ben"));
    // The third argument publishes the microphone already muted, which gives this row its ",
    // muted" suffix.
    room.publish(QStringLiteral("ben"), TrackSource::Microphone, true);
}

} // namespace

TEST(VoiceParticipants, ThePanelListsEveryoneInTheRoomNotOnlyVideoSenders)
{
    VoiceUiFixture f;
    VoicePanel panel(*f.state, VoiceUiFixture::channel(QStringLiteral("v1"), QStringLiteral("L")),
                     true);
    panel.resize(900, 500);
    panel.show();
    // Joining must come first: room() is the engine's most recent room, which the join creates.
    ASSERT_TRUE(f.join());
    fillRoom(*f.room());
    // Only chloe speaks, so ava stays plain although she also publishes a microphone.
    f.room()->setSpeakers({QStringLiteral("chloe")});
    VoiceUiFixture::settle();

    VoiceParticipantList *list = panel.body()->people();
    ASSERT_TRUE(list->isVisible());
    // The local user comes first as "Me (you)", then the room in join order; ava's camera does not
    // set her apart from the audio-only people.
    EXPECT_EQ(rowNames(list),
              (QStringList{QStringLiteral("Me (you)"), QStringLiteral("Ava"),
                           QStringLiteral("Chloé, speaking"), QStringLiteral("Ben, muted")}));
    EXPECT_EQ(roleOf(list), QAccessible::List);
    EXPECT_EQ(list->accessibleName(), QStringLiteral("People in the voice channel"));
    for (VoiceParticipantRow *row : list->rows())
        EXPECT_EQ(roleOf(row), QAccessible::ListItem);

    // Speaking moves, a microphone is muted: the rows follow.
    f.room()->setSpeakers({QStringLiteral("ava")});
    f.room()->setTrackMuted(QStringLiteral("chloe"), TrackSource::Microphone, true);
    VoiceUiFixture::settle();
    EXPECT_EQ(rowNames(list),
              (QStringList{QStringLiteral("Me (you)"), QStringLiteral("Ava, speaking"),
                           QStringLiteral("Chloé, muted"), QStringLiteral("Ben, muted")}));
    // Muting the local microphone shows on the first row the same way a remote mute does.
    QCoro::waitFor(f.voice().toggleMic());
    VoiceUiFixture::settle();
    EXPECT_EQ(list->rows().first()->accessibleName(), QStringLiteral("Me (you), muted"));

    // Leaving takes a person's row away.
    f.room()->removeParticipant(QStringLiteral("ben"));
    VoiceUiFixture::settle();
    // Four rows before the removal, three after.
    EXPECT_EQ(list->rows().size(), 3);
}

TEST(VoiceParticipants, RowsAreReachedWithTabAndTheArrowKeys)
{
    VoiceUiFixture f;
    VoicePanel panel(*f.state, VoiceUiFixture::channel(QStringLiteral("v1"), QStringLiteral("L")),
                     true);
    panel.resize(900, 500);
    panel.show();
    // Focus only moves into a widget of the active window; without this hasFocus stays false.
    QApplication::setActiveWindow(&panel);
    ASSERT_TRUE(f.join());
    fillRoom(*f.room());
    VoiceUiFixture::settle();
    const QList<VoiceParticipantRow *> rows = panel.body()->people()->rows();
    // Four: the local row plus the three people from fillRoom.
    ASSERT_EQ(rows.size(), 4);
    for (VoiceParticipantRow *row : rows)
        EXPECT_TRUE(row->focusPolicy() & Qt::TabFocus);
    rows[0]->setFocus(Qt::TabFocusReason);
    // Waits, as the focus change may be delivered after setFocus returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows[0]->hasFocus(); }));
    // Down moves focus to the next row and Up back, each row handling the keys itself.
    QTest::keyClick(rows[0], Qt::Key_Down);
    EXPECT_TRUE(rows[1]->hasFocus());
    QTest::keyClick(rows[1], Qt::Key_Up);
    EXPECT_TRUE(rows[0]->hasFocus());
}

TEST(VoiceParticipants, TheRowShowsTheSpeakingRingAndTheMutedMark)
{
    VoiceParticipantRow row(28);
    row.resize(200, row.sizeHint().height());
    // The baseline: neither speaking nor muted, no other flag set.
    VoiceParticipant quiet{QStringLiteral("a"), QStringLiteral("Ava"), {}, false, false, false};
    row.setParticipant(quiet);
    const QImage plain = row.grab().toImage();
    // Counts only pixels exactly equal to the colour, so blended edge pixels are not counted.
    const auto count = [](const QImage &image, const QColor &colour) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixelColor(x, y) == colour;
        return n;
    };
    VoiceParticipant speaking = quiet;
    speaking.isSpeaking = true;
    row.setParticipant(speaking);
    // Speaking must add more than 20 pure green pixels to the quiet picture, so a few stray green
    // pixels do not pass.
    EXPECT_GT(count(row.grab().toImage(), Theme::green()), count(plain, Theme::green()) + 20);
    VoiceParticipant muted = quiet;
    muted.isMuted = true;
    row.setParticipant(muted);
    // Only a 24-pixel strip at the right edge is compared, so the check locates the mark as well
    // as detecting it.
    const QImage mutedImage = row.grab().toImage();
    // The crossed-out microphone sits at the trailing end.
    EXPECT_NE(mutedImage.copy(mutedImage.width() - 24, 0, 24, mutedImage.height()),
              plain.copy(plain.width() - 24, 0, 24, plain.height()));
}

TEST(VoiceParticipants, TheSidebarListsWhoIsInEachVoiceChannel)
{
    VoiceUiFixture f;
    setWorkspace(*f.state, {member(QStringLiteral("u-ann"), QStringLiteral("ann")),
                            member(QStringLiteral("u-ben"), QStringLiteral("ben"))});
    SidebarRequests requests;
    SidebarView sidebar(*f.state, f.auth, requests.bindings());
    sidebar.resize(240, 700);
    sidebar.show();
    VoiceUiFixture::settle();
    auto *list = sidebar.findChild<VoiceParticipantList *>();
    ASSERT_NE(list, nullptr);
    // Hidden while nobody is in the channel.
    EXPECT_FALSE(list->isVisible());

    // Counted by the server: listed by name, before joining.
    for (const char *user : {"u-ben", "u-ann"})
        f.state->handle(QStringLiteral("voice.joined"),
                        QJsonObject{{"channel_id", "v1"}, {"user_id", user}, {"username", user}});
    // The events arrive ben then ann, yet the rows read ann, ben, and they show the usernames from
    // setWorkspace rather than the events' "u-…" username field.
    VoiceUiFixture::settle();
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(rowNames(list), (QStringList{QStringLiteral("ann"), QStringLiteral("ben")}));
    // Each row is in the sidebar's Tab order.
    const QList<QWidget *> order = sidebar.focusOrder();
    for (VoiceParticipantRow *row : list->rows())
        EXPECT_TRUE(order.contains(row));

    // In the room: the room's own list, with speaking and muted.
    ASSERT_TRUE(f.join());
    // Once joined, the room's own participants replace the server's list, so ann and ben vanish
    // and the labels match the panel.
    fillRoom(*f.room());
    f.room()->setSpeakers({QStringLiteral("chloe")});
    VoiceUiFixture::settle();
    EXPECT_EQ(rowNames(list),
              (QStringList{QStringLiteral("Me (you)"), QStringLiteral("Ava"),
                           QStringLiteral("Chloé, speaking"), QStringLiteral("Ben, muted")}));

    f.state->handle(QStringLiteral("voice.left"),
                    QJsonObject{{"channel_id", "v1"}, {"user_id", "u-ann"}, {"username", "ann"}});
    // After ann leaves by server event and the local user leaves the room, the list falls back to
    // the server's count, leaving only ben.
    QCoro::waitFor(f.state->leaveVoice());
    VoiceUiFixture::settle();
    EXPECT_EQ(rowNames(list), QStringList{QStringLiteral("ben")});
}
