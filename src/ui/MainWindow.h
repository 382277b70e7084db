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

private:
    RootView *m_root;
};
