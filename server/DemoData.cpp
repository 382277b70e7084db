/*
 * Builds the demo workspace in one database transaction: four users, a workspace with members, two
 * categories, seven channels, channel messages with a thread and reactions, a group that owns a
 * restricted channel, and a direct conversation. seedHistory fills one channel with 3,000
 * backdated notes. seedDemoData and addDemoHistory both use it; addDemoHistory adds #history to an
 * existing demo workspace that lacks it. Each channel message is inserted through
 * CorvalenServer::insertMessage, and its created_at is then overwritten. This makes timestamps
 * follow a synthetic clock rather than the moment of insertion.
 */
#include "server/DemoData.h"

#include "server/CorvalenServer.h"
#include "server/Crypto.h"

#include <QDateTime>

#include <iterator>

namespace corvalen::server {

namespace {
// The user index must be below the caller's user count; in seedDemoData 0 to 3 follow the people
// order demo, maya, tomas, priya.
struct DemoMessage {
    int user; // index into the users
    const char *html;
};

// One conversation in #general that uses every construct of the message dialect.
const DemoMessage kGeneral[] = {
    {1, "<p>Good morning, everyone! ☀️</p>"},
    {2, "<p>Morning! The <strong>release candidate</strong> is up for review.</p>"},
    {0, "<p>Great. I'll have a look after the stand-up.</p>"},
    {3,
     "<p>Reminder: the <em>design critique</em> moved to <strong><em>Thursday</em></strong>.</p>"},
    {1, "<p>Checklist for today:</p><ul><li><p>finish the changelog</p></li><li><p>tag "
        "<code>v3.0.70</code></p></li><li><p>announce in #random</p></li></ul>"},
    {2, "<p>The old build script is <s>still needed</s> gone for good.</p>"},
    {0, "<p>Nice. For the record, the fix was one line:</p><pre><code>if (count &lt; limit "
        "&amp;&amp; !done)\n    retry();</code></pre>"},
    {3, "<blockquote><p>Simplicity is prerequisite for reliability.</p></blockquote><p>Quoting "
        "that in the retro.</p>"},
    {1, "<p>Line one<br/>line two of the same paragraph.</p><p><br/></p><p>And a new "
        "paragraph after an empty line.</p>"},
    {2, "<p>Use <code>&lt;br/&gt;</code> for soft breaks &amp; <code>&lt;p&gt;</code> for "
        "paragraphs.</p>"},
    {0, "<p><strong>Heads-up:</strong> staging restarts at <code>14:00</code>.</p>"},
    {3, "<p>Thanks for the heads-up! <strong><s>Panic</s></strong> noted.</p>"},
};

const DemoMessage kRandom[] = {
    {2, "<p>Anyone up for lunch at the new ramen place? 🍜</p>"},
    {3, "<p>Count me in!</p>"},
    {1, "<p>Only if we're back by <em>one</em>.</p>"},
    {0, "<p>I'll book a table for four.</p>"},
    {2, "<ul><li><p>tonkotsu</p></li><li><p>shoyu</p></li><li><p>miso</p></li></ul>"},
};

const DemoMessage kEngineering[] = {
    {2, "<p>CI is green again after the flaky socket test was fixed.</p>"},
    {0, "<p>What was the cause?</p>"},
    {2, "<p>A fixed port. Tests now listen on port <code>0</code> and read the port back.</p>"},
    {1, "<pre><code>server.listen(QHostAddress::LocalHost, 0);\nconst auto port = "
        "server.serverPort();</code></pre>"},
    {3, "<blockquote><p>Never use fixed ports in tests.</p></blockquote><p>Adding it to the "
        "guide.</p>"},
    {0, "<p>👍 Thanks, all.</p>"},
};

const DemoMessage kDesign[] = {
    {3, "<p>New icon set is in the shared folder.</p>"},
    {1, "<p>The <em>dark</em> variants look great.</p>"},
    {0, "<p>Can we try a slightly warmer accent colour?</p>"},
};

const DemoMessage kLeads[] = {
    {0, "<p>This channel is only for the <strong>Leads</strong> group.</p>"},
    {1, "<p>Q3 planning notes are ready; let's go through them on Monday.</p>"},
};
// #history: enough messages that reading back to the first one takes many
// pages. One every three minutes, ending before the other channels begin.
constexpr int kHistoryMessages = 3000;
// Seconds between history notes: 3,000 × 180 s = 540,000 s, so the history spans 150 hours before
// its end time.
constexpr qint64 kHistoryStep = 3 * 60;

// Stops at the first failed insert or update and returns false, leaving the caller's transaction
// to roll back. users must not be empty, since authors are picked by index modulo its size.
bool seedHistory(CorvalenServer &server, const QString &channel, const QStringList &users,
                 qint64 end)
{
    const char *const topics[] = {"the <strong>release checklist</strong>",
                                  "yesterday's <em>incident review</em>",
                                  "the onboarding guide",
                                  "<code>build.sh</code> timings",
                                  "the Q3 roadmap",
                                  "the design tokens",
                                  "customer feedback from this week"};
    // The clock advances before each update, so the first note lands at end − 539,820 and the note
    // with i = 2999 lands exactly at end.
    qint64 clock = end - kHistoryMessages * kHistoryStep;
    for (int i = 0; i < kHistoryMessages; ++i) {
        QString html;
        // Every other note cycles through the topics: i = 1 gives "Note 2 of 3,000 about"
        // topics[1], and i = 7 wraps back to topics[0].
        if (i == 0)
            html = QStringLiteral("<p>Welcome to <strong>#history</strong>: this is its first "
                                  "message, 3,000 messages before the newest.</p>");
        else
            html = QStringLiteral("<p>Note %1 of 3,000 about %2.</p>")
                       .arg(i + 1)
                       .arg(QString::fromUtf8(topics[i % std::size(topics)]));
        // Authors rotate: with four users, note i = 5 is written by users[1].
        const auto row = server.insertMessage(channel, users[i % users.size()], html, {});
        if (!row)
            return false;
        clock += kHistoryStep;
        // Backdating after the insert makes created_at order match insertion order, one step
        // apart.
        if (!server.db().run(QStringLiteral("UPDATE messages SET created_at = ? WHERE id = ?"),
                             {CorvalenServer::timeText(clock), row->id}))
            return false;
    }
    return true;
}
} // namespace

bool seedDemoData(CorvalenServer &server, QString *error)
{
    const ServerConfig &config = server.config();
    Database &db = server.db();
    Transaction tx(db);
    // Sets the error text only when a destination was passed; returning then destroys tx, which
    // rolls back the open transaction.
    const auto fail = [error](const QString &what) {
        if (error)
            *error = QStringLiteral("cannot create the demo data: %1").arg(what);
        return false;
    };

    struct Person {
        const char *username;
        QString email;
        const char *display;
    };
    // The order matters: index 0 owns the workspace and gets the demo password, and index 1
    // becomes admin and may get the second password.
    const Person people[] = {
        {"demo", config.demoEmail, "Demo User"},
        {"maya", QStringLiteral("maya@corvalen.local"), "Maya Lindqvist"},
        {"tomas", QStringLiteral("tomas@corvalen.local"), "Tomás Ortega"},
        {"priya", QStringLiteral("priya@corvalen.local"), "Priya Natarajan"},
    };
    QStringList users;
    for (const auto &p : people) {
        // Only the demo account can sign in (and the second one when it has a
        // password of its own); the others get unknowable passwords.
        const QString password = users.isEmpty() ? config.demoPassword
                                 : users.size() == 1 && !config.demoSecondPassword.isEmpty()
                                     ? config.demoSecondPassword
                                     : crypto::randomToken(24);
        // Only the hash is stored; a missing id aborts the whole seed before the workspace exists.
        const auto id =
            server.createUser(QString::fromUtf8(p.username), p.email,
                              crypto::hashPassword(password), QString::fromUtf8(p.display));
        if (!id)
            return fail(QStringLiteral("users"));
        users << *id;
    }

    // The first user is the owner; the other three are added with explicit roles.
    const auto sid = server.createWorkspace(users[0], QStringLiteral("Corvalen Demo"), false);
    if (!sid)
        return fail(QStringLiteral("workspace"));
    server.addMember(*sid, users[1], QStringLiteral("admin"));
    server.addMember(*sid, users[2], QStringLiteral("member"));
    server.addMember(*sid, users[3], QStringLiteral("member"));

    // Channels are filed under these two categories; Lounge is the one voice channel.
    const auto text = server.createCategory(*sid, QStringLiteral("Text Channels"));
    const auto team = server.createCategory(*sid, QStringLiteral("Team"));
    if (!text || !team)
        return fail(QStringLiteral("categories"));
    const auto general =
        server.createChannel(*sid, QStringLiteral("general"), QStringLiteral("text"), *text,
                             QStringLiteral("Company-wide announcements and chat"));
    const auto random =
        server.createChannel(*sid, QStringLiteral("random"), QStringLiteral("text"), *text,
                             QStringLiteral("Lunch, links and everything else"));
    const auto engineering =
        server.createChannel(*sid, QStringLiteral("engineering"), QStringLiteral("text"), *text);
    const auto history =
        server.createChannel(*sid, QStringLiteral("history"), QStringLiteral("text"), *text,
                             QStringLiteral("3,000 messages to scroll back through"));
    const auto design =
        server.createChannel(*sid, QStringLiteral("design"), QStringLiteral("text"), *team);
    const auto leads = server.createChannel(*sid, QStringLiteral("leads"), QStringLiteral("text"),
                                            *team, QStringLiteral("Restricted to the Leads group"));
    const auto lounge =
        server.createChannel(*sid, QStringLiteral("Lounge"), QStringLiteral("voice"), *team);
    if (!general || !random || !engineering || !history || !design || !leads || !lounge)
        return fail(QStringLiteral("channels"));

    // Messages spread over the last hours, oldest first.
    qint64 clock = QDateTime::currentSecsSinceEpoch() - 6 * 3600;
    // seedHistory gets the clock by value, so its notes end at now − 6 h and everything posted
    // below comes after them.
    if (!seedHistory(server, *history, users, clock))
        return fail(QStringLiteral("history"));
    QStringList generalIds;
    // Every post moves the shared clock 7 minutes on, across channels in call order. The 28
    // channel messages plus 3 replies cover 217 minutes. A failed insert yields an empty id.
    const auto post = [&](const QString &channel, const DemoMessage &m, const QString &parent) {
        const auto row =
            server.insertMessage(channel, users[m.user], QString::fromUtf8(m.html), parent);
        if (!row)
            return QString();
        clock += 7 * 60;
        db.run(QStringLiteral("UPDATE messages SET created_at = ? WHERE id = ?"),
               {CorvalenServer::timeText(clock), row->id});
        return row->id;
    };
    for (const auto &m : kGeneral)
        generalIds << post(*general, m, {});
    for (const auto &m : kRandom)
        post(*random, m, {});
    for (const auto &m : kEngineering)
        post(*engineering, m, {});
    for (const auto &m : kDesign)
        post(*design, m, {});
    for (const auto &m : kLeads)
        post(*leads, m, {});
    // Only #general's ids are checked, because the thread and the reactions index generalIds by
    // position.
    if (generalIds.contains(QString()))
        return fail(QStringLiteral("messages"));

    // A thread under the release-candidate message.
    const DemoMessage replies[] = {
        {0, "<p>Reviewed: two small comments, otherwise good to go.</p>"},
        {2, "<p>Thanks! Both addressed.</p>"},
        {1, "<p>Approved ✅</p>"},
    };
    // generalIds[1] is the release-candidate message, the second entry of kGeneral.
    for (const auto &m : replies)
        post(*general, m, generalIds[1]);

    // Reactions.
    const struct {
        // The message field indexes kGeneral/generalIds and the user field indexes users: {6, 1,
        // "😄"} is maya reacting to the one-line fix message.
        int message;
        int user;
        const char *emoji;
    } reactions[] = {{0, 0, "👋"}, {0, 2, "👋"}, {0, 3, "👋"},  {1, 0, "🎉"}, {1, 3, "🎉"},
                     {6, 1, "😄"}, {7, 2, "💯"}, {10, 1, "👍"}, {10, 2, "👍"}};
    // seq numbers the reactions 1 to 9 in list order.
    qint64 seq = 0;
    for (const auto &r : reactions) {
        db.run(QStringLiteral("INSERT INTO reactions (message_id, user_id, emoji, seq) VALUES "
                              "(?, ?, ?, ?)"),
               {generalIds[r.message], users[r.user], QString::fromUtf8(r.emoji), ++seq});
    }

    // A group that owns the restricted channel.
    const QString group = crypto::newId();
    // The Leads group is created by the demo user. Its members are demo and maya, with seq 1 and
    // 2. The channel_access row then makes it the only principal listed for #leads.
    db.run(QStringLiteral("INSERT INTO groups_ (id, server_id, name, color, created_by, seq) "
                          "VALUES (?, ?, 'Leads', '#E67E22', ?, 1)"),
           {group, *sid, users[0]});
    db.run(QStringLiteral("INSERT INTO group_members (group_id, user_id, seq) VALUES (?, ?, 1), "
                          "(?, ?, 2)"),
           {group, users[0], group, users[1]});
    db.run(QStringLiteral("INSERT INTO channel_access (channel_id, principal_type, principal_id, "
                          "position) VALUES (?, 'group', ?, 0)"),
           {*leads, group});

    // A direct conversation between the demo user and Maya.
    const QString conversation = crypto::newId();
    // Ordering the ids stores the pair the same way whichever user is named first.
    const QString a = std::min(users[0], users[1]);
    const QString b = std::max(users[0], users[1]);
    db.run(QStringLiteral("INSERT INTO dm_conversations (id, user_a, user_b, created_at) VALUES "
                          "(?, ?, ?, ?)"),
           {conversation, a, b, CorvalenServer::timeText(clock)});
    const DemoMessage dms[] = {
        {1, "<p>Hey! Do you have a minute to look at the <strong>Q3</strong> notes?</p>"},
        {0, "<p>Sure, sending comments in a bit.</p>"},
        {1, "<p>Thanks 🙏</p>"},
    };
    // Direct messages follow one minute apart after the last channel message. The conversation's
    // created_at is the clock before the first of them.
    for (const auto &m : dms) {
        clock += 60;
        db.run(QStringLiteral("INSERT INTO dm_messages (id, conversation_id, author_id, content, "
                              "created_at) VALUES (?, ?, ?, ?, ?)"),
               {crypto::newId(), conversation, users[m.user], QString::fromUtf8(m.html),
                CorvalenServer::timeText(clock)});
    }
    // Nothing above is kept unless this commit succeeds.
    if (!tx.commit())
        return fail(QStringLiteral("commit"));
    return true;
}

// Looks up the demo owner's earliest workspace named Corvalen Demo. It returns true without
// changes when there is none or when it already has a channel named history.
bool addDemoHistory(CorvalenServer &server, QString *error)
{
    Database &db = server.db();
    // Yields the first column of the first row as text, or an empty string; a failed query
    // therefore reads as "not found".
    const auto one = [&db](const QString &sql, const QVariantList &binds) {
        auto q = db.exec(sql, binds);
        return q && q->next() ? q->value(0).toString() : QString();
    };
    const QString sid = one(QStringLiteral("SELECT s.id FROM servers s JOIN users u ON u.id = "
                                           "s.owner_id WHERE u.email = ? AND s.name = ? ORDER BY "
                                           "s.seq LIMIT 1"),
                            {server.config().demoEmail, QStringLiteral("Corvalen Demo")});
    if (sid.isEmpty() ||
        !one(QStringLiteral("SELECT id FROM channels WHERE server_id = ? AND name = 'history'"),
             {sid})
             .isEmpty())
        return true;
    // #history goes into the first category by position; with no categories the empty id is passed
    // on as is.
    const QString category = one(
        QStringLiteral("SELECT id FROM categories WHERE server_id = ? ORDER BY position LIMIT 1"),
        {sid});
    QStringList users;
    // Members in join order become the rotating authors of the notes.
    if (auto q = db.exec(
            QStringLiteral("SELECT user_id FROM members WHERE server_id = ? ORDER BY seq"), {sid}))
        while (q->next())
            users << q->value(0).toString();
    // The transaction starts after the lookups, so the channel and its notes are kept together or
    // not at all.
    Transaction tx(db);
    const auto history =
        server.createChannel(sid, QStringLiteral("history"), QStringLiteral("text"), category,
                             QStringLiteral("3,000 messages to scroll back through"));
    // Short-circuiting keeps an empty author list from ever reaching seedHistory.
    if (users.isEmpty() || !history ||
        !seedHistory(server, *history, users, QDateTime::currentSecsSinceEpoch() - 6 * 3600) ||
        !tx.commit()) {
        if (error)
            *error = QStringLiteral("cannot add #history to the demo data");
        return false;
    }
    return true;
}

} // namespace corvalen::server
