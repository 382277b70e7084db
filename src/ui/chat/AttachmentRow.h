#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// The line over the composer for a file: while it uploads, its name, a
// progress bar and "Cancel"; once uploaded and waiting to be sent, its name
// and "Remove".
class AttachmentRow : public QWidget {
    Q_OBJECT

public:
    explicit AttachmentRow(QWidget *parent = nullptr);

    void showUploading(const QString &filename, qint64 sent, qint64 total);
    void showWaiting(const QString &filename);

    QLabel *nameLabel() const { return m_name; }
    QPushButton *removeButton() const { return m_remove; }
    QPushButton *cancelButton() const { return m_cancel; }
    QProgressBar *progressBar() const { return m_progress; }

signals:
    void removeClicked();
    void cancelClicked();

private:
    void applyTheme();

    QLabel *m_icon;
    QLabel *m_name;
    QProgressBar *m_progress;
    QPushButton *m_remove;
    QPushButton *m_cancel;
};
