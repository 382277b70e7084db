/*
 * Returns one network manager, created on first call as a child of the application, recreated if
 * deleted.
 */
#include "app/SharedNetwork.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>

namespace SharedNetwork {

QNetworkAccessManager *manager()
{
    static QPointer<QNetworkAccessManager> shared;
    if (!shared)
        shared = new QNetworkAccessManager(QCoreApplication::instance());
    return shared;
}

} // namespace SharedNetwork
