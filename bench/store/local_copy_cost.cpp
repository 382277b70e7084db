// The local copy's work on its database, timed through SQLite's C interface:
// built once against the system SQLite and once against SQLCipher with a key
// (CORVALEN_BENCH_KEYED), from this one source, so the two programs compare
// the cost of encryption at rest. Both libraries export the same symbols, so
// each program links only one of them.
//
//   bench_store_local_copy_sqlite [folder]
//   bench_store_local_copy_sqlcipher [folder]
//
// The workload is the copy's: the same tables, WAL journal, synchronous
// NORMAL, incremental vacuum; a start-up opens the file, checks the layout
// and reads the newest 500 messages of a channel; messages are written one
// by one, each in its own transaction, then in batches of 10. Prints every
// figure with the machine's load average.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChannels = 20;
constexpr int kMessagesPerChannel = 2000;
constexpr int kNewest = 500;
constexpr int kStarts = 30;
constexpr int kWrites = 1000;
constexpr int kBatch = 10;

#ifdef CORVALEN_BENCH_KEYED
constexpr const char *kLibrary = "SQLCipher";
// A raw 256-bit key, as a key kept in the credential store would be: no
// passphrase derivation at open.
#define CORVALEN_RAW_KEY                                                                           \
    "PRAGMA key = \"x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'\";"
constexpr const char *kRawKey = CORVALEN_RAW_KEY;
// SQLCipher 3 writes 1 KB pages unless told; SQLite's own default, and so the
// copy's, is 4 KB.
constexpr const char *kRawKeyLargePages = CORVALEN_RAW_KEY "PRAGMA cipher_page_size = 4096;";
// A passphrase instead: SQLCipher derives the key (PBKDF2) at every open.
constexpr const char *kPassphrase =
    "PRAGMA key = 'correct horse battery staple'; PRAGMA cipher_page_size = 4096;";
#else
constexpr const char *kLibrary = "SQLite";
#endif

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void check(int rc, sqlite3 *db, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        std::exit(1);
    }
}

void exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
        std::exit(1);
    }
}

int scalar(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db, sql);
    int value = -1;
    if (sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

const char *const kSchema[] = {
    "CREATE TABLE kv(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE servers(id TEXT PRIMARY KEY, position INTEGER NOT NULL, json TEXT NOT NULL)",
    "CREATE TABLE server_details(server_id TEXT PRIMARY KEY, json TEXT NOT NULL)",
    "CREATE TABLE conversations(id TEXT PRIMARY KEY, position INTEGER NOT NULL, json TEXT NOT "
    "NULL)",
    "CREATE TABLE scopes(scope TEXT PRIMARY KEY, opened_at INTEGER NOT NULL)",
    "CREATE TABLE messages(scope TEXT NOT NULL, id TEXT NOT NULL, created_at TEXT NOT NULL, json "
    "TEXT NOT NULL, PRIMARY KEY(scope, id))",
    "CREATE INDEX messages_by_time ON messages(scope, created_at)",
    "CREATE TABLE outbox(seq INTEGER PRIMARY KEY AUTOINCREMENT, nonce TEXT NOT NULL UNIQUE, kind "
    "TEXT NOT NULL, scope TEXT NOT NULL, payload TEXT NOT NULL, created_at TEXT NOT NULL)",
};

// SQLCipher 3.4 is built on SQLite 3.15, older than the upsert clause
// (3.24) the copy's writer uses; this is what it writes in either program.
constexpr const char *kWriteMessage =
    "INSERT OR REPLACE INTO messages(scope, id, created_at, json) VALUES(?, ?, ?, ?)";
constexpr const char *kUpsertMessage =
    "INSERT INTO messages(scope, id, created_at, json) VALUES(?, ?, ?, ?) ON CONFLICT(scope, id) "
    "DO UPDATE SET created_at = excluded.created_at, json = excluded.json";
constexpr const char *kNewestMessages =
    "SELECT json FROM (SELECT json, created_at, rowid AS r FROM messages WHERE scope = ? ORDER BY "
    "created_at DESC, rowid DESC LIMIT ?) ORDER BY created_at, r";

// A message record as the copy keeps it: the server's JSON, about 600 bytes.
std::string messageJson(int channel, int n)
{
    std::string body =
        "<p>Message " + std::to_string(n) + " in channel " + std::to_string(channel) + ": ";
    while (body.size() < 280)
        body += "the quick brown fox jumps over the lazy dog ";
    body += "</p>";
    return "{\"id\":\"m-" + std::to_string(channel) + "-" + std::to_string(n) +
           "\",\"channel_id\":\"c-" + std::to_string(channel) +
           "\",\"author\":{\"id\":\"u-7\",\"username\":\"ada\",\"display_name\":\"Ada "
           "Lovelace\",\"avatar_url\":\"/files/avatars/u-7.png\"},\"content\":\"" +
           body + "\",\"created_at\":\"" + std::to_string(1700000000 + n) +
           "\",\"edited_at\":null,\"attachments\":[],\"reactions\":[],\"reply_count\":0}";
}

std::string createdAt(int n)
{
    char text[32];
    const int seconds = n % 60, minutes = (n / 60) % 60, hours = (n / 3600) % 24;
    std::snprintf(text, sizeof text, "2026-12-%02dT%02d:%02d:%02dZ", 1 + n / 86400, hours, minutes,
                  seconds);
    return text;
}

sqlite3 *openCopy(const std::string &path, const char *key)
{
    sqlite3 *db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
          db, "open");
    sqlite3_busy_timeout(db, 5000);
    if (key)
        exec(db, key);
    exec(db, "PRAGMA auto_vacuum = INCREMENTAL");
    exec(db, "PRAGMA journal_mode = WAL");
    exec(db, "PRAGMA synchronous = NORMAL");
    // The layout check reads the file's header: with a wrong key this fails.
    if (scalar(db, "PRAGMA user_version") == 0) {
        exec(db, "BEGIN");
        for (const char *statement : kSchema)
            exec(db, statement);
        exec(db, "PRAGMA user_version = 2");
        exec(db, "COMMIT");
    }
    return db;
}

