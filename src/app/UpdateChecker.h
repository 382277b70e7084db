#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

// Asks the release feed whether a newer version exists and publishes it for
// the chat header to offer. Never installs anything.
class UpdateChecker : public QObject {
    Q_OBJECT
    // Empty while no newer version is known.
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY availableVersionChanged)
    // Empty (invalid) while the feed gave no usable address.
    Q_PROPERTY(QUrl downloadURL READ downloadURL NOTIFY downloadURLChanged)

public:
    static constexpr int kTimeoutMs = 5000;

    // The build's feed and the program's own version.
    explicit UpdateChecker(QObject *parent = nullptr);
    UpdateChecker(const QUrl &feedURL, const QString &localVersion, QObject *parent = nullptr);

    // The request's whole-time limit (5 seconds unless changed).
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    QString availableVersion() const { return m_availableVersion; }
    QUrl downloadURL() const { return m_downloadURL; }

    // One request to the feed; every failure leaves both properties as they are.
    QCoro::Task<> check();

    // Opens downloadURL in the browser, but only an http or https address.
    bool openDownload() const;

    // The numeric parts of a dotted version; parts that are not whole
    // decimal numbers are dropped.
    static QList<qint64> numericParts(const QString &version);
    // Whether `remote` is strictly newer than `local`.
    static bool isNewer(const QString &remote, const QString &local);
    static bool isOpenable(const QUrl &url);

signals:
    void availableVersionChanged();
    void downloadURLChanged();
    // Emitted when a check() has ended, whatever its outcome.
    void checked();

private:
    void apply(const QByteArray &body);

    QUrl m_feedURL;
    QString m_localVersion;
    QString m_availableVersion;
    QUrl m_downloadURL;
    int m_timeoutMs = kTimeoutMs;
};
