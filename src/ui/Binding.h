#pragma once

#include <functional>
#include <utility>

// A two-way reference to a value that another object owns: the owner keeps
// the value (and announces its changes); the holder reads and writes it.
template <typename T> class Binding {
public:
    Binding() = default;
    Binding(std::function<T()> get, std::function<void(T)> set)
        : m_get(std::move(get)), m_set(std::move(set))
    {
    }

    // Binds to a getter and a setter of `owner`.
    template <typename Owner, typename Getter, typename Setter>
    static Binding of(Owner *owner, Getter getter, Setter setter)
    {
        return Binding([owner, getter] { return T((owner->*getter)()); },
                       [owner, setter](T value) { (owner->*setter)(std::move(value)); });
    }

    T get() const { return m_get ? m_get() : T(); }
    void set(T value) const
    {
        if (m_set)
            m_set(std::move(value));
    }
    explicit operator bool() const { return bool(m_get); }

private:
    std::function<T()> m_get;
    std::function<void(T)> m_set;
};
