#pragma once

#include "LiveFixture.h"

#include <QTemporaryDir>

// A live fixture whose clients can get a state with a local copy in a
// folder of the test's own.
class LocalCopyFixture : public LiveFixture {
protected:
    QTemporaryDir folder;

    std::unique_ptr<AppState> stateWithCopy(Client &client, qint64 maxBytes = 0)
    {
        AppStateServices services;
        services.notifier = &client.notifier;
        services.localCopyFolder = folder.path();
        services.localCopyMaxBytes = maxBytes;
        return std::make_unique<AppState>(client.auth, services);
    }
};
