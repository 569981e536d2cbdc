// The result of a check that failed and has already said why (into the error
// text its caller gave it): it converts to an empty optional of any type and
// to false, so that a check returns `fail(...)` whatever it returns.
#pragma once

#include <optional>

namespace host {

struct Failed {
    template <class T>
    constexpr operator std::optional<T>() const {  // NOLINT(google-explicit-constructor): the point of the type
        return std::nullopt;
    }
    constexpr operator bool() const { return false; }  // NOLINT(google-explicit-constructor)
};

}  // namespace host