void bindText(sqlite3_stmt *statement, int index, const std::string &text)
{
    sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

void writeMessage(sqlite3 *db, sqlite3_stmt *statement, int channel, int n)
{
    sqlite3_reset(statement);
    bindText(statement, 1, "c:c-" + std::to_string(channel));
    bindText(statement, 2, "m-" + std::to_string(channel) + "-" + std::to_string(n));
    bindText(statement, 3, createdAt(n));
    bindText(statement, 4, messageJson(channel, n));
    check(sqlite3_step(statement), db, "write");
}

int readNewest(sqlite3 *db, int channel)
{
    sqlite3_stmt *statement = nullptr;
    check(sqlite3_prepare_v2(db, kNewestMessages, -1, &statement, nullptr), db, "prepare read");
    bindText(statement, 1, "c:c-" + std::to_string(channel));
    sqlite3_bind_int(statement, 2, kNewest);
    int rows = 0;
    size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        bytes += size_t(sqlite3_column_bytes(statement, 0));
        ++rows;
    }
    sqlite3_finalize(statement);
    return bytes > 0 ? rows : 0;
}

struct Figures {
    double median = 0, p90 = 0, max = 0;
};

Figures figuresOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[size_t(q * double(samples.size() - 1))]; };
    return {at(0.5), at(0.9), samples.back()};
}

void print(const char *what, const Figures &f)
{
    std::printf("  %-46s median %8.3f ms, p90 %8.3f ms, max %8.3f ms\n", what, f.median, f.p90,
                f.max);
}

// Starts the copy kStarts times: open, layout check, newest 500 messages.
void measureStarts(const std::string &path, const char *key, const char *label)
{
    std::vector<double> starts;
    for (int i = 0; i < kStarts; ++i) {
        const auto start = Clock::now();
        sqlite3 *db = openCopy(path, key);
        const int rows = readNewest(db, i % kChannels);
        starts.push_back(msSince(start));
        sqlite3_close(db);
        if (rows != kNewest) {
            std::fprintf(stderr, "read %d rows, expected %d\n", rows, kNewest);
            std::exit(1);
        }
    }
    print(label, figuresOf(starts));
}

