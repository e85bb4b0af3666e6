#pragma once

#include <utility>

#include "Platform/Combine/Published.h"

namespace platform {

// Assigns `value` to `field` only when it differs from the value held: a published field tells its
// subscribers of every assignment, an equal value too, and a model that polls mostly hears what it
// heard before, so the views that show the field are not made again for nothing.
template <class T>
void setChanged(Published<T>& field, T value) {
    if (!(field.get() == value)) field = std::move(value);
}

}  // namespace platform
