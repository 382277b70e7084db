/*
 * Asks for an invite code and joins the workspace it names through AppState. Join is enabled only
 * while the trimmed code is non-empty and no join is in flight. join() locks the field during the
 * request. After it, attemptFinished reports the outcome, and then the dialog either accepts or
 * unlocks the field and selects the code for retyping. Callers can fill the field through setCode,
 * except while a join runs.
 */
#include "ui/sheets/JoinWorkspaceDialog.h"

#include "core/APIClient.h"
#include "state/AppState.h"
#include "text/RemoteText.h"
#include "ui/ThemeStyle.h"
#include "ui/sheets/SheetStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

JoinWorkspaceDialog::JoinWorkspaceDialog(AppState &state, QWidget *parent)
    : QDialog(parent), m_state(state), m_code(new QLineEdit), m_server(new QLabel),
      m_cancel(new QPushButton(tr("Cancel"))), m_join(new QPushButton(tr("Join")))
{
    setObjectName(QStringLiteral("joinWorkspaceSheet"));
    setWindowTitle(tr("Join with invite code"));
    setWindowModality(Qt::WindowModal);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(SheetStyle::label(tr("Join with invite code"), 16, QFont::Bold));
    auto *hint = SheetStyle::dim(
        SheetStyle::label(tr("Ask a member of the workspace for an invite code."), 11));
    column->addWidget(hint);
    m_code->setObjectName(QStringLiteral("inviteCodeField"));
    m_code->setPlaceholderText(tr("Invite code"));
    m_code->setAccessibleName(tr("Invite code"));
    m_code->setFont(ThemeStyle::font(13));
    m_code->setFixedWidth(320);
    column->addWidget(m_code);
    // The server line is shown only when the API client has a base URL; otherwise it would read
    // "Server: " with nothing after it.
    const std::optional<QUrl> &server = m_state.api().baseURL();
    m_server->setObjectName(QStringLiteral("joinServerLabel"));
    RemoteText::setLabel(m_server,
                         tr("Server: %1").arg(server ? server->toDisplayString() : QString()));
    m_server->setAccessibleName(m_server->text());
    m_server->setFont(ThemeStyle::font(11));
    m_server->setFixedWidth(320);
    m_server->setWordWrap(true);
    SheetStyle::dim(m_server);
    m_server->setVisible(server.has_value());
    column->addWidget(m_server);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel->setObjectName(QStringLiteral("joinCancel"));
    m_cancel->setAutoDefault(false);
    m_join->setObjectName(QStringLiteral("joinButton"));
    SheetStyle::primary(m_join);
    m_join->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_join);
    column->addLayout(buttons);

    connect(m_code, &QLineEdit::textChanged, this, &JoinWorkspaceDialog::updateJoin);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_join, &QPushButton::clicked, this, [this] { join(); });
    updateJoin();
    SheetStyle::apply(this);
    m_code->setFocus();
}

void JoinWorkspaceDialog::setCode(const QString &code)
{
    // Replacing the code mid-request would show a code other than the one being joined.
    if (m_joining)
        return;
    m_code->setText(code);
    // Moving focus to Join lets Return confirm the filled-in code at once.
    m_join->setFocus();
}

void JoinWorkspaceDialog::updateJoin()
{
    m_join->setEnabled(!m_joining && !m_code->text().trimmed().isEmpty());
}

QCoro::Task<> JoinWorkspaceDialog::join()
{
    // Return can reach the default button while it is disabled, so the same checks as updateJoin
    // are repeated here.
    if (m_joining || m_code->text().trimmed().isEmpty())
        co_return;
    QPointer<JoinWorkspaceDialog> self(this);
    m_joining = true;
    m_code->setReadOnly(true);
    updateJoin();
    const bool joined = co_await m_state.joinWorkspace(m_code->text());
    // The dialog may have been closed while waiting; if so, nothing here is touched.
    if (!self)
        co_return;
    m_joining = false;
    m_code->setReadOnly(false);
    updateJoin();
    // Listeners hear the result before accept() closes the dialog.
    emit attemptFinished(joined);
    // On failure the whole code is selected, so typing replaces it.
    if (joined)
        accept();
    else
        m_code->selectAll();
}
