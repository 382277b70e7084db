/*
 * Gives UI tests a started LocalServer and a way to sign in and show a MainView. open() logs in
 * through a fresh AuthStore, builds the view with an update checker that has an empty feed
 * address, and waits until the view reports that its bootstrap is done. SetUp must run before
 * open(), since open() needs the running server's address. auth is declared before view, so the
 * view is destroyed before the store it was given.
 */
#pragma once

#include "MemorySecretBackend.h"

#include "app/UpdateChecker.h"
#include "core/AuthStore.h"
#include "state/AppState.h"
#include "support/LocalServer.h"
#include "ui/MainView.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// One signed-in layout against the local server: alice, owner of "Acme".
class MainViewFixture : public ::testing::Test {
protected:
    explicit MainViewFixture(LocalServer::Options options = {}) : server(std::move(options)) {}

    void SetUp() override { ASSERT_TRUE(server.start()) << server.errorString().toStdString(); }

    // Signs in and shows the layout; waits until its bootstrap has finished.
    MainView *open(const QString &email, const QString &password)
    {
        auth = std::make_unique<AuthStore>(std::make_unique<MemorySecretBackend>());
        // waitFor runs the login coroutine to completion; a failed login leaves no session and
        // open returns null.
        QCoro::waitFor(auth->login(server.baseUrl().toString(), email, password));
        if (!auth->session())
            return nullptr;
        // No release feed: nothing leaves the machine.
        view = std::make_unique<MainView>(auth.get(),
                                          new UpdateChecker(QUrl(), QStringLiteral("1.0")));
        view->resize(1200, 820);
        view->show();
        QSignalSpy loaded(view.get(), &MainView::loaded);
        // isLoaded is checked first because loaded may already have fired during show, and a wait
        // started after that would time out.
        if (!view->isLoaded() && !loaded.wait(10000))
            return nullptr;
        return view.get();
    }

    static bool eventually(const std::function<bool()> &condition, int ms = 8000)
    {
        return QTest::qWaitFor(condition, ms);
    }

    QStringList workspaceNames() const
    {
        QStringList names;
        for (const Server &s : view->state()->servers())
            names << s.name;
        return names;
    }

    LocalServer server;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<MainView> view;
};
