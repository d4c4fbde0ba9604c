// A list attribute's encodable form: a span over its items.
#pragma once

#include "lib/support/Span.h"

namespace chip {
namespace app {
namespace DataModel {

template <typename T>
struct List : public Span<T> {
    constexpr List() : Span<T>() {}
    constexpr List(T* data, size_t size) : Span<T>(data, size) {}
    template <size_t N>
    constexpr explicit List(T (&array)[N]) : Span<T>(array) {}

    List& operator=(const Span<T>& span) {
        Span<T>::operator=(span);
        return *this;
    }
};

}  // namespace DataModel
}  // namespace app
}  // namespace chip