// Fills a copy, starts it kStarts times, then writes kWrites messages one
// per transaction and kWrites in batches of kBatch.
void runSuite(const std::string &folder, const char *label, const char *key)
{
    const std::string path =
        folder + "/corvalen-bench-copy-" + std::to_string(getpid()) + ".sqlite";
    const auto removeFiles = [&](const std::string &file) {
        for (const char *suffix : {"", "-wal", "-shm"})
            std::remove((file + suffix).c_str());
    };
    removeFiles(path);
    std::printf("%s %s, %s, load average %s\n", kLibrary, sqlite3_libversion(), label,
                loadAverage().c_str());

    // A copy of 20 channels of 2,000 messages each (about 30 MB).
    auto start = Clock::now();
    sqlite3 *db = openCopy(path, key);
    {
        sqlite3_stmt *write = nullptr;
        check(sqlite3_prepare_v2(db, kWriteMessage, -1, &write, nullptr), db, "prepare write");
        exec(db, "BEGIN");
        for (int channel = 0; channel < kChannels; ++channel)
            for (int n = 0; n < kMessagesPerChannel; ++n)
                writeMessage(db, write, channel, n);
        exec(db, "COMMIT");
        sqlite3_finalize(write);
    }
    sqlite3_stmt *upsert = nullptr;
    const bool upsertKnown =
        sqlite3_prepare_v2(db, kUpsertMessage, -1, &upsert, nullptr) == SQLITE_OK;
    sqlite3_finalize(upsert);
    std::printf("  filled %d messages in one transaction in %.0f ms, %d pages of %d bytes; the "
                "copy's upsert statement %s\n",
                kChannels * kMessagesPerChannel, msSince(start), scalar(db, "PRAGMA page_count"),
                scalar(db, "PRAGMA page_size"),
                upsertKnown ? "is understood" : "is NOT understood by this library");
    sqlite3_close(db);

    std::printf("start-up (open, layout check, newest %d messages), %d starts:\n", kNewest,
                kStarts);
    measureStarts(path, key, "start");
#ifdef CORVALEN_BENCH_KEYED
    if (key == kRawKeyLargePages) {
        // The same file keyed by a passphrase, for comparison.
        const std::string other = path + ".passphrase";
        sqlite3 *source = openCopy(path, key);
        const std::string attach = "ATTACH DATABASE '" + other +
                                   "' AS other KEY 'correct horse battery staple'; PRAGMA "
                                   "other.cipher_page_size = 4096;";
        exec(source, attach.c_str());
        exec(source, "SELECT sqlcipher_export('other')");
        exec(source, "PRAGMA other.user_version = 2");
        exec(source, "DETACH DATABASE other");
        sqlite3_close(source);
        measureStarts(other, kPassphrase, "start, key derived from a passphrase");
        removeFiles(other);
    }
#endif

    db = openCopy(path, key);
    sqlite3_stmt *write = nullptr;
    check(sqlite3_prepare_v2(db, kWriteMessage, -1, &write, nullptr), db, "prepare write");
    std::vector<double> single;
    start = Clock::now();
    for (int n = 0; n < kWrites; ++n) {
        const auto one = Clock::now();
        exec(db, "BEGIN");
        writeMessage(db, write, n % kChannels, kMessagesPerChannel + n);
        exec(db, "COMMIT");
        single.push_back(msSince(one));
    }
    const double singleTotal = msSince(start);
    std::vector<double> batches;
    start = Clock::now();
    for (int n = 0; n < kWrites; n += kBatch) {
        const auto one = Clock::now();
        exec(db, "BEGIN");
        for (int i = 0; i < kBatch; ++i)
            writeMessage(db, write, (n + i) % kChannels, kMessagesPerChannel + kWrites + n + i);
        exec(db, "COMMIT");
        batches.push_back(msSince(one));
    }
    const double batchTotal = msSince(start);
    sqlite3_finalize(write);
    sqlite3_close(db);
    std::printf("writes, %d messages:\n", kWrites);
    print("one per transaction", figuresOf(single));
    std::printf("  %-46s %8.1f ms in all, %.1f us a message\n", "", singleTotal,
                singleTotal * 1000 / kWrites);
    print("10 per transaction (a batch)", figuresOf(batches));
    std::printf("  %-46s %8.1f ms in all, %.1f us a message\n", "", batchTotal,
                batchTotal * 1000 / kWrites);
    std::printf("  load average after: %s\n", loadAverage().c_str());
    removeFiles(path);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
#ifdef CORVALEN_BENCH_KEYED
    runSuite(folder, "raw 256-bit key, 4 KB pages", kRawKeyLargePages);
    runSuite(folder, "raw 256-bit key, SQLCipher's default 1 KB pages", kRawKey);
#else
    runSuite(folder, "no key", nullptr);
#endif
    return 0;
}
