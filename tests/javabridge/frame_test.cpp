// What a real JVM cannot be made to do, tried on the bridge's exports with a hand-made JNIEnv:
// text conversions that fail, a FindClass that fails, the order of the exception calls, the
// exception table's walk, and allocations that fail. The bank library is the stand-in.
#include "jnibridge.h"
#include "trelix_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

// Allocations of the bridge's code fail on demand (this program links with --wrap=malloc,calloc).
namespace {
bool failAllocations = false;
}
extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t count, std::size_t size);
extern "C" void* __wrap_malloc(std::size_t size) { return failAllocations ? nullptr : __real_malloc(size); }
extern "C" void* __wrap_calloc(std::size_t count, std::size_t size)
{
    return failAllocations ? nullptr : __real_calloc(count, size);
}

namespace {

// A JNIEnv with only the six functions that the bridge may use; any other call would crash.
// It logs every call; Java strings are indexes into `strings`.
class FakeJvm {
public:
    FakeJvm()
    {
        table.GetStringUTFChars = &getStringUTFChars;
        table.ReleaseStringUTFChars = &releaseStringUTFChars;
        table.NewStringUTF = &newStringUTF;
        table.ExceptionClear = &exceptionClear;
        table.FindClass = &findClass;
        table.ThrowNew = &throwNew;
        environment.functions = &table;
        current = this;
    }
    ~FakeJvm() { current = nullptr; }

    JNIEnv* env() { return &environment; }

    // A Java string with these modified UTF-8 bytes.
    jstring string(const std::string& bytes)
    {
        strings.push_back(bytes);
        return reinterpret_cast<jstring>(static_cast<std::uintptr_t>(strings.size()));
    }
    std::string name(jstring s) const { return "s" + std::to_string(reinterpret_cast<std::uintptr_t>(s)); }

    std::vector<std::string> log;
    int failGetStringAt = 0;  // the n-th GetStringUTFChars (from 1) returns null
    bool findClassFails = false;
    std::vector<std::string> released;  // the bytes as they were when given back
    std::vector<std::string> newStrings;

private:
    static FakeJvm* current;

    static const char* JNICALL getStringUTFChars(JNIEnv*, jstring s, jboolean* isCopy)
    {
        FakeJvm& jvm = *current;
        jvm.log.push_back("GetStringUTFChars " + jvm.name(s) + (isCopy ? " isCopy" : ""));
        if (++jvm.getStringCalls == jvm.failGetStringAt)
            return nullptr;
        const std::string& bytes = jvm.strings.at(reinterpret_cast<std::uintptr_t>(s) - 1);
        char* copy = new char[bytes.size() + 1];
        std::memcpy(copy, bytes.c_str(), bytes.size() + 1);
        return copy;
    }
    static void JNICALL releaseStringUTFChars(JNIEnv*, jstring s, const char* bytes)
    {
        FakeJvm& jvm = *current;
        jvm.log.push_back("ReleaseStringUTFChars " + jvm.name(s));
        jvm.released.push_back(bytes);
        delete[] bytes;
    }
    static jstring JNICALL newStringUTF(JNIEnv*, const char* bytes)
    {
        FakeJvm& jvm = *current;
        jvm.log.push_back("NewStringUTF");
        jvm.newStrings.push_back(bytes);
        return jvm.string(bytes);
    }
    static void JNICALL exceptionClear(JNIEnv*) { current->log.push_back("ExceptionClear"); }
    static jclass JNICALL findClass(JNIEnv*, const char* name)
    {
        current->log.push_back(std::string("FindClass ") + name);
        return current->findClassFails ? nullptr : reinterpret_cast<jclass>(0x1234);
    }
    static jint JNICALL throwNew(JNIEnv*, jclass c, const char* message)
    {
        current->log.push_back("ThrowNew " + std::to_string(reinterpret_cast<std::uintptr_t>(c)) + " " + message);
        return 0;
    }

