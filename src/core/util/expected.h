#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace quorel {

// Marks a value as the error of an Expected; needed when the value and error types are the same.
template <class E>
struct Unexpected {
    // A constructor rather than aggregate initialisation, so that Unexpected(value) also compiles
    // with compilers that lack C++20's parenthesised aggregate initialisation (the fuzzers' clang).
    Unexpected(E value) : error(std::move(value)) {}
    E error;
};
template <class E>
Unexpected(E) -> Unexpected<E>;

// A value or an error. Failures cross component boundaries as values, never as exceptions.
template <class T, class E>
class Expected {
  public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(E error) requires(!std::is_same_v<T, E>)
        : state_(std::in_place_index<1>, std::move(error)) {}
    template <class F>
    Expected(Unexpected<F> error) : state_(std::in_place_index<1>, E(std::move(error.error))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const E& error() const { return std::get<1>(state_); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

  private:
    std::variant<T, E> state_;
};

}  // namespace quorel
