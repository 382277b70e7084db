/*
 * Keeps at most one window-modal dialog in step with a request key. sync compares the current key
 * with the key the open sheet was made for, then keeps, replaces or closes that sheet. A sheet
 * that closes by itself clears the request only while the key still matches.
 */
#include "ui/SheetPresenter.h"

#include <QDialog>

SheetPresenter::SheetPresenter(QWidget *window, Key key, Make make, Clear clear, QObject *parent)
    : QObject(parent), m_window(window), m_key(std::move(key)), m_make(std::move(make)),
      m_clear(std::move(clear))
{
}

void SheetPresenter::sync()
{
    const QString wanted = m_key();
    // A live sheet for the same key is left alone, so calling sync repeatedly never reopens it.
    if (m_sheet && wanted == m_openKey)
        return;
    dismiss();
    if (wanted.isEmpty())
        return;
    QDialog *sheet = m_make(m_window);
    if (!sheet) // nobody presents this request yet
        return;
    m_sheet = sheet;
    m_openKey = wanted;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_sheet != sheet)
            return;
        m_sheet = nullptr;
        // Only the request this sheet was opened for is withdrawn; a newer
        // one stays.
        if (m_key() == m_openKey)
            m_clear();
        m_openKey.clear();
    });
    sheet->open();
}

void SheetPresenter::dismiss()
{
    QDialog *sheet = m_sheet;
    if (!sheet)
        return;
    // Cleared before close(), so the finished handler sees a different m_sheet and returns without
    // withdrawing the request.
    m_sheet = nullptr;
    m_openKey.clear();
    sheet->close();
}