    JNINativeInterface_ table{};
    JNIEnv environment{};
    std::vector<std::string> strings;
    int getStringCalls = 0;
};

FakeJvm* FakeJvm::current = nullptr;

using Log = std::vector<std::string>;

class Bridge : public ::testing::Test {
protected:
    void SetUp() override { trelixSimReset(); }
    void TearDown() override { failAllocations = false; }
    FakeJvm jvm;
};

// ---- Text arguments of bank functions

class TextConversionFails : public Bridge, public ::testing::WithParamInterface<int> {};

TEST_P(TextConversionFails, EarlierTextsAreGivenBackAndTheBankIsNotCalled)
{
    const int failing = GetParam();
    jvm.failGetStringAt = failing;
    jstring texts[] = {jvm.string("1234"), jvm.string("hash"), jvm.string("track3")};

    const jint result = TRELIX_JNI(_1ReadCardTrack3)(jvm.env(), nullptr, texts[0], texts[1], texts[2]);

    Log expected;
    for (int i = 0; i < failing; ++i)
        expected.push_back("GetStringUTFChars " + jvm.name(texts[i]));
    for (int i = 0; i < failing - 1; ++i)
        expected.push_back("ReleaseStringUTFChars " + jvm.name(texts[i]));
    EXPECT_EQ(jvm.log, expected);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(trelixSimCallCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(AtArgument, TextConversionFails, ::testing::Values(1, 2, 3));

TEST_F(Bridge, TextsAreObtainedInOrderAndGivenBackInOrderAfterTheBankReturned)
{
    trelixSimSetResult("_ReadCardTrack3", 77);
    trelixSimSetScribble(1);
    jstring texts[] = {jvm.string("1234"), jvm.string("hash"), jvm.string("track3")};

    const jint result = TRELIX_JNI(_1ReadCardTrack3)(jvm.env(), nullptr, texts[0], texts[1], texts[2]);

    EXPECT_EQ(result, 77);
    EXPECT_EQ(jvm.log, (Log{"GetStringUTFChars s1", "GetStringUTFChars s2", "GetStringUTFChars s3",
                            "ReleaseStringUTFChars s1", "ReleaseStringUTFChars s2", "ReleaseStringUTFChars s3"}));
    // Given back after the bank wrote into them, and they were the bytes it received.
    EXPECT_EQ(jvm.released, (std::vector<std::string>{"####", "####", "######"}));
    ASSERT_EQ(trelixSimCallCount(), 1);
    char bytes[16] = {};
    EXPECT_EQ(trelixSimArgumentBytes(0, 2, bytes, sizeof bytes), 6);
    EXPECT_STREQ(bytes, "track3");
}

TEST_F(Bridge, ANullTextIsNotConvertedAndReachesTheBankAsNull)
{
    jstring first = jvm.string("a");
    jstring third = jvm.string("c");

    TRELIX_JNI(_1ReadCardTrack3)(jvm.env(), nullptr, first, nullptr, third);

    EXPECT_EQ(jvm.log, (Log{"GetStringUTFChars s1", "GetStringUTFChars s2", "ReleaseStringUTFChars s1",
                            "ReleaseStringUTFChars s2"}));
    ASSERT_EQ(trelixSimCallCount(), 1);
    EXPECT_EQ(trelixSimArgumentBytes(0, 1, nullptr, 0), -1);
    EXPECT_EQ(trelixSimArgumentValue(0, 1), 0u);
}

TEST_F(Bridge, AFailedConversionBeforeOtherArgumentsStopsTheCall)
{
    jvm.failGetStringAt = 1;
    auth_answer answer{};

    const jint result = TRELIX_JNI(_1card_1authorize)(jvm.env(), nullptr, jvm.string("x"), trelix::toJava(&answer), nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(jvm.log, (Log{"GetStringUTFChars s1"}));
    EXPECT_EQ(trelixSimCallCount(), 0);
}

// ---- throwJavaException

TEST_F(Bridge, NullWindowCellClearsThenLooksUpThenThrows)
{
    const jint result = TRELIX_JNI(_1EnableReader)(jvm.env(), nullptr, 0, 5);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(jvm.log, (Log{"ExceptionClear", "FindClass java/lang/NullPointerException",
                            "ThrowNew 4660 Attempt to dereference null HWND"}));
    EXPECT_EQ(trelixSimCallCount(), 0);
}

TEST_F(Bridge, WhenFindClassFailsNothingIsThrownAndTheBankIsNotCalled)
{
    jvm.findClassFails = true;

    const jint result = TRELIX_JNI(_1EnableReader)(jvm.env(), nullptr, 0, 5);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(jvm.log, (Log{"ExceptionClear", "FindClass java/lang/NullPointerException"}));
    EXPECT_EQ(trelixSimCallCount(), 0);
}

TEST_F(Bridge, ClassIsLookedUpAnewAtEveryRaise)
{
    TRELIX_JNI(_1EnableReader)(jvm.env(), nullptr, 0, 5);
    TRELIX_JNI(_1EnableReader)(jvm.env(), nullptr, 0x100000000LL, 5);  // low 32 bits are 0

    EXPECT_EQ(std::count(jvm.log.begin(), jvm.log.end(), "FindClass java/lang/NullPointerException"), 2);
}

struct TableRow {
    int code;
    const char* className;
};

std::string codeName(const ::testing::TestParamInfo<TableRow>& row)
{
    const int code = row.param.code;
    return code < 0 ? "minus" + std::to_string(-static_cast<long long>(code)) : std::to_string(code);
}

class ExceptionTable : public Bridge, public ::testing::WithParamInterface<TableRow> {};

TEST_P(ExceptionTable, CodeNamesItsClass)
{
    trelix::throwJavaException(jvm.env(), GetParam().code, "message");

    EXPECT_EQ(jvm.log, (Log{"ExceptionClear", std::string("FindClass ") + GetParam().className, "ThrowNew 4660 message"}));
}

INSTANTIATE_TEST_SUITE_P(Codes, ExceptionTable,
    ::testing::Values(TableRow{1, "java/lang/OutOfMemoryError"}, TableRow{2, "java/io/IOException"},
                      TableRow{3, "java/lang/RuntimeException"}, TableRow{4, "java/lang/IndexOutOfBoundsException"},
                      TableRow{5, "java/lang/ArithmeticException"}, TableRow{6, "java/lang/IllegalArgumentException"},
                      TableRow{7, "java/lang/NullPointerException"}, TableRow{8, "java/lang/RuntimeException"},
                      TableRow{9, "java/lang/UnknownError"}, TableRow{0, "java/lang/UnknownError"}),
    codeName);

// Codes the table does not hold stop at its last entry.
INSTANTIATE_TEST_SUITE_P(UnknownCodes, ExceptionTable,
    ::testing::Values(TableRow{10, "java/lang/UnknownError"}, TableRow{-1, "java/lang/UnknownError"},
                      TableRow{42, "java/lang/UnknownError"}, TableRow{INT_MIN, "java/lang/UnknownError"},
                      TableRow{INT_MAX, "java/lang/UnknownError"}),
    codeName);

// ---- Record accessors

TEST_F(Bridge, TextSetterLeavesTheFieldAsItWasWhenConversionFails)
{
    auth_answer answer{};
    std::memcpy(answer.AMessage, "old", 4);
    jvm.failGetStringAt = 1;

    TRELIX_JNI(auth_1answer_1AMessage_1set)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr, jvm.string("new"));

    EXPECT_STREQ(answer.AMessage, "old");
    EXPECT_EQ(jvm.log, (Log{"GetStringUTFChars s1"}));
}

TEST_F(Bridge, CheckSetterLeavesCheckAsItWasWhenConversionFails)
{
    auth_answer answer{};
    TRELIX_JNI(auth_1answer_1Check_1set)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr, jvm.string("kept"));
    char* before = answer.Check;
    jvm.failGetStringAt = 2;

    TRELIX_JNI(auth_1answer_1Check_1set)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr, jvm.string("new"));

    EXPECT_EQ(answer.Check, before);
    EXPECT_STREQ(answer.Check, "kept");
    std::free(answer.Check);
}

TEST_F(Bridge, CheckSetterStoresZeroWhenItCannotAllocate)
{
    auth_answer answer{};
    TRELIX_JNI(auth_1answer_1Check_1set)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr, jvm.string("old"));
    failAllocations = true;

