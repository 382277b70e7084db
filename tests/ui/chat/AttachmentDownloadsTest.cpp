/*
 * Drives the chat pane's attachment downloads against a fake HTTP server and records each local
 * file the download helper would open, so nothing is launched. Each fixture test points the
 * session at the server and installs a credentials provider that asks the state for a file's
 * authorization. It then shows one message with an attachment and clicks it or triggers a menu
 * action. The checks cover the bearer header on same-origin requests only, a cleaned file name
 * under a private cache root, save-as, cancelling a held response and a failed download. A plain
 * test at the end pins the progress label text.
 */
#include "ui/chat/AttachmentDownloads.h"

#include "FakeHttpServer.h"
#include "app/FileCredentials.h"
#include "app/FileDownload.h"
#include "app/UpdateChecker.h"
#include "state/StateFixture.h"
#include "ui/chat/ChatPane.h"
#include "ui/chat/MessageListView.h"

#include <QDesktopServices>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// Files attached to messages are downloaded by the program with the token
// in a header; only a local copy ever reaches another program.

namespace {

// Stands in for the desktop's handler of web addresses while it lives.
class WebRecorder : public QObject {
    Q_OBJECT
public:
    // While this object lives, QDesktopServices::openUrl on any http or https address calls open
    // here instead of a browser, so a leak of the remote address shows up in opened.
    WebRecorder()
    {
        for (const char *scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // The handlers must be removed before the object dies, or a later openUrl would be dispatched
    // to a deleted receiver.
    ~WebRecorder() override
    {
        for (const char *scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // Every web address handed to the desktop, in order; the tests expect it to stay empty.
    QList<QUrl> opened;

public slots:
    // Has to be a slot called exactly "open", because setUrlHandler finds the method by that name
    // at run time.
    void open(const QUrl &url) { opened.append(url); }
};

class AttachmentDownloading : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Relative attachment paths such as /files/f1 resolve against this address, and the tests
        // expect the token only for requests to it.
        f.session.serverURL = server.baseUrl();
        // As the signed-in window installs it.
        FileCredentials::setProvider(
            [this](const QUrl &url) { return f.state->fileAuthorization(url); });
        // The pane is created after the provider is installed, so the first fetch it starts
        // already gets the header.
        pane = new ChatPane(*f.state, updates);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout reparents the pane to window, which then deletes it; pane stays a plain
        // pointer.
        layout->addWidget(pane);
        window.resize(900, 640);
        window.show();
        // Row rectangles used for clicks are only meaningful once the window is laid out and
        // exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Keeps every downloaded copy inside the temporary directory, where the tests can inspect
        // and count the files.
        downloads()->setPrivateRoot(dir.filePath(QStringLiteral("cache/attachments")));
        // Replaces the launch of a desktop program: the URL is recorded and success reported, so
        // the tests see exactly what would be handed over.
        downloads()->openLocalFile = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
    }
    // The provider is global and captures this fixture, so it is cleared before the fixture is
    // destroyed.
    void TearDown() override { FileCredentials::setProvider({}); }

    // The download helper belongs to the message list, so every test reaches it through the pane.
    AttachmentDownloads *downloads() const { return pane->messageList()->downloads(); }

    // Replaces the channel contents with one message at row 0 in general, from bob, carrying the
    // given URL and name as a PDF; processEvents lets the view lay the row out before a rectangle
    // is asked for.
    void showFile(const QString &url, const QString &filename)
    {
        Message m =
            StateFixture::message(QStringLiteral("m1"), general.id,
                                  StateFixture::author(QStringLiteral("u2"), QStringLiteral("bob")),
                                  QString(), QStringLiteral("2026-01-01T10:00:00Z"));
        m.attachment = Attachment{url, filename, QStringLiteral("application/pdf")};
        f.state->setContentsForTesting({general}, general, {m});
        QCoreApplication::processEvents();
    }

    void clickAttachment()
    {
        MessageListView *list = pane->messageList();
        // A null rectangle means the row has no attachment area; the assertion stops the test
        // instead of clicking the top-left corner.
        const QRect target = list->targetRect(0, MessageRow::Target::Attachment);
        ASSERT_FALSE(target.isNull());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, target.center());
    }

    static QStringList filesUnder(const QString &root)
    {
        QStringList files;
        // Recursive and including hidden entries, so a partial or dot-named file left anywhere
        // under the root is found.
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        return files;
    }

    // Members are destroyed in reverse order: the window and its pane go before the state, server
    // and checker they use, and the temporary directory goes last.
    QTemporaryDir dir;
    FakeHttpServer server;
    StateFixture f;
    UpdateChecker updates{QUrl(), QStringLiteral("1.0.0")};
    QWidget window;
    ChatPane *pane = nullptr;
    // Filled by the openLocalFile replacement set in SetUp.
    QList<QUrl> opened;
    Channel general = StateFixture::channel(QStringLiteral("c1"), QStringLiteral("general"));
};

TEST_F(AttachmentDownloading, OpenDownloadsWithTheHeaderAndHandsOverOnlyTheLocalCopy)
{
    // Anything that would reach the desktop's handler for a web address.
    WebRecorder web;
    // The final false and the empty braces are passed as given to FakeHttpResponse; only status
    // 200 and the body are checked below.
    server.route("GET", QStringLiteral("/files/f1"), {200, "%PDF-1.7 report", {}, false});
    showFile(QStringLiteral("/files/f1"), QString::fromUtf8("../re\u202Eport.pdf"));
    clickAttachment();
    // Opening is asynchronous: the download must finish before openLocalFile is called, so the
    // test waits up to ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 10000));

    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, QStringLiteral("/files/f1"));
    // The token travels only in the Authorization header of the single request.
    EXPECT_EQ(server.requests()[0].header("authorization"), QByteArray("Bearer tok"));
    ASSERT_EQ(opened.size(), 1);
    const QUrl local = opened[0];
    EXPECT_TRUE(local.isLocalFile()) << local.toString().toStdString();
    // Neither the local URL nor anything else handed over carries the token.
    EXPECT_FALSE(local.toString().contains(QStringLiteral("tok")));
    EXPECT_TRUE(web.opened.isEmpty());
    const QFileInfo file(local.toLocalFile());
    EXPECT_EQ(file.fileName(), QStringLiteral("_report.pdf"));
    EXPECT_TRUE(file.absoluteFilePath().startsWith(downloads()->privateRoot()));
    QFile copy(file.absoluteFilePath());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("%PDF-1.7 report"));
    // In Qt's permission flags this mask covers the group and other bits; both checks expect none
    // of them set on the cache root or on the copy's folder.
    const QFileDevice::Permissions others(0x0077);
    EXPECT_EQ(QFileInfo(downloads()->privateRoot()).permissions() & others,
              QFileDevice::Permissions());
    EXPECT_EQ(QFileInfo(file.absolutePath()).permissions() & others, QFileDevice::Permissions());
}

