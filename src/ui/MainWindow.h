#pragma once

#include <QMainWindow>

class AuthStore;
class RootView;

// The program's one window: created once, hidden (not destroyed) when
// closed, shown again when the program is re-activated.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(AuthStore *auth, QWidget *parent = nullptr);

    RootView *rootView() const { return m_root; }

    // Gives the content its initial and minimum sizes, with the window's menu
    // bar on top of them; again once the menu bar has been filled.
    void applyContentSizes();

protected:
    void showEvent(QShowEvent *event) override;

private:
    RootView *m_root;
    bool m_shownOnce = false;
};
