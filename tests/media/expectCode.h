// EXPECT_CODE(statement, code): the statement throws exactly that exceptionCode value.
#pragma once

#include "media/exceptionCode.h"

#include <gtest/gtest.h>

// The do/while wrapper makes the macro a single statement that takes a semicolon, even under an if
// without braces. Both codes are compared as int, so a failure prints their numbers. An exception
// of another type is not caught here and leaves the test body.
#define EXPECT_CODE(statement, expected)                                                           \
    do {                                                                                           \
        try {                                                                                      \
            statement;                                                                             \
            ADD_FAILURE() << "no code thrown by: " #statement;                                     \
        } catch (::Quadrel::exceptionCode thrownCode) {                                            \
            EXPECT_EQ(static_cast<int>(thrownCode), static_cast<int>(expected)) << #statement;     \
        }                                                                                          \
    } while (false)