// The attachment names a full URL on a second server, which is a different origin from the
// signed-in one.
TEST_F(AttachmentDownloading, AFileOnAnotherOriginIsFetchedWithoutTheToken)
{
    FakeHttpServer other;
    other.route("GET", QStringLiteral("/files/f1"), {200, "theirs", {}, false});
    showFile(other.baseUrl() + QStringLiteral("/files/f1"), QStringLiteral("theirs.txt"));
    clickAttachment();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 10000));
    ASSERT_EQ(other.requests().size(), 1);
    // The provider gives no authorization for this origin, so the request goes out bare and the
    // signed-in server sees nothing.
    EXPECT_FALSE(other.requests()[0].hasHeader("authorization"));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AttachmentDownloading, SaveAsWritesWhereTheUserChoosesFromASanitisedName)
{
    server.route("GET", QStringLiteral("/files/f1"), {200, "contents", {}, false});
    // Traced from the expected suggestion: the leading dot goes and each slash becomes an
    // underscore, so hidden_.._.._report.pdf cannot climb out of a directory.
    showFile(QStringLiteral("/files/f1"), QStringLiteral(".hidden/../../report.pdf"));
    QString suggested;
    const QString chosen = dir.filePath(QStringLiteral("chosen.pdf"));
    // Stands in for the save dialog: it records the suggested path and answers with a file in the
    // temporary directory.
    downloads()->askSavePath = [&](const QString &path) {
        suggested = path;
        return chosen;
    };
    QSignalSpy saved(downloads(), &AttachmentDownloads::saved);
    // menuForRow builds a new menu; the test deletes it through unique_ptr.
    std::unique_ptr<QMenu> menu(pane->messageList()->menuForRow(0));
    ASSERT_TRUE(menu);
    QAction *saveAs = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == QStringLiteral("Save Attachment As…"))
            saveAs = action;
    ASSERT_TRUE(saveAs);
    saveAs->trigger();
    // saved fires once the file is written at the chosen path.
    ASSERT_TRUE(saved.wait(10000));
    EXPECT_EQ(QFileInfo(suggested).fileName(), QStringLiteral("hidden_.._.._report.pdf"));
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("contents"));
    EXPECT_TRUE(opened.isEmpty()) << "saving opens nothing";
    // Save-as goes through the same authorized download as opening.
    EXPECT_EQ(server.requests()[0].header("authorization"), QByteArray("Bearer tok"));

    // Declining the dialog downloads nothing.
    downloads()->askSavePath = [](const QString &) { return QString(); };
    // An empty answer from the dialog means declined: saveAs returns no download and sends no
    // request, so the count stays at one.
    EXPECT_EQ(downloads()->saveAs(QUrl(server.baseUrl() + QStringLiteral("/files/f1")),
                                  QStringLiteral("x")),
              nullptr);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(AttachmentDownloading, CancelInTheProgressWindowStopsItAndOpensNothing)
{
    // A held response keeps the request open until release is called, leaving the download
    // running.
    server.route("GET", QStringLiteral("/files/big"), FakeHttpResponse::held());
    showFile(QStringLiteral("/files/big"), QStringLiteral("big.iso"));
    clickAttachment();
    // Waiting for the server to hold the request ensures the download has really started before it
    // is cancelled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000));
    ASSERT_EQ(downloads()->running().size(), 1);
    FileDownload *download = downloads()->running().first();
    QProgressDialog *progress = downloads()->progressFor(download);
    ASSERT_TRUE(progress);
    // The dialog may appear with a delay, so its visibility is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress->isVisible(); }, 5000));
    EXPECT_TRUE(progress->labelText().startsWith(QStringLiteral("Downloading big.iso")));
    // The only push button under the progress dialog is taken to be Cancel.
    QPushButton *cancel = progress->findChild<QPushButton *>();
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Cancelling removes the download from running at once, before the server answers.
    EXPECT_TRUE(downloads()->running().isEmpty());
    server.release({200, "late", {}, false});
    // The late body is released and given time to arrive; it must neither be opened nor leave a
    // file behind.
    QTest::qWait(100);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(filesUnder(downloads()->privateRoot()).isEmpty());
}

