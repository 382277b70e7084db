/*
 * One dialog serves three requests, chosen by the request's mode: creating a channel, renaming a
 * category or creating a category. The name field calls updateSave on every edit. save() sends the
 * trimmed name to the matching AppState call and locks the field while it waits, then accepts
 * without looking at any result. If the dialog is destroyed during the await, the coroutine stops
 * before touching it.
 */
#include "ui/sheets/ChannelFormSheet.h"

#include "state/AppState.h"
#include "ui/ThemeStyle.h"
#include "ui/sheets/SheetStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

ChannelFormSheet::ChannelFormSheet(AppState &state, ChannelFormRequest request, QWidget *parent)
    : QDialog(parent), m_state(state), m_request(std::move(request)), m_name(new QLineEdit),
      m_cancel(new QPushButton(tr("Cancel"))), m_save(new QPushButton(tr("Save")))
{
    setObjectName(QStringLiteral("channelFormSheet"));
    setWindowTitle(title(m_request));
    setWindowModality(Qt::WindowModal);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    // The dialog is fixed to its layout's size hint, so it cannot be resized.
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto *heading = SheetStyle::label(title(m_request), 16, QFont::Bold);
    heading->setObjectName(QStringLiteral("channelFormTitle"));
    column->addWidget(heading);

    m_name->setObjectName(QStringLiteral("channelFormName"));
    m_name->setPlaceholderText(tr("Name"));
    m_name->setAccessibleName(tr("Name"));
    m_name->setFont(ThemeStyle::font(13));
    m_name->setFixedWidth(320);
    // Only a rename starts with text, the category's current name; when no category is given the
    // field starts blank.
    if (m_request.mode == ChannelFormRequest::Mode::renameCategory && m_request.category)
        m_name->setText(m_request.category->name);
    column->addWidget(m_name);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel->setObjectName(QStringLiteral("channelFormCancel"));
    m_cancel->setAutoDefault(false);
    m_save->setObjectName(QStringLiteral("channelFormSave"));
    SheetStyle::primary(m_save);
    m_save->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    connect(m_name, &QLineEdit::textChanged, this, &ChannelFormSheet::updateSave);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    // With an empty field this leaves Save disabled at first.
    updateSave();
    SheetStyle::apply(this);
    m_name->setFocus();
}

QString ChannelFormSheet::title(const ChannelFormRequest &request)
{
    switch (request.mode) {
    case ChannelFormRequest::Mode::createChannel:
        // Any type other than "voice" gets the text-channel title.
        return request.type == QLatin1String("voice") ? tr("Create voice channel")
                                                      : tr("Create text channel");
    case ChannelFormRequest::Mode::renameCategory:
        return tr("Rename category");
    case ChannelFormRequest::Mode::createCategory:
        return tr("Create category");
    }
    // This is reached only for a mode value outside the three listed.
    return QString();
}

void ChannelFormSheet::updateSave()
{
    // A name of only whitespace counts as blank: "  " trims to empty and keeps Save off.
    m_save->setEnabled(!m_saving && !m_name->text().trimmed().isEmpty());
}

QCoro::Task<> ChannelFormSheet::save()
{
    // Return reaches the default button even while it is disabled.
    if (m_saving || m_name->text().trimmed().isEmpty())
        co_return;
    QPointer<ChannelFormSheet> self(this);
    m_saving = true;
    updateSave();
    // The field is never unlocked, because the sheet closes once the request returns.
    m_name->setReadOnly(true);
    const QString name = m_name->text().trimmed();
    switch (m_request.mode) {
    case ChannelFormRequest::Mode::createChannel:
        co_await m_state.createChannel(name, m_request.type, m_request.categoryId);
        break;
    case ChannelFormRequest::Mode::renameCategory:
        // With no category set nothing is sent, yet the sheet still closes below.
        if (m_request.category)
            co_await m_state.renameCategory(m_request.category->id, name);
        break;
    case ChannelFormRequest::Mode::createCategory:
        co_await m_state.createCategory(name);
        break;
    }
    if (!self)
        co_return;
    m_saving = false;
    accept();
}
