/*
 * Builds the signed-in window around one AppState, with four columns: workspace rail, sidebar,
 * chat and a thread column that is visible only while the state has a thread parent. Child widgets
 * and shortcuts never open sheets directly. They write request fields through Binding or the
 * setters, each setter emits its changed signal only on a real change, and one SheetPresenter per
 * field syncs the open sheet with that field. The create-workspace and error alerts are opened and
 * closed the same way, from m_showCreateWorkspace and the state's lastError. The first showEvent
 * starts the state's bootstrap; later shows rerun only the update check.
 */
#include "ui/MainView.h"

#include "ui/voice/MediaSettingsRows.h"
#include "voice/MediaPreferences.h"

#include "app/FileCredentials.h"
#include "app/UpdateChecker.h"
#include "core/AppProfile.h"
#include "core/AuthStore.h"
#include "state/AppState.h"
#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/AlertStyle.h"
#include "ui/ChangelogSheet.h"
#include "ui/SheetPresenter.h"
#include "ui/ThemeStyle.h"
#include "ui/chat/ChatPane.h"
#include "ui/chat/ThreadPane.h"
#include "ui/rail/RailButton.h"
#include "ui/rail/WorkspaceRail.h"
#include "ui/sheets/ChannelAccessSheet.h"
#include "ui/sheets/ChannelFormSheet.h"
#include "ui/sheets/JoinWorkspaceDialog.h"
#include "ui/sheets/LocalCopyRows.h"
#include "ui/sheets/MemberSheet.h"
#include "ui/sheets/QuickSwitcher.h"
#include "ui/sheets/SearchSheet.h"
#include "ui/sheets/SettingsView.h"
#include "ui/sheets/WorkspaceSettingsView.h"
#include "ui/sidebar/SidebarView.h"

#include <QDir>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <utility>

namespace {

// Fixed column widths. The chat column alone stretches, taking whatever width is left.
constexpr int kSidebarWidth = 240;
constexpr int kThreadWidth = 320;

// Notifies only real changes, so that observers (and sheets) see each change once.
template <typename T> bool assign(T &field, T value)
{
    // Example: calling setShowSearch(true) twice emits showSearchChanged once. The second call
    // finds the field already true and returns false.
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

// The local copy lives in the user's data folder, one folder per profile.
// CORVALEN_NO_LOCAL_COPY=1 runs without one (the tests' windows do).
AppStateServices stateServices()
{
    // A default-constructed services value means no local copy. It is returned when the
    // environment variable is 1 or when the platform gives no writable data folder.
    AppStateServices services;
    if (qEnvironmentVariableIntValue("CORVALEN_NO_LOCAL_COPY") == 1)
        return services;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty())
        return services;
    const QString profile = AppProfile::fromEnvironment().valueOr(QString());
    services.localCopyMaxBytes = LocalCopyRows::storedLimitBytes();
    services.localCopyFolder = QDir(data).filePath(
        QStringLiteral("local-copy/") + (profile.isEmpty() ? QStringLiteral("default") : profile));
    return services;
}

} // namespace

// The new UpdateChecker has no parent here. The main constructor reparents it to this view, so it
// is destroyed with the view.
MainView::MainView(AuthStore *auth, QWidget *parent) : MainView(auth, new UpdateChecker, parent) {}

