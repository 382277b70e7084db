#pragma once

#include "core/Result.h"

#include <QString>

// An invite to a workspace as a link another person can click:
// corvalen://join/<code>?server=<address>. The link comes from outside the
// program (a chat, a web page, the desktop's URL handler), so every part is
// checked before anything is shown or sent.
struct InviteLink {
    QString code;
    // The http(s) address of the server the code belongs to, without a
    // trailing slash; empty when the link names no server (the signed-in one).
    QString server;

    friend bool operator==(const InviteLink &, const InviteLink &) = default;

    static constexpr int kMaxLength = 2048;
    static constexpr int kMaxCodeLength = 64;

    // The link, or the text that tells the user what is wrong with it.
    static Result<InviteLink, QString> parse(const QString &text);
    // The link that parse() reads back as (`code`, `server`).
    static QString make(const QString &code, const QString &server);
    // Whether two server addresses lead to the same server: scheme and host
    // compared without case, default ports filled in, trailing slashes ignored.
    static bool sameServer(const QString &a, const QString &b);
};
