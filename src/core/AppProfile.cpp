/*
 * Checks a profile name against an anchored ASCII pattern and, on refusal, builds a message that
 * shows the name safely.
 */
#include "core/AppProfile.h"

#include <QRegularExpression>

namespace AppProfile {

namespace {

// The refused name as it may be shown: control characters would garble a terminal.
QString printable(const QString &name)
{
    // Cut to twice the allowed length so a huge value cannot flood the message; then each
    // non-printable character becomes '?'.
    QString shown = name.left(kMaxLength * 2);
    for (QChar &c : shown) {
        if (!c.isPrint())
            c = QLatin1Char('?');
    }
    return shown;
}

} // namespace

Result<QString, InvalidName> validate(const QString &name)
{
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,%1}").arg(kMaxLength)));
    // Empty passes without the pattern, which needs at least one character, because empty means
    // the default profile.
    if (name.isEmpty() || allowed.match(name).hasMatch())
        return name;
    return InvalidName{
        QStringLiteral("CORVALEN_PROFILE must be 1 to %1 letters (A-Z, a-z), digits, '-' or "
                       "'_', not \"%2\".")
            .arg(kMaxLength)
            .arg(printable(name))};
}

Result<QString, InvalidName> fromEnvironment()
{
    return validate(qEnvironmentVariable("CORVALEN_PROFILE"));
}

} // namespace AppProfile
