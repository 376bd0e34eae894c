// Library failures are thrown as exceptionCode values: EXPECT_CODE(statement, code) checks that
// the statement throws exactly that value, codeOf(f) answers the value f throws.
#pragma once

#include "media/exceptionCode.h"

#include <gtest/gtest.h>

#define EXPECT_CODE(statement, expected)                                                           \
    do {                                                                                           \
        try {                                                                                      \
            statement;                                                                             \
            ADD_FAILURE() << "no code thrown by: " #statement;                                     \
        } catch (::Quadrel::exceptionCode thrownCode) {                                            \
            EXPECT_EQ(static_cast<int>(thrownCode), static_cast<int>(expected)) << #statement;     \
        }                                                                                          \
    } while (false)

namespace scenora_test {

template <class F>::Quadrel::exceptionCode codeOf(F&& f) {
    try {
        f();
    } catch (::Quadrel::exceptionCode code) {
        return code;
    }
    ADD_FAILURE() << "no exceptionCode thrown";
    return ::Quadrel::unexpectedError;
}

} // namespace scenora_test