    TRELIX_JNI(auth_1answer_1Check_1set)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr, jvm.string("new"));

    failAllocations = false;
    EXPECT_EQ(answer.Check, nullptr);
    EXPECT_EQ(jvm.log.back(), "ReleaseStringUTFChars s2");
}

TEST_F(Bridge, NewRecordGivesZeroAndRaisesNothingWhenItCannotAllocate)
{
    failAllocations = true;
    const jlong record = TRELIX_JNI(new_1auth_1answer14)(jvm.env(), nullptr);
    failAllocations = false;

    EXPECT_EQ(record, 0);
    EXPECT_TRUE(jvm.log.empty());
}

TEST_F(Bridge, AccessorsOfRecordZeroDoNothing)
{
    TRELIX_JNI(auth_1answer_1AMessage_1set)(jvm.env(), nullptr, 0, nullptr, jvm.string("x"));
    TRELIX_JNI(auth_1answer_1Check_1set)(jvm.env(), nullptr, 0, nullptr, jvm.string("x"));
    TRELIX_JNI(auth_1answer_1TType_1set)(jvm.env(), nullptr, 0, nullptr, 5);
    TRELIX_JNI(auth_1answer2_1auth_1answ_1set)(jvm.env(), nullptr, 0, nullptr, 0, nullptr);

    EXPECT_EQ(TRELIX_JNI(auth_1answer_1AMessage_1get)(jvm.env(), nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(TRELIX_JNI(auth_1answer_1Check_1get)(jvm.env(), nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(TRELIX_JNI(auth_1answer_1TType_1get)(jvm.env(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(TRELIX_JNI(auth_1answer2_1auth_1answ_1get)(jvm.env(), nullptr, 0, nullptr), 0);
    EXPECT_TRUE(jvm.log.empty());
}

TEST_F(Bridge, TextGetterStopsAtTheFieldsEndWhenTheBankLeftNoZeroByte)
{
    auth_answer answer{};
    std::memcpy(answer.RCode, "ABC", 3);  // no zero byte inside the field
    answer.AMessage[0] = 'Z';

    TRELIX_JNI(auth_1answer_1RCode_1get)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr);

    EXPECT_EQ(jvm.newStrings, (std::vector<std::string>{"ABC"}));
}

TEST_F(Bridge, IsCopyIsAlwaysNull)
{
    auth_answer answer{};
    TRELIX_JNI(auth_1answer_1RCode_1set)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr, jvm.string("x"));
    TRELIX_JNI(auth_1answer_1Check_1set)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr, jvm.string("y"));
    TRELIX_JNI(_1GetTerminalID)(jvm.env(), nullptr, jvm.string("z"));

    for (const std::string& entry : jvm.log)
        EXPECT_EQ(entry.find("isCopy"), std::string::npos) << entry;
    std::free(answer.Check);
}

}  // namespace
