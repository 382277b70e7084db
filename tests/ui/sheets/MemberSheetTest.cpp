/*
 * Tests the member card sheet built from fixture members. The name, role and handle labels are
 * checked, along with the absence of Send Message on one's own card. Send Message closes the card
 * at once and then opens the conversation through POST /api/v1/dm. Close and Escape dismiss the
 * card without any request.
 */
#include "SheetFixture.h"

#include "ui/sheets/MemberSheet.h"

#include <QLabel>
#include <QPushButton>

namespace {

using MemberCard = SheetFixture;

TEST_F(MemberCard, ShowsNameRoleHandleAndStatus)
{
    struct Case {
        QString userId, name, role, handle;
    };
    const QList<Case> cases = {
        {QStringLiteral("bob"), QStringLiteral("Bob Stone"), QStringLiteral("Member"),
         QStringLiteral("@bob · away")},
        {QStringLiteral("ann"), QStringLiteral("ann"), QStringLiteral("Admin"),
         QStringLiteral("@ann · offline")},
    };
    // When a member has no display name, the name label shows the username ("ann"). The handle
    // label reads "@username · status".
    for (const Case &c : cases) {
        MemberSheet sheet(*f.state, member(*f.state, c.userId));
        EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("memberName"))->text(), c.name);
        EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("memberRole"))->text(), c.role);
        EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("memberHandle"))->text(), c.handle);
    }
}

TEST_F(MemberCard, OwnCardHasNoSendMessage)
{
    MemberSheet own(*f.state, member(*f.state, QStringLiteral("me")));
    // On one's own card the button is never created at all, not merely hidden: there is no child
    // with its object name.
    EXPECT_EQ(own.sendMessageButton(), nullptr);
    EXPECT_FALSE(own.findChild<QPushButton *>(QStringLiteral("memberSendMessage")));
    MemberSheet other(*f.state, member(*f.state, QStringLiteral("bob")));
    ASSERT_TRUE(other.sendMessageButton());
    EXPECT_EQ(other.sendMessageButton()->text(), QStringLiteral("Send Message"));
}

TEST_F(MemberCard, SendMessageClosesAtOnceAndOpensTheConversation)
{
    // The fake server answers with conversation "d7", which must become the active conversation.
    http.route("POST", QStringLiteral("/api/v1/dm"),
               FakeHttpResponse::json(
                   201, R"({"id":"d7","user":{"id":"bob","username":"bob"},"created_at":"t"})"));
    MemberSheet sheet(*f.state, member(*f.state, QStringLiteral("bob")));
    QSignalSpy finished(&sheet, &QDialog::finished);
    sheet.open();
    QTest::mouseClick(sheet.sendMessageButton(), Qt::LeftButton);
    // The card finishes synchronously, and the conversation arrives later through the fake server.
    EXPECT_EQ(finished.size(), 1) << "without waiting for the conversation";
    ASSERT_TRUE(eventually([&] { return f.state->activeConversation().has_value(); }));
    EXPECT_EQ(f.state->activeConversation()->id, QStringLiteral("d7"));
    // The body names the other user and the current server "s1".
    EXPECT_EQ(lastBody("POST", QStringLiteral("/api/v1/dm")),
              StateFixture::json(R"({"user_id":"bob","server_id":"s1"})"));
}

TEST_F(MemberCard, CloseAndEscapeClose)
{
    for (const bool escape : {false, true}) {
        MemberSheet sheet(*f.state, member(*f.state, QStringLiteral("bob")));
        QSignalSpy finished(&sheet, &QDialog::finished);
        sheet.open();
        if (escape)
            QTest::keyClick(&sheet, Qt::Key_Escape);
        else
            QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
        EXPECT_EQ(finished.size(), 1);
    }
    // Neither way of closing the card sends anything.
    EXPECT_TRUE(http.requests().isEmpty());
}

} // namespace
