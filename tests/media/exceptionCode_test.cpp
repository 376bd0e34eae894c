/*
 * Compares the library's exception codes with a second copy of their texts and numbers, so that a
 * moved entry, a renumbered name or an edited text fails here. The position in the text table is
 * the code itself: entry 0 belongs to userAborted and entry 5 to percentageOutOfRange. The
 * remaining tests cover how a code travels as an exception and what message gives for numbers that
 * have no entry.
 */
#include "media/exceptionCode.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// The user-visible texts, copied from the product's message table; typos are part of the text.
const char* const expectedTexts[] = {
    "The user aborted the current operation.",
    "A null pointer was assigned.",
    "There is not enough memory to complete the operation.",
    "An unexpected error occurred.",
    "A null value was used instead of a positive integer.",
    "An out of range real was used instead of a 0.0 .. 100.0 percentage.",
    "The minimum arity of the operator has not been reached yet.",
    "There was an atempt of altering the data of a read-only media frame.",
    "A disk error occurred while reading the file.",
    "A disk error occurred while opening the file.",
    "A disk error occurred while writing in the file.",
    "A disk error occurred while removing the file.",
    "A disk error occurred while creating the new file.",
    "The stream handle is still opened.",
    "An unexpected stream handle error occurred.",
    "An unexpected stream handle edit error occurred.",
    "An error occurred while using or setting the audio decompressor.",
    "An error occurred while using or setting the video decompressor.",
    "A binary operation was tried on images of different types.",
    "A binary operation was tried on vectors of different lengths.",
    "A binary operation was tried on viewports of different types.",
    "A binary operation was tried on audio frames of different types.",
    "A binary operation was tried on media frames of different types.",
    "A binary operation was tried on media streams of different types.",
    "A binary operation was tried on media objects of different types.",
    "A binary operation was tried on stream handles of different types.",
    "A binary operation was tried on incompatible composite media streams.",
    "Invalid dimensions were used in the newMediaObject method.",
    "An access operation was tried using an invalid index.",
    "An image operation was tried on a different type of media object.",
    "An operation was tried using an invalid viewport: please check its type and range.",
    "An operation was tried using an invalid histogram: please check its length.",
    "An operation was tried using an invalid time span index.",
    "An invalid color map was used: plase check its format and number of colors.",
    "A media frame operation was tried on a different type of media object.",
    "An audio frame operation was tried on a different type of media object.",
    "An invalid file format was detected while opening it.",
    "An invalid file stream was used: plase check its number and type.",
    "A media stream operation was tried on a different type of media object.",
    "The master stream is not valid.",
    "One tried to set invalid save options.",
    "An invalid destination viewport was used: please check its dimensions.",
    "An invalid handle was used: please check the stream type.",
    "A convertion operation was tried on a currently invalid display format.",
    "An invalid file extension was used.",
    "An invalid source viewport was used: please check its dimensions.",
    "One tried to set a currently invalid preferred format.",
    "A simple media stream operation was tried on a different type of media object.",
    "A composite media stream operation was tried on a different type of media object.",
};
// The loop below indexes this table with every code up to exceptionCodeCount, so equal sizes keep
// it in bounds. A code added without its text, or a text without its code, stops the build instead
// of failing at run time.
static_assert(std::size(expectedTexts) == Quadrel::exceptionCodeCount);

TEST(ExceptionCode, EveryCodeShowsItsTableTextByteForByte) {
    for (int code = 0; code < Quadrel::exceptionCodeCount; ++code) {
        SCOPED_TRACE(code);
        const char* text = Quadrel::message(static_cast<Quadrel::exceptionCode>(code));
        // This has to be the fatal form: building a std::string from a null pointer, as the next
        // check does, is undefined.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), expectedTexts[code]);
        // Strictly less, because the terminating zero must fit in the slot as well.
        EXPECT_LT(std::strlen(text), Quadrel::messageSlotSize);
    }
}

// The loop above goes by number alone and would still pass if two names swapped their values, so
// this test ties a sample of names to their numbers, up to 48, the last one in the table.
TEST(ExceptionCode, NamedCodesKeepTheirNumbers) {
    EXPECT_EQ(Quadrel::userAborted, 0);
    EXPECT_EQ(Quadrel::percentageOutOfRange, 5);
    EXPECT_EQ(Quadrel::readOnlyFrame, 7);
    EXPECT_EQ(Quadrel::notAnImage, 29);
    EXPECT_EQ(Quadrel::notAMediaFrame, 34);
    EXPECT_EQ(Quadrel::invalidSourceViewport, 45);
    EXPECT_EQ(Quadrel::notACompositeStream, 48);
}

// A handler for an enum type matches that very type without conversions, so the throw has to carry
// an exceptionCode and not, say, an int.
TEST(ExceptionCode, IsThrownAndCaughtAsThePlainValue) {
    try {
        throw Quadrel::percentageOutOfRange;
    } catch (Quadrel::exceptionCode code) {
        EXPECT_STREQ(Quadrel::message(code),
                     "An out of range real was used instead of a 0.0 .. 100.0 percentage.");
        return;
    }
    FAIL() << "not caught by value";
}

TEST(ExceptionCode, ValueOutsideTheTableNeverReadsPastIt) {
    // 49 is the first number past the last entry. The fallback is the same text as that of code 3.
    EXPECT_STREQ(Quadrel::message(static_cast<Quadrel::exceptionCode>(49)),
                 "An unexpected error occurred.");
    // A negative number is the other edge: a test against the upper bound alone, done on a signed
    // value, would let -1 through to the place before the table.
    EXPECT_STREQ(Quadrel::message(static_cast<Quadrel::exceptionCode>(-1)),
                 "An unexpected error occurred.");
}

} // namespace
