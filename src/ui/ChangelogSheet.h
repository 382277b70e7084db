#pragma once

#include <QDialog>

// The "What's new" sheet: the built-in release notes, newest first.
class ChangelogSheet : public QDialog {
    Q_OBJECT

public:
    explicit ChangelogSheet(QWidget *parent = nullptr);

private:
    void applyTheme();
};
