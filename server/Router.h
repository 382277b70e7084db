#pragma once

#include "server/HttpTypes.h"

#include <functional>
#include <vector>

namespace corvalen::server {

// Method + path-pattern dispatch. Patterns are written with "{}" for one
// captured segment, e.g. "/api/v1/servers/{}/channels/{}".
class Router {
public:
    using Handler = std::function<Response(Request &)>;
    enum class Access { Public, Authenticated };

    void add(const QString &method, const QString &pattern, Access access, Handler handler);

    struct Match {
        const Handler *handler = nullptr;
        Access access = Access::Public;
        bool pathKnown = false; // the path exists under another method
    };
    Match match(const QString &method, const QString &path, QStringList &params) const;

private:
    struct Route {
        QString method;
        QStringList segments;
        Access access;
        Handler handler;
    };
    std::vector<Route> m_routes;
};

} // namespace corvalen::server
