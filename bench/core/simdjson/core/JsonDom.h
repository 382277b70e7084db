/*
 * Implements the JsonDom tree interface over a simdjson DOM: parse fills a root element, and Ref
 * walks the tree as a chain of first children and next siblings. An array's children are its items
 * in order. An object's children alternate key and value, so each member takes two steps of
 * nextSibling, and a key reads as a string. A Ref holds an element or iterators into the parser's
 * document, so it stays usable only until the same thread's parser parses another document.
 */
#pragma once

// The JSON tree interface of core/JsonDom.h backed by simdjson, for the
// comparison program bench_core_decode_history_simdjson only: that program
// compiles the project's decoder against this header (its include folder
// comes first), so both figures come from the same decoding code.

#include <QByteArray>
#include <QString>

#include <simdjson.h>

#include <string_view>

class JsonDom {
public:
    enum class Type : quint8 { Null, Bool, Number, String, Array, Object };

    bool parse(const QByteArray &bytes)
    {
        // One parser reused across documents, as a real replacement would.
        static thread_local simdjson::dom::parser parser;
        // The nesting cap of JsonDom (256 levels below the root); kept when
        // the parser grows for a larger document.
        static thread_local const bool capped = !parser.allocate(1 << 16, 257);
        // get(m_root) returns an error code that is zero on success. A parse error, or a failed
        // allocation in the first parse on this thread, leaves m_ok false, and root() then hands
        // out an invalid Ref.
        m_ok = capped && !parser.parse(bytes.constData(), size_t(bytes.size())).get(m_root);
        return m_ok;
    }

    class Ref;
    Ref root() const;

private:
    simdjson::dom::element m_root;
    bool m_ok = false;
};

class JsonDom::Ref {
public:
    Ref() = default;
    explicit Ref(simdjson::dom::element element) : m_kind(Kind::Alone), m_element(element) {}

    bool isValid() const { return m_kind != Kind::None; }
    // A key has no element of its own and reports String. Every simdjson type not listed (signed,
    // unsigned and floating numbers) maps to Number.
    Type type() const
    {
        if (m_kind == Kind::Key)
            return Type::String;
        switch (m_element.type()) {
        case simdjson::dom::element_type::ARRAY:
            return Type::Array;
        case simdjson::dom::element_type::OBJECT:
            return Type::Object;
        case simdjson::dom::element_type::STRING:
            return Type::String;
        case simdjson::dom::element_type::BOOL:
            return Type::Bool;
        case simdjson::dom::element_type::NULL_VALUE:
            return Type::Null;
        default:
            return Type::Number;
        }
    }
    bool isNull() const { return type() == Type::Null; }
    // simdjson has no undefined value, so this is always false.
    bool isUndefined() const { return false; }
    bool isString() const { return type() == Type::String; }
    bool isBool() const { return type() == Type::Bool; }
    bool isNumber() const { return type() == Type::Number; }
    bool isArray() const { return type() == Type::Array; }
    bool isObject() const { return type() == Type::Object; }

    bool toBool() const
    {
        bool value = false;
        // Any non-boolean element reads as false.
        return !m_element.get_bool().get(value) && value;
    }
    QString toString() const
    {
        const std::string_view text = view();
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    // Signed integers are taken as they are. A double is accepted only when it is whole and inside
    // [-2^63, 2^63), checked before the cast so the cast cannot overflow: 3.0 gives 3, while 3.5
    // and 1e19 are refused. An unsigned element is refused as well.
    bool toInteger(qint64 *out) const
    {
        if (m_kind == Kind::Key)
            return false;
        int64_t integer = 0;
        if (m_element.type() == simdjson::dom::element_type::INT64) {
            if (m_element.get_int64().get(integer))
                return false;
            *out = integer;
            return true;
        }
        double real = 0;
        if (m_element.type() != simdjson::dom::element_type::DOUBLE ||
            m_element.get_double().get(real))
            return false;
        if (real >= -9223372036854775808.0 && real < 9223372036854775808.0 &&
            double(qint64(real)) == real) {
            *out = qint64(real);
            return true;
        }
        return false;
    }
    // The pointer goes into parser-owned memory with no copy, so it is valid only as long as the
    // document.
    bool rawText(const char **data, qsizetype *size) const
    {
        if (!isString())
            return false;
        const std::string_view text = view();
        *data = text.data();
        *size = qsizetype(text.size());
        return true;
    }

    // Empty arrays and objects give an invalid Ref, as do keys and scalars. An object starts at
    // its first key.
    Ref firstChild() const
    {
        if (m_kind == Kind::Key)
            return {};
        simdjson::dom::array array;
        if (!m_element.get_array().get(array)) {
            Ref r;
            r.m_array = array.begin();
            r.m_arrayEnd = array.end();
            return r.m_array == r.m_arrayEnd ? Ref() : r.asItem();
        }
        simdjson::dom::object object;
        if (!m_element.get_object().get(object)) {
            Ref r;
            r.m_object = object.begin();
            r.m_objectEnd = object.end();
            return r.m_object == r.m_objectEnd ? Ref() : r.asKey();
        }
        return {};
    }
    // From a key, the sibling is that member's value at the same iterator. From a value, the
    // object iterator advances to the next key. The root (Alone) has no siblings.
    Ref nextSibling() const
    {
        Ref r = *this;
        switch (m_kind) {
        case Kind::Item:
            ++r.m_array;
            return r.m_array == r.m_arrayEnd ? Ref() : r.asItem();
        case Kind::Key:
            r.m_kind = Kind::Value;
            r.m_element = r.m_object.value();
            return r;
        case Kind::Value:
            ++r.m_object;
            return r.m_object == r.m_objectEnd ? Ref() : r.asKey();
        default:
            return {};
        }
    }
    // Arrays use their stored size. Objects are counted by walking, so an object with two members
    // counts 4, its keys and values both.
    qsizetype childCount() const
    {
        simdjson::dom::array array;
        if (m_kind != Kind::Key && !m_element.get_array().get(array))
            return qsizetype(array.size());
        qsizetype n = 0;
        for (Ref c = firstChild(); c.isValid(); c = c.nextSibling())
            ++n;
        return n;
    }

private:
    enum class Kind : quint8 { None, Alone, Item, Key, Value };

    // Non-strings give an empty view, so toString returns an empty string for them.
    std::string_view view() const
    {
        if (m_kind == Kind::Key)
            return m_object.key();
        std::string_view text;
        return m_element.get_string().get(text) ? std::string_view() : text;
    }
    Ref asItem()
    {
        m_kind = Kind::Item;
        m_element = *m_array;
        return *this;
    }
    Ref asKey()
    {
        m_kind = Kind::Key;
        return *this;
    }

    // m_element is not set for a Key. The array iterators matter only for Item, and the object
    // iterators only for Key and Value.
    Kind m_kind = Kind::None;
    simdjson::dom::element m_element;
    simdjson::dom::array::iterator m_array, m_arrayEnd;
    simdjson::dom::object::iterator m_object, m_objectEnd;
};

inline JsonDom::Ref JsonDom::root() const
{
    return m_ok ? Ref(m_root) : Ref();
}
