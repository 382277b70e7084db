#include "app/FileNames.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace FileNames {
namespace {

// Every kind of space counts, so that a second pass finds nothing to trim.
void chopDotsAndSpaces(QString &name)
{
    while (!name.isEmpty() && (name.back() == QLatin1Char('.') || name.back().isSpace()))
        name.chop(1);
}

bool dropped(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:       // C0, DEL, C1
    case QChar::Other_Format:        // bidirectional marks and overrides, zero-width
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
    case QChar::Other_NotAssigned:
        return true;
    default:
        return false;
    }
}

// Cuts at most `bytes` of UTF-8 from the front, never inside a character.
QString leftUtf8(const QString &text, int bytes)
{
    QString out;
    int used = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size();
        const QString c = pair ? text.mid(i, 2) : text.mid(i, 1);
        const int size = int(c.toUtf8().size());
        if (used + size > bytes)
            break;
        out += c;
        used += size;
        i += pair ? 1 : 0;
    }
    return out;
}

// At most kMaxBytes, keeping a short extension.
QString fitted(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    const QString base = name.left(name.size() - extension.size());
    QString cut = leftUtf8(base, kMaxBytes - int(extension.toUtf8().size()));
    // The cut may end on a dot or a space, which names must not end with.
    chopDotsAndSpaces(cut);
    return cut + extension;
}

} // namespace

QString sanitised(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isSurrogate()) {
            // A whole pair stays; a lone half goes.
            if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
                out += c;
                out += name.at(++i);
            }
            continue;
        }
        if (dropped(c))
            continue;
        out += QStringLiteral("/\\<>:\"|?*").contains(c) ? QChar(u'_') : c;
    }
    out = out.trimmed();
    while (!out.isEmpty() && (out.front() == QLatin1Char('.') || out.front().isSpace()))
        out.remove(0, 1);
    chopDotsAndSpaces(out);

    if (out.toUtf8().size() > kMaxBytes)
        out = fitted(out);
    // After the cut, which can leave a device name ("CON . . .z" becomes
    // "CON.z"); the mark may need a second cut.
    static const QRegularExpression reserved(
        QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    if (reserved.match(out).hasMatch()) {
        out.prepend(QLatin1Char('_'));
        if (out.toUtf8().size() > kMaxBytes)
            out = fitted(out);
    }

    return out.isEmpty() || out.startsWith(QLatin1Char('.')) ? QStringLiteral("download") : out;
}

QString privateDownloadFolder(const QString &root)
{
    if (root.isEmpty() || !QDir().mkpath(root))
        return {};
    // Checked before the change of access, which would follow a link.
    if (QFileInfo(root).isSymLink())
        return {};
    QFile::setPermissions(root,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QFileInfo info(root);
    if (info.isSymLink() || !info.isDir())
        return {};
#ifdef Q_OS_UNIX
    if (info.ownerId() != ::getuid())
        return {};
#endif
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (info.permissions() & others)
        return {};
    return info.absoluteFilePath();
}

} // namespace FileNames