TEST_F(AttachmentDownloading, AFailedDownloadSaysSoAndOpensNothing)
{
    server.route("GET", QStringLiteral("/files/gone"),
                 FakeHttpResponse::json(404, R"({"error":"File not found"})"));
    showFile(QStringLiteral("/files/gone"), QStringLiteral("gone.pdf"));
    QSignalSpy failed(downloads(), &AttachmentDownloads::failed);
    clickAttachment();
    ASSERT_TRUE(failed.wait(10000));
    // The first argument of failed is the message shown to the user, which names the HTTP status.
    EXPECT_EQ(failed[0][0].toString(),
              QStringLiteral("The server answered 404: the file could not be downloaded."));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(filesUnder(downloads()->privateRoot()).isEmpty());
}

TEST(AttachmentProgress, ShowsTheNameAndTheSizes)
{
    const QLocale locale;
    // With a known total the label reads name, newline, received of total, each size formatted by
    // QLocale with one decimal; for example 1 MiB of 3 MiB.
    EXPECT_EQ(
        AttachmentDownloads::progressText(QStringLiteral("a.pdf"), 1024 * 1024, 3 * 1024 * 1024),
        QStringLiteral("Downloading a.pdf\n%1 of %2")
            .arg(locale.formattedDataSize(1024 * 1024, 1),
                 locale.formattedDataSize(3 * 1024 * 1024, 1)));
    // A total of -1 means the size is unknown, so only the received amount follows the name.
    EXPECT_EQ(AttachmentDownloads::progressText(QStringLiteral("a.pdf"), 512, -1),
              QStringLiteral("Downloading a.pdf\n%1").arg(locale.formattedDataSize(512, 1)));
}

} // namespace

#include "AttachmentDownloadsTest.moc"
