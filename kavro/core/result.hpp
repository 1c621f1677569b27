// Errors are values: every fallible operation returns std::expected<T, E>.
// KAVRO_TRY and KAVRO_TRY_VOID propagate an error to the caller, converting
// it to the caller's error type when that type is constructible from it.
#pragma once

#include <expected>
#include <utility>

#define KAVRO_RESULT_CAT2(a, b) a##b
#define KAVRO_RESULT_CAT(a, b) KAVRO_RESULT_CAT2(a, b)

// KAVRO_TRY(auto value, parse(text));  — declares `value` from the success.
#define KAVRO_TRY(decl, expr) KAVRO_TRY_IMPL(decl, expr, KAVRO_RESULT_CAT(kavro_try_, __LINE__))
#define KAVRO_TRY_IMPL(decl, expr, tmp)                      \
  auto tmp = (expr);                                         \
  if (!tmp.has_value()) {                                    \
    return ::std::unexpected(::std::move(tmp).error());      \
  }                                                          \
  decl = ::std::move(*tmp)

// KAVRO_TRY_VOID(store(record));  — for results whose value is not needed.
#define KAVRO_TRY_VOID(expr) KAVRO_TRY_VOID_IMPL(expr, KAVRO_RESULT_CAT(kavro_try_, __LINE__))
#define KAVRO_TRY_VOID_IMPL(expr, tmp)                       \
  do {                                                       \
    auto tmp = (expr);                                       \
    if (!tmp.has_value()) {                                  \
      return ::std::unexpected(::std::move(tmp).error());    \
    }                                                        \
  } while (false)
