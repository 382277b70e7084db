#pragma once

#include "core/Wire.h"

#include <QDialog>

class AppState;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// Message search: Return in the field and "Search" run the same search; each
// result names its author and channel and, when pressed, jumps to that
// message (in its channel, however far back) and closes the sheet. Results
// belong to the state and outlive the sheet.
class SearchSheet : public QDialog {
    Q_OBJECT

public:
    explicit SearchSheet(AppState &state, QWidget *parent = nullptr);

    QLineEdit *queryField() const { return m_query; }
    QPushButton *searchButton() const { return m_search; }
    QPushButton *closeButton() const { return m_close; }
    // The result buttons, in order.
    QList<QPushButton *> resultButtons() const;
    // "<author> · #<channel>", with "channel" for a channel that is not loaded.
    QString resultLabel(const Message &message) const;

    // Jumps to the result and closes, or does nothing when its channel is
    // not in the current workspace's list.
    void openResult(const Message &message);

private:
    void runSearch();
    void rebuildResults();
    QWidget *resultRow(const Message &message);

    AppState &m_state;
    QLineEdit *m_query;
    QPushButton *m_search;
    QPushButton *m_close;
    QWidget *m_list;
    QVBoxLayout *m_rows;
};
