#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

// Keeps one window-modal sheet in step with a request field of the layout.
// The field is described by its key: empty while nothing is asked for, and
// otherwise an identity (a request id, a channel id, "shown") so that a new
// request replaces the sheet of an older one. A sheet that closes by itself
// clears the request it was opened for.
class SheetPresenter : public QObject {
    Q_OBJECT

public:
    using Key = std::function<QString()>;
    using Make = std::function<QDialog *(QWidget *window)>;
    using Clear = std::function<void()>;

    SheetPresenter(QWidget *window, Key key, Make make, Clear clear, QObject *parent = nullptr);

    // Opens, replaces or closes the sheet to match the field; call it
    // whenever the field changes.
    void sync();

    QDialog *sheet() const { return m_sheet; }

private:
    void dismiss();

    QWidget *m_window;
    Key m_key;
    Make m_make;
    Clear m_clear;
    QPointer<QDialog> m_sheet;
    QString m_openKey;
};
