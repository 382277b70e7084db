#pragma once

class QNetworkAccessManager;

// The program's shared HTTP client for requests without credentials (images,
// the release feed). Created on first use, on the main thread; separate from
// the API client so no token or cookie can reach these addresses.
namespace SharedNetwork {
QNetworkAccessManager *manager();
}
