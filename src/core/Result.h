// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <tl/expected.hpp>

namespace tessil {

// The core's one result type. Only what std::expected also offers is used, so moving to it is this line.
template <class T, class E> using Result = tl::expected<T, E>;
template <class E> using Unexpected = tl::unexpected<E>;

template <class E> Unexpected<E> fail(E error)
{
    return Unexpected<E>(std::move(error));
}

} // namespace tessil
