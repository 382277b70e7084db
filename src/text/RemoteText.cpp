#include "text/RemoteText.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextDocument>

namespace RemoteText {

namespace {

bool isDirectionControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

// Characters that draw nothing and join nothing a reader could see: zero-width
// and word-joining spaces, invisible operators, the byte-order mark, the soft
// hyphen, and the Hangul fillers that make a name look blank.
bool isInvisible(char16_t c)
{
    return c == 0x200B || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || c == 0x180E ||
           c == 0x00AD || c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0;
}

bool isControl(char16_t c)
{
    return (c < 0x20 && c != u'\n' && c != u'\t') || (c >= 0x7F && c <= 0x9F);
}

// Joiners are part of emoji sequences and of several scripts; between Latin
// letters (or at an edge) they only hide a second spelling of a name.
bool isStrayJoiner(const QString &text, qsizetype i)
{
    const char16_t c = text.at(i).unicode();
    if (c != 0x200C && c != 0x200D)
        return false;
    const bool asciiBefore = i == 0 || text.at(i - 1).unicode() < 0x80;
    const bool asciiAfter = i + 1 == text.size() || text.at(i + 1).unicode() < 0x80;
    return asciiBefore || asciiAfter;
}

} // namespace

QString shown(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (isDirectionControl(c) || isInvisible(c) || isControl(c) || isStrayJoiner(text, i))
            continue;
        result.append(QChar(c));
    }
    return result;
}

QString line(const QString &text)
{
    QString result = shown(text);
    for (QChar &c : result) {
        if (c == u'\n' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return result;
}

void setLabel(QLabel *label, const QString &text)
{
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setText(shown(text));
}

void setPlaceholder(QLineEdit *field, const QString &text)
{
    field->setPlaceholderText(line(text));
}

QString toolTip(const QString &text)
{
    // Qt shows a tip as markup exactly when it looks like markup: such a text
    // goes escaped inside a paragraph (so the escapes are decoded, never
    // shown), any other as it is.
    const QString plain = shown(text);
    if (!Qt::mightBeRichText(plain))
        return plain;
    return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(plain.toHtmlEscaped());
}

void setToolTip(QWidget *widget, const QString &text)
{
    widget->setToolTip(toolTip(text));
}

QString menuText(const QString &text)
{
    QString result = line(text);
    result.replace(u'&', QStringLiteral("&&"));
    return result;
}

void setButtonText(QAbstractButton *button, const QString &text)
{
    button->setText(menuText(text));
}

void setAlertDetail(QMessageBox *alert, const QString &text)
{
    if (text.isEmpty()) {
        alert->setInformativeText(QString());
        return;
    }
    // Qt makes its label with the first detail text: a blank one cannot be
    // read as markup before the label is made plain.
    alert->setInformativeText(QStringLiteral(" "));
    for (QLabel *label :
         alert->findChildren<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
        label->setTextInteractionFlags(
            label->textInteractionFlags() &
            ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
    }
    alert->setInformativeText(shown(text));
}

} // namespace RemoteText
