#pragma once

#include <optional>
#include <utility>
#include <variant>

// A value or an error: how every fallible operation reports its outcome.
// Both constructors are implicit so that `return value;` and `return error;`
// read naturally; T and E must be distinct types.
template <class T, class E> class [[nodiscard]] Result {
public:
    // A default-constructed value (needed by generic code such as QCoro::waitFor).
    Result() = default;
    Result(const T &value) : m_state(std::in_place_index<0>, value) {}
    Result(T &&value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(const E &error) : m_state(std::in_place_index<1>, error) {}
    Result(E &&error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T &value() & { return std::get<0>(m_state); }
    const T &value() const & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }

    const E &error() const & { return std::get<1>(m_state); }
    E &&error() && { return std::get<1>(std::move(m_state)); }

    T valueOr(T fallback) const & { return ok() ? value() : std::move(fallback); }

    friend bool operator==(const Result &, const Result &) = default;

private:
    std::variant<T, E> m_state;
};

// The outcome of an operation that yields nothing but may fail.
template <class E> class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(const E &error) : m_error(error) {}
    Result(E &&error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    const E &error() const { return *m_error; }

    friend bool operator==(const Result &, const Result &) = default;

private:
    std::optional<E> m_error;
};
