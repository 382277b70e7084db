#pragma once

class QNetworkAccessManager;

// The program's shared HTTP client for files, pictures and the release feed.
// Created on first use, on the main thread; separate from the API client so
// that no cookie and no token reaches these addresses, except the token that
// FileCredentials puts in a header for the signed-in server's own files.
namespace SharedNetwork {
QNetworkAccessManager *manager();
}