MainView::MainView(AuthStore *auth, UpdateChecker *updates, QWidget *parent)
    : QWidget(parent), m_auth(auth), m_state(new AppState(*auth, stateServices(), this)),
      m_updates(updates)
{
    setObjectName(QStringLiteral("mainView"));
    setAccessibleName(tr("Corvalen"));
    m_updates->setParent(this);
    // Files and pictures of this session's server are fetched with its token
    // in a header; once the session's state is gone, with none.
    FileCredentials::setProvider([state = QPointer<AppState>(m_state)](const QUrl &url) {
        return state ? state->fileAuthorization(url) : QByteArray();
    });

    m_columns = new QHBoxLayout(this);
    m_columns->setContentsMargins(0, 0, 0, 0);
    m_columns->setSpacing(0);

    // Binding::of pairs a getter with a setter, so the rail and sidebar read and write this view's
    // request fields, and every write still goes through assign and its signal.
    m_rail = new WorkspaceRail(
        *m_state, *m_auth,
        Binding<bool>::of(this, &MainView::showCreateWorkspace, &MainView::setShowCreateWorkspace));
    SidebarBindings bindings;
    bindings.showSettings =
        Binding<bool>::of(this, &MainView::showSettings, &MainView::setShowSettings);
    bindings.showWorkspace =
        Binding<bool>::of(this, &MainView::showWorkspace, &MainView::setShowWorkspace);
    bindings.showSearch = Binding<bool>::of(this, &MainView::showSearch, &MainView::setShowSearch);
    bindings.showChangelog =
        Binding<bool>::of(this, &MainView::showChangelog, &MainView::setShowChangelog);
    bindings.channelForm = Binding<std::optional<ChannelFormRequest>>::of(
        this, &MainView::channelForm, &MainView::setChannelForm);
    bindings.accessChannel = Binding<std::optional<Channel>>::of(this, &MainView::accessChannel,
                                                                 &MainView::setAccessChannel);
    bindings.selectedMember = Binding<std::optional<Member>>::of(this, &MainView::selectedMember,
                                                                 &MainView::setSelectedMember);
    m_sidebar = new SidebarView(*m_state, *m_auth, std::move(bindings));
    m_sidebar->setFixedWidth(kSidebarWidth);
    m_chat = createChatColumn();
    m_thread = createThreadColumn();
    m_thread->setFixedWidth(kThreadWidth);

    m_columns->addWidget(m_rail);
    m_columns->addWidget(m_sidebar);
    m_columns->addWidget(m_chat, 1);
    m_columns->addWidget(m_thread);
    connect(m_rail, &WorkspaceRail::joinRequested, this, [this] { setShowJoinWorkspace(true); });
    auto *quickSwitch = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
    // The window context fires the shortcut wherever focus is inside this window, not only when
    // this widget has it.
    quickSwitch->setContext(Qt::WindowShortcut);
    connect(quickSwitch, &QShortcut::activated, this, [this] { setShowQuickSwitcher(true); });
    auto *search = new QShortcut(SidebarView::searchKeys(), this);
    search->setContext(Qt::WindowShortcut);
    connect(search, &QShortcut::activated, this, [this] { setShowSearch(true); });
    // Rail and sidebar rebuild their focusable lists as content changes, so the whole tab chain is
    // recomputed each time.
    connect(m_rail, &WorkspaceRail::focusOrderChanged, this, &MainView::orderTabs);
    connect(m_sidebar, &SidebarView::focusOrderChanged, this, &MainView::orderTabs);
    orderTabs();

    connect(m_state, &AppState::threadParentChanged, this, &MainView::syncThreadColumn);
    connect(m_state, &AppState::lastErrorChanged, this, &MainView::syncErrorAlert);
    connect(this, &MainView::showCreateWorkspaceChanged, this, &MainView::syncCreateAlert);
    // The alert's edits come back through textValueChanged into setCreateWorkspaceName. Comparing
    // first stops that loop, so only changes made elsewhere are pushed into the open field.
    connect(this, &MainView::createWorkspaceNameChanged, this, [this] {
        if (m_createAlert && m_createAlert->textValue() != m_createWorkspaceName)
            m_createAlert->setTextValue(m_createWorkspaceName);
    });
    hookSheets();
    // Brings the thread column into line with the state's current thread parent before the first
    // show.
    syncThreadColumn();
    ThemeStyle::follow(this, [this] { update(); });
}

MainView::~MainView() = default;

QWidget *MainView::createChatColumn()
{
    auto *chat = new ChatPane(*m_state, *m_updates);
    chat->setAccessibleName(tr("Chat"));
    chat->setMinimumWidth(320);
    return chat;
}

QWidget *MainView::createThreadColumn()
{
    auto *thread = new ThreadPane(*m_state);
    thread->setAccessibleName(tr("Thread"));
    return thread;
}

