#pragma once

#include <QWidget>

class AppState;
class QComboBox;
class QLabel;
class QPushButton;

// The settings rows about the local copy: what is kept and where, its size
// limit (stored under "localCopyLimitMB") and "Clear local copy".
class LocalCopyRows : public QWidget {
    Q_OBJECT

public:
    explicit LocalCopyRows(AppState &state, QWidget *parent = nullptr);

    // The stored limit in bytes; 0 when none is stored (the default applies).
    static qint64 storedLimitBytes();

    QComboBox *limitPicker() const { return m_limit; }
    QPushButton *clearButton() const { return m_clear; }
    QLabel *usage() const { return m_usage; }

private:
    void chooseLimit(int index);
    void clear();
    void showUsage(const QString &prefix = QString());

    AppState &m_state;
    QComboBox *m_limit;
    QPushButton *m_clear;
    QLabel *m_usage;
};
