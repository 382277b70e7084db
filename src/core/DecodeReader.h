#pragma once

// The reading machinery behind the record decoders: a record's field table
// and the reader that takes its fields from a QJsonValue or a parsed tree.
// Private to the core layer.

#include "core/Decode.h"

#include <QJsonObject>
#include <QVarLengthArray>

namespace DecodeDetail {

// The field names of one record, in the order its decoder reads them, with
// their snake_case wire forms.
class FieldTable {
public:
    FieldTable(std::initializer_list<const char *> names)
    {
        for (const char *name : names) {
            m_camel.append(QLatin1StringView(name));
            QByteArray snake;
            for (const char *c = name; *c; ++c) {
                if (*c >= 'A' && *c <= 'Z') {
                    snake += '_';
                    snake += char(*c - 'A' + 'a');
                } else {
                    snake += *c;
                }
            }
            m_snake.append(snake);
        }
    }
    qsizetype size() const { return m_camel.size(); }
    QLatin1StringView camel(qsizetype i) const { return m_camel[i]; }
    QLatin1StringView snake(qsizetype i) const { return QLatin1StringView(m_snake[i]); }
    bool hasSnakeForm(qsizetype i) const { return m_snake[i].size() != m_camel[i].size(); }
    qsizetype indexOf(const QString &field) const
    {
        for (qsizetype i = 0; i < m_camel.size(); ++i) {
            if (field == m_camel[i])
                return i;
        }
        return -1;
    }

private:
    QList<QLatin1StringView> m_camel;
    QList<QByteArray> m_snake;
};

// The field a key of a parsed tree maps to, or -1.
qsizetype fieldIndex(const FieldTable &table, const JsonDom::Ref &key);

template <class Src> struct SourceOf;
template <> struct SourceOf<QJsonValue> {
    using Value = QJsonValueConstRef;
};
template <> struct SourceOf<JsonDom::Ref> {
    using Value = JsonDom::Ref;
};

bool absent(const QJsonValueConstRef &v);
bool absent(const JsonDom::Ref &v);
bool readInteger(const QJsonValueConstRef &v, qint64 *out);
bool readInteger(const JsonDom::Ref &v, qint64 *out);
QJsonValue asSource(const QJsonValueConstRef &v);
const JsonDom::Ref &asSource(const JsonDom::Ref &v);

// Reads the fields of one JSON object, keys converted by the key rule, from a
// QJsonValue or from a parsed tree alike. The reads come in the table's order.
// When two keys map to one field, the key that sorts last wins (snake_case
// over camelCase); a repeated key, the later one. The first failure is kept
// and every later read is skipped.
template <class Src> class RecordReader {
    using Value = typename SourceOf<Src>::Value;

public:
    RecordReader(const Src &value, const char *record, const FieldTable &table)
        : m_record(record), m_table(table), m_values(table.size())
    {
        if (!value.isObject()) {
            fail(QString(), QStringLiteral("expected an object"));
            return;
        }
        collect(value);
    }

    template <class T> void required(const char *field, T &out)
    {
        const Slot &value = next(field);
        if (failed())
            return;
        if (!value || absent(*value)) {
            fail(QString::fromLatin1(field), QStringLiteral("missing"));
            return;
        }
        read(field, *value, out);
    }

    template <class T> void optional(const char *field, std::optional<T> &out)
    {
        const Slot &value = next(field);
        if (failed() || !value || absent(*value))
            return;
        T inner{};
        if (read(field, *value, inner))
            out = std::move(inner);
    }

    // `out` already holds the default.
    template <class T> void withDefault(const char *field, T &out)
    {
        const Slot &value = next(field);
        if (failed() || !value || absent(*value))
            return;
        read(field, *value, out);
    }

    template <class T> DecodeResult<T> finish(T &&value)
    {
        if (m_error)
            return *std::move(m_error);
        return std::move(value);
    }

private:
    using Slot = std::optional<Value>;

    bool failed() const { return m_error.has_value(); }

    void collect(const QJsonValue &value)
    {
        m_object = value.toObject();
        // Fast path: look every field up by its two canonical spellings. When
        // that accounts for every key of the object, converting each key would
        // give the same result.
        qsizetype matched = 0;
        for (qsizetype i = 0; i < m_table.size(); ++i) {
            if (m_table.hasSnakeForm(i)) {
                const auto it = m_object.constFind(m_table.snake(i));
                if (it != m_object.constEnd()) {
                    m_values[i].emplace(it.value());
                    ++matched;
                }
            }
            const auto it = m_object.constFind(m_table.camel(i));
            if (it != m_object.constEnd()) {
                if (!m_values[i])
                    m_values[i].emplace(it.value());
                ++matched;
            }
        }
        if (matched == m_object.size())
            return;
        // Other spellings or unknown keys: convert every key (they come sorted).
        for (auto &slot : m_values)
            slot.reset();
        for (auto it = m_object.constBegin(); it != m_object.constEnd(); ++it) {
            const qsizetype index = m_table.indexOf(wireKeyToField(it.key()));
            if (index >= 0)
                m_values[index].emplace(it.value());
        }
    }

    void collect(const JsonDom::Ref &value)
    {
        QVarLengthArray<JsonDom::Ref, 12> keys(m_table.size());
        for (JsonDom::Ref key = value.firstChild(); key.isValid();) {
            const JsonDom::Ref item = key.nextSibling();
            const qsizetype index = fieldIndex(m_table, key);
            // A later key wins over an earlier one of the same spelling, as
            // in QJsonDocument; between spellings the one that sorts last.
            if (index >= 0 && (!m_values[index] || !(key.toString() < keys[index].toString()))) {
                m_values[index].emplace(item);
                keys[index] = key;
            }
            key = item.nextSibling();
        }
    }

    const Slot &next(const char *field)
    {
        Q_ASSERT(m_table.camel(m_cursor) == QLatin1StringView(field));
        Q_UNUSED(field);
        return m_values[m_cursor++];
    }

    // Scalars are read straight from the source, without an intermediate value.
    bool read(const char *field, const Value &value, QString &out)
    {
        if (!value.isString())
            return fail(QString::fromLatin1(field), QStringLiteral("expected a string"));
        out = value.toString();
        return true;
    }

    bool read(const char *field, const Value &value, qint64 &out)
    {
        if (!readInteger(value, &out))
            return fail(QString::fromLatin1(field), QStringLiteral("expected an integer"));
        return true;
    }

    bool read(const char *field, const Value &value, bool &out)
    {
        if (!value.isBool())
            return fail(QString::fromLatin1(field), QStringLiteral("expected a boolean"));
        out = value.toBool();
        return true;
    }

    template <class T> bool read(const char *field, const Value &value, T &out)
    {
        auto result = Decoder<T>::decode(asSource(value));
        if (!result) {
            m_error = nest(m_record, QString::fromLatin1(field), result.error());
            return false;
        }
        out = std::move(result).value();
        return true;
    }

    bool fail(const QString &field, const QString &reason)
    {
        m_error = DecodeError{QString::fromLatin1(m_record), field, reason};
        return false;
    }

    const char *m_record;
    const FieldTable &m_table;
    QJsonObject m_object;
    QVarLengthArray<Slot, 12> m_values;
    qsizetype m_cursor = 0;
    std::optional<DecodeError> m_error;
};

} // namespace DecodeDetail
