#pragma once

#include "core/Wire.h"

#include <QDialog>

#include <variant>

class AppState;
class QLineEdit;
class QListWidget;

// Ctrl+K: type to filter the current workspace's channels, direct
// conversations and members; arrows move, Return (or a click) opens one.
class QuickSwitcher : public QDialog {
    Q_OBJECT

public:
    using Target = std::variant<Channel, DMConversation, Member>;

    explicit QuickSwitcher(AppState &state, QWidget *parent = nullptr);

    QLineEdit *filterField() const { return m_filter; }
    QListWidget *list() const { return m_list; }
    // The shown entries, in order, as their visible texts.
    QStringList shownTexts() const;
    // Opens the highlighted entry and closes; nothing when the list is empty.
    void openCurrent();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void openTarget(const Target &target);

    AppState &m_state;
    QLineEdit *m_filter;
    QListWidget *m_list;
    QList<Target> m_targets; // parallel to the list's rows
};
