#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// A compact read-only JSON tree over the bytes it was parsed from: strings
// stay in the source until asked for. The decoder reads REST answers through
// it, which costs far less than building a QJsonDocument first.
class JsonDom {
public:
    enum class Type : quint8 { Null, Bool, Number, String, Array, Object };

    // Parses one JSON value (any type at the top level). False on a syntax error.
    bool parse(const QByteArray &bytes);

    class Ref;
    Ref root() const;

private:
    friend class Ref;
    struct Node {
        Type type = Type::Null;
        bool flag = false; // Bool: the value; String: has escapes; Number: is an exact integer
        qint32 next = -1;  // next sibling (for objects: key, value, key, value, ...)
        qint32 child = -1; // first child of an array or object
        union {
            qint64 integer;
            double real;
            struct {
                qint32 offset;
                qint32 length;
            } text;
        };
        Node() : integer(0) {}
    };

    qint32 parseValue(int depth);
    qint32 parseString();
    qint32 parseNumber();
    qint32 add(Type type);
    void skipSpace();

    QByteArray m_source;
    const char *m_at = nullptr;
    const char *m_end = nullptr;
    std::vector<Node> m_nodes;
    bool m_ok = true;
};

// One value inside a JsonDom.
class JsonDom::Ref {
public:
    Ref() = default;
    Ref(const JsonDom *dom, qint32 node) : m_dom(dom), m_node(node) {}

    bool isValid() const { return m_node >= 0; }
    Type type() const { return node().type; }
    bool isNull() const { return type() == Type::Null; }
    bool isUndefined() const { return false; }
    bool isString() const { return type() == Type::String; }
    bool isBool() const { return type() == Type::Bool; }
    bool isNumber() const { return type() == Type::Number; }
    bool isArray() const { return type() == Type::Array; }
    bool isObject() const { return type() == Type::Object; }

    bool toBool() const { return node().flag; }
    QString toString() const;
    // The number as an exact signed 64-bit integer, if it is one.
    bool toInteger(qint64 *out) const;
    // The raw UTF-8 bytes of a string without escapes, else empty.
    bool rawText(const char **data, qsizetype *size) const;

    // Children of an array or object (for an object: key, value, key, ...).
    Ref firstChild() const { return Ref(m_dom, node().child); }
    Ref nextSibling() const { return Ref(m_dom, node().next); }
    qsizetype childCount() const;

private:
    const Node &node() const { return m_dom->m_nodes[size_t(m_node)]; }

    const JsonDom *m_dom = nullptr;
    qint32 m_node = -1;
};

inline JsonDom::Ref JsonDom::root() const
{
    return Ref(this, m_nodes.empty() ? -1 : 0);
}