void MainView::orderTabs()
{
    // Chains neighbours pairwise: n widgets give n−1 setTabOrder calls, and a list of fewer than
    // two sets nothing.
    const QList<QWidget *> order = m_rail->focusOrder() + m_sidebar->focusOrder();
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

void MainView::syncThreadColumn()
{
    m_thread->setVisible(m_state->threadParent().has_value());
}

// ---- sheets ---------------------------------------------------------------

void MainView::presentSheet(void (MainView::*changed)(), std::function<QString()> key,
                            std::function<QDialog *(QWidget *)> make, std::function<void()> clear)
{
    // The presenter is a child of this view. From then on, each emission of the changed signal
    // calls its sync, which reads key, calls make to create a sheet and gets clear as the call
    // that resets the field.
    auto *presenter =
        new SheetPresenter(this, std::move(key), std::move(make), std::move(clear), this);
    connect(this, changed, presenter, &SheetPresenter::sync);
    m_presenters.append(presenter);
    // The changelog presenter is kept separately, so changelogSheet can return its sheet without
    // scanning the list.
    if (changed == &MainView::showChangelogChanged)
        m_changelog = presenter;
}

void MainView::hookSheets()
{
    // The boolean sheets get a key of "shown" or an empty string. The record sheets below use the
    // record's id, so requesting a different channel or member changes the key even while one is
    // already set.
    const auto flag = [](bool shown) { return shown ? QStringLiteral("shown") : QString(); };
    presentSheet(
        &MainView::showChangelogChanged, [this, flag] { return flag(m_showChangelog); },
        [](QWidget *window) { return new ChangelogSheet(window); },
        [this] { setShowChangelog(false); });
    presentSheet(
        &MainView::showSettingsChanged, [this, flag] { return flag(m_showSettings); },
        [this](QWidget *window) {
            auto *settings = new SettingsView(*m_auth, *m_state, window);
            settings->addMediaRows(new MediaSettingsRows(MediaPreferences::shared()));
            return settings;
        },
        [this] { setShowSettings(false); });
    presentSheet(
        &MainView::showWorkspaceChanged, [this, flag] { return flag(m_showWorkspace); },
        [this](QWidget *window) { return new WorkspaceSettingsView(*m_state, window); },
        [this] { setShowWorkspace(false); });
    presentSheet(
        &MainView::showSearchChanged, [this, flag] { return flag(m_showSearch); },
        [this](QWidget *window) { return new SearchSheet(*m_state, window); },
        [this] { setShowSearch(false); });
    presentSheet(
        &MainView::channelFormChanged,
        [this] { return m_channelForm ? m_channelForm->id : QString(); },
        [this](QWidget *window) { return new ChannelFormSheet(*m_state, *m_channelForm, window); },
        [this] { setChannelForm(std::nullopt); });
    presentSheet(
        &MainView::accessChannelChanged,
        [this] { return m_accessChannel ? m_accessChannel->id : QString(); },
        [this](QWidget *window) {
            return new ChannelAccessSheet(*m_state, *m_accessChannel, window);
        },
        [this] { setAccessChannel(std::nullopt); });
    presentSheet(
        &MainView::selectedMemberChanged,
        [this] { return m_selectedMember ? m_selectedMember->userId : QString(); },
        [this](QWidget *window) { return new MemberSheet(*m_state, *m_selectedMember, window); },
        [this] { setSelectedMember(std::nullopt); });
    presentSheet(
        &MainView::showQuickSwitcherChanged, [this, flag] { return flag(m_showQuickSwitcher); },
        [this](QWidget *window) {
            auto *switcher = new QuickSwitcher(*m_state, window);
            // What was chosen is where the user goes on typing.
            connect(switcher, &QDialog::accepted, this, [this] {
                if (auto *pane = qobject_cast<ChatPane *>(m_chat))
                    pane->focusComposer();
            });
            return switcher;
        },
        [this] { setShowQuickSwitcher(false); });
    presentSheet(
        &MainView::showJoinWorkspaceChanged, [this, flag] { return flag(m_showJoinWorkspace); },
        [this](QWidget *window) {
            auto *sheet = new JoinWorkspaceDialog(*m_state, window);
            if (!m_joinCode.isEmpty())
                sheet->setCode(std::exchange(m_joinCode, QString()));
            return sheet;
        },
        [this] { setShowJoinWorkspace(false); });
}

QDialog *MainView::presentedSheet() const
{
    // Presenters are searched in the order hookSheets registered them, and the first open sheet
    // wins.
    for (SheetPresenter *presenter : m_presenters)
        if (presenter->sheet())
            return presenter->sheet();
    return nullptr;
}

QDialog *MainView::changelogSheet() const
{
    return m_changelog ? m_changelog->sheet() : nullptr;
}

// ---- request fields ---------------------------------------------------------

void MainView::setShowSettings(bool show)
{
    if (assign(m_showSettings, show))
        emit showSettingsChanged();
}

void MainView::setShowWorkspace(bool show)
{
    if (assign(m_showWorkspace, show))
        emit showWorkspaceChanged();
}

void MainView::setShowSearch(bool show)
{
    if (assign(m_showSearch, show))
        emit showSearchChanged();
}

void MainView::setShowChangelog(bool show)
{
    if (assign(m_showChangelog, show))
        emit showChangelogChanged();
}

void MainView::setShowCreateWorkspace(bool show)
{
    if (assign(m_showCreateWorkspace, show))
        emit showCreateWorkspaceChanged();
}

void MainView::setCreateWorkspaceName(const QString &name)
{
    if (assign(m_createWorkspaceName, name))
        emit createWorkspaceNameChanged();
}

void MainView::setChannelForm(std::optional<ChannelFormRequest> request)
{
    if (assign(m_channelForm, std::move(request)))
        emit channelFormChanged();
}

void MainView::setAccessChannel(std::optional<Channel> channel)
{
    if (assign(m_accessChannel, std::move(channel)))
        emit accessChannelChanged();
}

void MainView::setSelectedMember(std::optional<Member> member)
{
    if (assign(m_selectedMember, std::move(member)))
        emit selectedMemberChanged();
}

void MainView::setShowQuickSwitcher(bool show)
{
    if (assign(m_showQuickSwitcher, show))
        emit showQuickSwitcherChanged();
}

void MainView::setShowJoinWorkspace(bool show)
{
    if (assign(m_showJoinWorkspace, show))
        emit showJoinWorkspaceChanged();
}

void MainView::openJoinWorkspace(const QString &code)
{
    // A link opened while the sheet is up fills in the sheet that is there.
    if (auto *sheet = qobject_cast<JoinWorkspaceDialog *>(presentedSheet());
        sheet && m_showJoinWorkspace) {
        sheet->setCode(code);
        return;
    }
    // The code is kept only for the length of the setter call. When the flag was false, the signal
    // runs the presenter's sync, whose make hands it to the new sheet. When the flag was already
    // true, nothing fires and the code is simply dropped.
    m_joinCode = code;
    setShowJoinWorkspace(true);
    m_joinCode.clear();
}

// ---- create-workspace alert -------------------------------------------------

void MainView::syncCreateAlert()
{
    // Resetting the flag rejects an open alert. Its finished handler then clears the pointer.
    if (!m_showCreateWorkspace) {
        if (m_createAlert)
            m_createAlert->reject();
        return;
    }
    // Already open: nothing to do, so repeated true values never stack alerts.
    if (m_createAlert)
        return;
    auto *alert = new QInputDialog(this);
    m_createAlert = alert;
    alert->setObjectName(QStringLiteral("createWorkspaceAlert"));
    // The dialog deletes itself on close. open() below shows it window-modal without blocking, so
    // the constructor and callers return at once.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setWindowTitle(tr("Create workspace"));
    alert->setLabelText(tr("Create workspace"));
    alert->setInputMode(QInputDialog::TextInput);
    alert->setOkButtonText(tr("Create"));
    alert->setCancelButtonText(tr("Cancel"));
    alert->setTextValue(m_createWorkspaceName);
    if (auto *field = alert->findChild<QLineEdit *>()) {
        field->setPlaceholderText(tr("Workspace name"));
        field->setAccessibleName(tr("Workspace name"));
    }
    if (auto *label = alert->findChild<QLabel *>())
        label->setFont(ThemeStyle::font(13, QFont::Bold));
    AlertStyle::apply(alert);
    // The field is bound to createWorkspaceName: what is typed stays there
    // when the alert is cancelled.
    connect(alert, &QInputDialog::textValueChanged, this, &MainView::setCreateWorkspaceName);
    connect(alert, &QDialog::accepted, this, &MainView::createWorkspaceFromAlert);
    // The check by identity makes sure a newer alert stored in m_createAlert is not forgotten when
    // an older one finishes. Every ending, accepted or cancelled, resets the request flag.
    connect(alert, &QDialog::finished, this, [this, alert] {
        if (m_createAlert == alert)
            m_createAlert = nullptr;
        setShowCreateWorkspace(false);
    });
    alert->open();
}

// Trims only spaces and tabs at both ends, not other whitespace. Example: "  Team\t" gives "Team",
// and "   " gives an empty string.
QString MainView::trimmedWorkspaceName(const QString &typed)
{
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0;
    qsizetype end = typed.size();
    while (begin < end && blank(typed.at(begin)))
        ++begin;
    while (end > begin && blank(typed.at(end - 1)))
        --end;
    return typed.mid(begin, end - begin);
}

void MainView::createWorkspaceFromAlert()
{
    // The stored name is cleared before the create starts, so the next alert opens empty. A blank
    // name is dropped without a request.
    const QString name = trimmedWorkspaceName(m_createWorkspaceName);
    setCreateWorkspaceName(QString());
    if (name.isEmpty())
        return;
    createWorkspace(name);
}

// The name is taken by value, so it stays alive across the suspension.
QCoro::Task<> MainView::createWorkspace(QString name)
{
    // Success selects the new workspace; failure lands in lastError.
    co_await m_state->createWorkspace(std::move(name));
}

// ---- error alert --------------------------------------------------------------

void MainView::syncErrorAlert()
{
    const std::optional<QString> &error = m_state->lastError();
    // Once the error is gone, any open alert is rejected. Its finished handler then clears the
    // pointer and calls clearLastError.
    if (!error) {
        if (m_errorAlert)
            m_errorAlert->reject();
        return;
    }
    if (m_errorAlert) {
        // Always the current text.
        RemoteText::setAlertDetail(m_errorAlert, *error);
        return;
    }
    auto *alert = new QMessageBox(this);
    m_errorAlert = alert;
    alert->setObjectName(QStringLiteral("errorAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    AlertStyle::setTitleAndMessage(alert, tr("Error"), *error);
    AlertStyle::apply(alert);
    alert->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // OK has the reject role and is also the escape button, so Return, Escape and OK all close the
    // alert the same way.
    QPushButton *ok = alert->addButton(tr("OK"), QMessageBox::RejectRole);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(ok);
    // However the alert closes, the error has been seen.
    connect(alert, &QDialog::finished, this, [this, alert] {
        if (m_errorAlert == alert)
            m_errorAlert = nullptr;
        m_state->clearLastError();
    });
    alert->open();
}

// ---- start-up -----------------------------------------------------------------

void MainView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    start();
}

QCoro::Task<> MainView::start()
{
    // The bootstrap runs once per state, and the update check only after it
    // has finished: an appearance while it is still running leaves the check
    // to the bootstrap's own job.
    if (m_started && !m_loaded)
        co_return;
    QPointer<MainView> self(this);
    if (!m_started) {
        m_started = true;
        co_await m_state->bootstrap();
        // The view can be destroyed during the bootstrap. Then no member is touched, and loaded is
        // never emitted.
        if (!self)
            co_return;
        m_loaded = true;
        emit loaded();
    }
    co_await m_updates->check();
}

// ---- misc ---------------------------------------------------------------------

QAbstractButton *MainView::signOutButton() const
{
    return m_rail->signOutButton();
}

QString MainView::workspaceName() const
{
    // Empty when no workspace is selected.
    const std::optional<Server> &current = m_state->currentSummary();
    return current ? current->name : QString();
}

QStringList MainView::channelNames() const
{
    QStringList names;
    for (const Channel &channel : m_state->channels())
        names.append(channel.name);
    return names;
}

void MainView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::bg());
}
