// What a real JVM cannot be made to do, tried on the bridge's exports with a hand-made JNIEnv:
// text conversions that fail, a FindClass that fails, the order of the exception calls, the
// exception table's walk, allocations that fail, and the exact bytes handed to NewStringUTF.
// The bank library is the stand-in; with AddressSanitizer (where the compiler has it) its
// writes into the bridge's buffers are checked.
#include "jnibridge.h"
#include "trelix_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

// LeakSanitizer cannot stop the world under qemu-user and hangs at exit; leaks are not what is
// checked here.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

// Allocations of the bridge's code fail on demand (this program links with --wrap=malloc,calloc).
namespace {
// Read by the two wrappers below, so it hits every malloc and calloc the linker redirects, not
// just the bridge's. The tests switch it on right before the one call they examine and off right
// after.
bool failAllocations = false;
}
// With --wrap the linker sends calls to malloc to __wrap_malloc and resolves __real_malloc to the
// real allocator. Free is not wrapped, so blocks handed out here can be released with std::free as
// usual.
extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t count, std::size_t size);
// The tests rely on operator new staying out of this wrapper: FakeJvm grows its log and copies
// strings with new while failAllocations is on.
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
        // The JNI functions carry no user pointer, so the table can only hold static functions;
        // they find their FakeJvm through `current`.
        table.GetStringUTFChars = &getStringUTFChars;
        table.ReleaseStringUTFChars = &releaseStringUTFChars;
        table.NewStringUTF = &newStringUTF;
        table.ExceptionClear = &exceptionClear;
        table.FindClass = &findClass;
        table.ThrowNew = &throwNew;
        // The environment points into this same object, so a FakeJvm has to stay where it was
        // constructed; a copy's environment would still lead to the first object's table.
        environment.functions = &table;
        // Only one FakeJvm can serve at a time. A second one would take over the calls made
        // through the first one's environment, and its destructor would leave `current` null.
        current = this;
    }
    ~FakeJvm() { current = nullptr; }

    JNIEnv* env() { return &environment; }

    // A Java string with these modified UTF-8 bytes.
    jstring string(const std::string& bytes)
    {
        // The handle is the position counted from 1: the first string gets 1, shown as "s1" in the
        // log. Zero stays free to mean a null jstring.
        strings.push_back(bytes);
        return reinterpret_cast<jstring>(static_cast<std::uintptr_t>(strings.size()));
    }
    // Tests build their expected log lines with this too, so a handle is written the same way on
    // both sides of a comparison.
    std::string name(jstring s) const { return "s" + std::to_string(reinterpret_cast<std::uintptr_t>(s)); }

    std::vector<std::string> log;
    // Counts all conversions of this FakeJvm, over several bridge calls. The counter is raised
    // before it is compared, so it is at least 1 and the default 0 makes nothing fail.
    int failGetStringAt = 0;  // the n-th GetStringUTFChars (from 1) returns null
    bool findClassFails = false;
    std::vector<std::string> released;  // the bytes as they were when given back
    std::vector<std::string> newStrings;

private:
    // Set by the constructor and cleared by the destructor; the static JNI functions use it
    // without a check, so they need a living FakeJvm.
    static FakeJvm* current;

    static const char* JNICALL getStringUTFChars(JNIEnv*, jstring s, jboolean* isCopy)
    {
        FakeJvm& jvm = *current;
        // The suffix appears when the bridge passes a non-null isCopy pointer; IsCopyIsAlwaysNull
        // looks for it. The call is logged before it can fail, so a failed conversion leaves an
        // entry too.
        jvm.log.push_back("GetStringUTFChars " + jvm.name(s) + (isCopy ? " isCopy" : ""));
        if (++jvm.getStringCalls == jvm.failGetStringAt)
            return nullptr;
        // Handle 1 is strings[0]. For a null handle the subtraction wraps round to the largest
        // unsigned value and at() throws, so converting a null text cannot pass unnoticed.
        const std::string& bytes = jvm.strings.at(reinterpret_cast<std::uintptr_t>(s) - 1);
        // A fresh heap block per call keeps `strings` out of the bridge's reach and lets
        // AddressSanitizer notice a write past the end or a use after the release. The size has
        // one byte more for the terminating zero.
        char* copy = new char[bytes.size() + 1];
        std::memcpy(copy, bytes.c_str(), bytes.size() + 1);
        return copy;
    }
    static void JNICALL releaseStringUTFChars(JNIEnv*, jstring s, const char* bytes)
    {
        FakeJvm& jvm = *current;
        jvm.log.push_back("ReleaseStringUTFChars " + jvm.name(s));
        // Taken before the delete, so a write by the bridge or the bank into the JVM's bytes shows
        // up here. The conversion from a C string stops at the first zero byte.
        jvm.released.push_back(bytes);
        delete[] bytes;
    }
    static jstring JNICALL newStringUTF(JNIEnv*, const char* bytes)
    {
        FakeJvm& jvm = *current;
        jvm.log.push_back("NewStringUTF");
        // Kept apart from the log because the text results are compared byte for byte, while the
        // log only records that the call happened.
        jvm.newStrings.push_back(bytes);
        return jvm.string(bytes);
    }
    static void JNICALL exceptionClear(JNIEnv*) { current->log.push_back("ExceptionClear"); }
    static jclass JNICALL findClass(JNIEnv*, const char* name)
    {
        current->log.push_back(std::string("FindClass ") + name);
        // An arbitrary non-null handle that is only passed on to ThrowNew. It is logged in
        // decimal, which is why the expected entries read "ThrowNew 4660": 0x1234 is 4660.
        return current->findClassFails ? nullptr : reinterpret_cast<jclass>(0x1234);
    }
    static jint JNICALL throwNew(JNIEnv*, jclass c, const char* message)
    {
        current->log.push_back("ThrowNew " + std::to_string(reinterpret_cast<std::uintptr_t>(c)) + " " + message);
        // Zero is JNI's success code. No exception becomes pending in the fake; a raise can be
        // seen in the log alone.
        return 0;
    }

    // Value-initialised, so the functions that the constructor does not fill in are null pointers
    // and calling one crashes the test instead of passing silently.
    JNINativeInterface_ table{};
    JNIEnv environment{};
    std::vector<std::string> strings;
    int getStringCalls = 0;
};

FakeJvm* FakeJvm::current = nullptr;

using Log = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so `jvm` starts with an empty log, a conversion
// count of zero and handles that begin again at s1. The expected logs depend on that numbering.
class Bridge : public ::testing::Test {
protected:
    // The simulated bank keeps its set results and recorded calls outside the fixture; without the
    // reset, call index 0 could belong to an earlier test.
    void SetUp() override { trelixSimReset(); }
    // The flag is global, so a test that ended early through an exception would otherwise leave
    // allocations failing for the tests after it.
    void TearDown() override { failAllocations = false; }
    FakeJvm jvm;
};

// ---- Text arguments of bank functions

class TextConversionFails : public Bridge, public ::testing::WithParamInterface<int> {};

// For failing = 2 the log must be Get s1, Get s2, Release s1: the failed text has nothing to give
// back and the third is not asked for.
TEST_P(TextConversionFails, EarlierTextsAreGivenBackAndTheBankIsNotCalled)
{
    const int failing = GetParam();
    jvm.failGetStringAt = failing;
    // A braced list is evaluated from left to right, so the handles are s1, s2, s3 in that order.
    // Creating them directly as call arguments would leave the order to the compiler.
    jstring texts[] = {jvm.string("1234"), jvm.string("hash"), jvm.string("track3")};

    const jint result = TRELIX_JNI(_1ReadCardTrack3)(jvm.env(), nullptr, texts[0], texts[1], texts[2]);

    Log expected;
    for (int i = 0; i < failing; ++i)
        expected.push_back("GetStringUTFChars " + jvm.name(texts[i]));
    // One release fewer than conversions, since the last conversion returned null. For failing = 1
    // the loop does not run and no release is expected.
    for (int i = 0; i < failing - 1; ++i)
        expected.push_back("ReleaseStringUTFChars " + jvm.name(texts[i]));
    EXPECT_EQ(jvm.log, expected);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(trelixSimCallCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(AtArgument, TextConversionFails, ::testing::Values(1, 2, 3),
    [](const ::testing::TestParamInfo<int>& row) { return "text" + std::to_string(row.param); });

// What the bank received as argument `argument` of call `call`.
std::string received(int call, int argument)
{
    std::string bytes(std::max(trelixSimArgumentBytes(call, argument, nullptr, 0), 0), '\0');
    trelixSimArgumentBytes(call, argument, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

// `text` followed by zero bytes up to `size` bytes.
std::string zeroFilled(const std::string& text, std::size_t size)
{
    return text + std::string(size - text.size(), '\0');
}

TEST_F(Bridge, TextsAreObtainedInOrderAndGivenBackInOrderAfterTheBankReturned)
{
    // A result other than 0, the value the bridge gives for a call it stopped, so 77 proves that
    // the bank's own result comes through.
    trelixSimSetResult("_ReadCardTrack3", 77);
    trelixSimSetScribble(1);
    jstring texts[] = {jvm.string("1234"), jvm.string("hash"), jvm.string("track3")};

    const jint result = TRELIX_JNI(_1ReadCardTrack3)(jvm.env(), nullptr, texts[0], texts[1], texts[2]);

    EXPECT_EQ(result, 77);
    // All three conversions precede the first release, and the releases go in the order of the
    // arguments rather than in reverse.
    EXPECT_EQ(jvm.log, (Log{"GetStringUTFChars s1", "GetStringUTFChars s2", "GetStringUTFChars s3",
                            "ReleaseStringUTFChars s1", "ReleaseStringUTFChars s2", "ReleaseStringUTFChars s3"}));
    // The bank wrote into copies of its own; the virtual machine's bytes come back untouched.
    EXPECT_EQ(jvm.released, (std::vector<std::string>{"1234", "hash", "track3"}));
    ASSERT_EQ(trelixSimCallCount(), 1);
    EXPECT_EQ(received(0, 2), "track3");
}

// ---- Room for what the bank writes into its text arguments

TEST_F(Bridge, EveryTextGetsAZeroFilledRoomOf4096BytesThatTheBankMayFill)
{
    // Makes the simulated bank use the full 4096 bytes of each text argument, so a smaller buffer
    // would be overrun and a buffer not cleared behind the text would differ from the zero-filled
    // expectation.
    trelixSimSetWriteRoom(4096);
    jstring texts[] = {jvm.string("1234"), jvm.string(""), jvm.string("\xD0\x81")};

    TRELIX_JNI(_1ReadCardTrack3)(jvm.env(), nullptr, texts[0], texts[1], texts[2]);

    ASSERT_EQ(trelixSimCallCount(), 1);
    EXPECT_EQ(received(0, 0), zeroFilled("1234", 4096));
    // The empty text is the case where a buffer sized by the text alone would be a single byte.
    EXPECT_EQ(received(0, 1), zeroFilled("", 4096));
    EXPECT_EQ(received(0, 2), zeroFilled("\xD0\x81", 4096));
    // The room belongs to the bridge's copies; the JVM's blocks are only as long as their texts
    // and must come back unchanged.
    EXPECT_EQ(jvm.released, (std::vector<std::string>{"1234", "", "\xD0\x81"}));
}

// One size argument and the number of bytes the bank is expected to use for it. The two are equal
// for positive sizes; for zero and negative ones the bank writes nothing.
struct BufferRow {
    const char* name;
    jint size;       // _ctxGetString's size argument
    int bankWrites;  // what the stand-in bank writes, as the size tells it
};

class BufferOfCtxGetString : public Bridge, public ::testing::WithParamInterface<BufferRow> {};

TEST_P(BufferOfCtxGetString, HoldsWhatTheSizeArgumentAllows)
{
    trelixSimSetWriteRoom(1);  // on; _ctxGetString's own size counts
    const BufferRow& row = GetParam();

    TRELIX_JNI(_1ctxGetString)(jvm.env(), nullptr, 7, 9, jvm.string("abc"), row.size);

    ASSERT_EQ(trelixSimCallCount(), 1);
    // The recorded value is 32 bits without a sign, so the row with -5 is compared as 4294967291.
    // The size must reach the bank as Java gave it, even where the bridge itself cannot use it as
    // a length.
    EXPECT_EQ(trelixSimArgumentValue(0, 3), static_cast<std::uint32_t>(row.size));
    // Without a write the argument is recorded as the plain text. The condition also keeps sizes 0
    // and -5 away from zeroFilled, which needs a size no smaller than the text's 3 bytes.
    EXPECT_EQ(received(0, 2), row.bankWrites > 0 ? zeroFilled("abc", row.bankWrites) : "abc");
    EXPECT_EQ(jvm.released, (std::vector<std::string>{"abc"}));
}

// The rows lie on both sides of the 4096-byte room: 4097 is the first size that needs more than
// it, 100 fits inside, and -5 must not be taken for a huge unsigned length.
INSTANTIATE_TEST_SUITE_P(Sizes, BufferOfCtxGetString,
    ::testing::Values(BufferRow{"larger_than_4096", 100000, 100000}, BufferRow{"exactly_4097", 4097, 4097},
                      BufferRow{"smaller_than_4096", 100, 100}, BufferRow{"zero", 0, 0},
                      BufferRow{"negative", -5, 0}),
    [](const ::testing::TestParamInfo<BufferRow>& row) { return std::string(row.param.name); });

TEST_F(Bridge, ATextLongerThanTheRoomReachesTheBankWhole)
{
    // With 10000 characters the text exceeds the 4096-byte room, so the room has to be a minimum
    // and not a limit at which the text is cut.
    const std::string text(10000, 'x');

    TRELIX_JNI(_1GetTerminalID)(jvm.env(), nullptr, jvm.string(text));

    ASSERT_EQ(trelixSimCallCount(), 1);
    EXPECT_EQ(received(0, 0), text);
}

// The first text's copy fails before the second text is asked for, so "hash" does not appear in
// the log. The text already obtained is given back before the exception is raised.
TEST_F(Bridge, NoMemoryForTheBanksCopyRaisesOutOfMemoryAndTheBankIsNotCalled)
{
    jstring first = jvm.string("1234");
    failAllocations = true;

    const jint result = TRELIX_JNI(_1ReadCard)(jvm.env(), nullptr, first, jvm.string("hash"));

    failAllocations = false;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(jvm.log, (Log{"GetStringUTFChars s1", "ReleaseStringUTFChars s1", "ExceptionClear",
                            "FindClass java/lang/OutOfMemoryError",
                            "ThrowNew 4660 Not enough memory for a text argument"}));
    EXPECT_EQ(trelixSimCallCount(), 0);
}

// The null stands between two real texts to show that the ones after it are still converted and
// released. "c" is the second string created, hence s2 although it is the third argument.
TEST_F(Bridge, ANullTextIsNotConvertedAndReachesTheBankAsNull)
{
    jstring first = jvm.string("a");
    jstring third = jvm.string("c");

    TRELIX_JNI(_1ReadCardTrack3)(jvm.env(), nullptr, first, nullptr, third);

    EXPECT_EQ(jvm.log, (Log{"GetStringUTFChars s1", "GetStringUTFChars s2", "ReleaseStringUTFChars s1",
                            "ReleaseStringUTFChars s2"}));
    ASSERT_EQ(trelixSimCallCount(), 1);
    // Length -1 marks a null pointer; an empty text would give 0. This is what separates "no text"
    // from "empty text" for the bank.
    EXPECT_EQ(trelixSimArgumentBytes(0, 1, nullptr, 0), -1);
    EXPECT_EQ(trelixSimArgumentValue(0, 1), 0u);
}

// The record and the remaining argument play no part once the text has failed. The log holds no
// ExceptionClear and no ThrowNew: a JVM whose conversion returned null normally has its own
// exception pending, and the bridge must not replace it.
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

// ThrowNew with a null class would bring down a real JVM. The bridge stops after the lookup, and
// the call still ends with 0 without reaching the bank.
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
    // Two raises must give two lookups. A class kept from the first raise would be a local
    // reference, which is invalid once that native call has returned to Java. The second handle is
    // non-zero as 64 bits but counts as null after it is narrowed.
    TRELIX_JNI(_1EnableReader)(jvm.env(), nullptr, 0, 5);
    TRELIX_JNI(_1EnableReader)(jvm.env(), nullptr, 0x100000000LL, 5);  // low 32 bits are 0

    EXPECT_EQ(std::count(jvm.log.begin(), jvm.log.end(), "FindClass java/lang/NullPointerException"), 2);
}

struct TableRow {
    int code;
    const char* className;
};

// Without this GoogleTest prints the raw bytes of the row, and those contain a pointer whose value
// can change from run to run.
void PrintTo(const TableRow& row, std::ostream* out) { *out << row.code << " " << row.className; }

// Test names may hold only letters, digits and underscores, so the minus sign becomes a word. The
// widening to long long is needed for INT_MIN, whose negation does not fit an int: it becomes
// "minus2147483648".
std::string codeName(const ::testing::TestParamInfo<TableRow>& row)
{
    const int code = row.param.code;
    return code < 0 ? "minus" + std::to_string(-static_cast<long long>(code)) : std::to_string(code);
}

class ExceptionTable : public Bridge, public ::testing::WithParamInterface<TableRow> {};

// Calls the raising function directly, because the exports shown here reach only a few of the
// codes. The message must arrive unchanged, whatever class was chosen.
TEST_P(ExceptionTable, CodeNamesItsClass)
{
    trelix::throwJavaException(jvm.env(), GetParam().code, "message");

    EXPECT_EQ(jvm.log, (Log{"ExceptionClear", std::string("FindClass ") + GetParam().className, "ThrowNew 4660 message"}));
}

// Codes 3 and 8 share RuntimeException, and 0 gives the same class as 9, so a class name does not
// lead back to a single code.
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
    // Four bytes, so that the terminating zero is copied along with "old".
    std::memcpy(answer.AMessage, "old", 4);
    jvm.failGetStringAt = 1;

    TRELIX_JNI(auth_1answer_1AMessage_1set)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr, jvm.string("new"));

    // Shows that the setter converts the text before it touches the field; clearing the field
    // first would lose the old message here.
    EXPECT_STREQ(answer.AMessage, "old");
    EXPECT_EQ(jvm.log, (Log{"GetStringUTFChars s1"}));
}

TEST_F(Bridge, CheckSetterLeavesCheckAsItWasWhenConversionFails)
{
    auth_answer answer{};
    TRELIX_JNI(auth_1answer_1Check_1set)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr, jvm.string("kept"));
    char* before = answer.Check;
    // The first setter call already used up conversion 1, so the failing one is number 2.
    jvm.failGetStringAt = 2;

    TRELIX_JNI(auth_1answer_1Check_1set)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr, jvm.string("new"));

    // The same address shows that the old block was neither replaced nor reallocated, and reading
    // the text through it shows that it was not freed.
    EXPECT_EQ(answer.Check, before);
    EXPECT_STREQ(answer.Check, "kept");
    // The setter gives the record a block from malloc, and nothing frees it when the record goes
    // out of scope.
    std::free(answer.Check);
}

// Differs from a failed conversion, which keeps the old text: once the copy cannot be made, the
// field becomes null. The text obtained from the JVM is still given back, and as that release is
// the last log entry, no exception follows it.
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

// The failure is reported by the 0 alone. Java code has to check for it, since no OutOfMemoryError
// is raised on this path.
TEST_F(Bridge, NewRecordGivesZeroAndRaisesNothingWhenItCannotAllocate)
{
    failAllocations = true;
    const jlong record = TRELIX_JNI(new_1auth_1answer14)(jvm.env(), nullptr);
    failAllocations = false;

    EXPECT_EQ(record, 0);
    EXPECT_TRUE(jvm.log.empty());
}

// Zero is what a failed record allocation returns, so the accessors have to bear it. The empty log
// shows that the setters check the record before they convert their text, and that the getters
// create no string.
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

// ---- Text results

struct TextRow {
    const char* name;
    std::string bytes;  // what the bank left in the field
    std::string given;  // what NewStringUTF must be given: modified UTF-8
};

// Prints the name alone, as several rows hold bytes that are not valid text.
void PrintTo(const TextRow& row, std::ostream* out) { *out << row.name; }

class TextResult : public Bridge, public ::testing::WithParamInterface<TextRow> {};

TEST_P(TextResult, IsTheJvmsFormOfTheFieldsBytes)
{
    auth_answer13 answer{};
    // No terminating zero is copied; the zero-initialised record supplies it, so a row's bytes
    // must be shorter than the field.
    std::memcpy(answer.FullErrorText, GetParam().bytes.data(), GetParam().bytes.size());

    TRELIX_JNI(auth_1answer13_1FullErrorText_1get)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr);

    EXPECT_EQ(jvm.newStrings, (std::vector<std::string>{GetParam().given}));
}

std::string rowName(const ::testing::TestParamInfo<TextRow>& row) { return row.param.name; }

// Bytes in the JVM's own form go to NewStringUTF as they are.
INSTANTIATE_TEST_SUITE_P(JvmForm, TextResult,
    ::testing::Values(TextRow{"ascii", "Approved 00", "Approved 00"},
                      TextRow{"nul_as_two_bytes", "a\xC0\x80" "b", "a\xC0\x80" "b"},
                      TextRow{"cyrillic", "\xD0\x9E\xD0\xBA", "\xD0\x9E\xD0\xBA"},
                      TextRow{"three_bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
                      TextRow{"lowest_three_bytes", "\xE0\xA0\x80", "\xE0\xA0\x80"},
                      TextRow{"supplementary_as_two_halves", "\xED\xA0\xBD\xED\xB8\x80", "\xED\xA0\xBD\xED\xB8\x80"},
                      TextRow{"lone_half", "x\xED\xB8\x80", "x\xED\xB8\x80"},
                      TextRow{"empty", "", ""}),
    rowName);

// A character cut at the end: the whole characters, then one character per byte of the cut one.
INSTANTIATE_TEST_SUITE_P(CutAtTheEnd, TextResult,
    ::testing::Values(TextRow{"two_bytes_after_one", "a\xD0", "a\xC3\x90"},
                      TextRow{"nul_after_one", "a\xC0", "a\xC3\x80"},
                      TextRow{"three_bytes_after_one", "\xD0\x9E\xE2", "\xD0\x9E\xC3\xA2"},
                      TextRow{"three_bytes_after_two", "a\xE2\x82", "a\xC3\xA2\xC2\x82"},
                      TextRow{"lowest_three_bytes_after_two", "\xE0\xA0", "\xC3\xA0\xC2\xA0"},
                      TextRow{"supplementary_after_four", "\xED\xA0\xBD\xED", "\xED\xA0\xBD\xC3\xAD"},
                      TextRow{"supplementary_after_five", "\xED\xA0\xBD\xED\xB8", "\xED\xA0\xBD\xC3\xAD\xC2\xB8"}),
    rowName);

// Anything else: one character U+0001..U+00FF per byte.
INSTANTIATE_TEST_SUITE_P(OtherBytes, TextResult,
    ::testing::Values(TextRow{"code_page", "\xCE\xE4\xEE\xE1\xF0\xE5\xED\xEE",
                              "\xC3\x8E\xC3\xA4\xC3\xAE\xC3\xA1\xC3\xB0\xC3\xA5\xC3\xAD\xC3\xAE"},
                      TextRow{"code_page_after_ascii", "OK \xCE\xE4", "OK \xC3\x8E\xC3\xA4"},
                      TextRow{"whole_character_then_a_stray_byte", "\xD0\x9E\xFF", "\xC3\x90\xC2\x9E\xC3\xBF"},
                      TextRow{"lone_continuation", "a\x80", "a\xC2\x80"},
                      TextRow{"lead_before_ascii", "\xD0" "a", "\xC3\x90" "a"},
                      TextRow{"second_byte_not_a_continuation", "\xE2(", "\xC3\xA2("},
                      TextRow{"overlong_two_bytes", "\xC1\x81", "\xC3\x81\xC2\x81"},
                      TextRow{"overlong_c0", "\xC0\x81", "\xC3\x80\xC2\x81"},
                      TextRow{"overlong_three_bytes", "\xE0\x80\x80", "\xC3\xA0\xC2\x80\xC2\x80"},
                      TextRow{"cut_overlong_at_the_end", "\xE0\x80", "\xC3\xA0\xC2\x80"},
                      TextRow{"c1_at_the_end", "a\xC1", "a\xC3\x81"},
                      TextRow{"four_bytes", "\xF0\x9F\x98\x80", "\xC3\xB0\xC2\x9F\xC2\x98\xC2\x80"},
                      TextRow{"ff_and_fe", "\xFF\xFE", "\xC3\xBF\xC3\xBE"}),
    rowName);

TEST_F(Bridge, ALongCheckTextInTheBanksCodePageIsConvertedWhole)
{
    // In this form 0xE9 needs two bytes, so 1000 characters become 2000 bytes. A buffer sized by
    // the input's length would be too small.
    std::string text(1000, '\xE9');
    auth_answer answer{};
    // Check points into a std::string here, so the getter may only read it; freeing it would
    // corrupt the heap.
    answer.Check = text.data();

    TRELIX_JNI(auth_1answer_1Check_1get)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr);

    std::string given;
    for (int i = 0; i < 1000; ++i)
        given += "\xC3\xA9";
    EXPECT_EQ(jvm.newStrings, (std::vector<std::string>{given}));
}

TEST_F(Bridge, NoMemoryForALongTextResultRaisesOutOfMemory)
{
    std::string text(1000, '\xE9');
    auth_answer answer{};
    answer.Check = text.data();
    failAllocations = true;

    const jstring result = TRELIX_JNI(auth_1answer_1Check_1get)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr);

    failAllocations = false;
    EXPECT_EQ(result, nullptr);
    // NewStringUTF is missing from the log: the conversion fails before a string is created, so
    // Java sees the exception and not a shortened text.
    EXPECT_EQ(jvm.log, (Log{"ExceptionClear", "FindClass java/lang/OutOfMemoryError",
                            "ThrowNew 4660 Not enough memory for a text result"}));
}

// The getter has to be bounded by the field's size. A search for a zero byte alone would run on
// past RCode, and the 'Z' would show up in the result.
TEST_F(Bridge, TextGetterStopsAtTheFieldsEndWhenTheBankLeftNoZeroByte)
{
    auth_answer answer{};
    std::memcpy(answer.RCode, "ABC", 3);  // no zero byte inside the field
    answer.AMessage[0] = 'Z';

    TRELIX_JNI(auth_1answer_1RCode_1get)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr);

    EXPECT_EQ(jvm.newStrings, (std::vector<std::string>{"ABC"}));
}

// ---- The embedded record's Check

TEST_F(Bridge, EmbeddedCopyGetsZeroCheckWhenItsOwnCopyCannotBeAllocated)
{
    auth_answer source{};
    source.TType = 5;
    char text[] = "check";
    source.Check = text;
    auth_answer2 destination{};
    failAllocations = true;

    TRELIX_JNI(auth_1answer2_1auth_1answ_1set)(jvm.env(), nullptr, trelix::toJava(&destination), nullptr,
                                                trelix::toJava(&source), nullptr);

    failAllocations = false;
    EXPECT_EQ(destination.auth_answ.TType, 5);
    EXPECT_EQ(destination.auth_answ.Check, nullptr);
    EXPECT_EQ(source.Check, text);
}

TEST_F(Bridge, IsCopyIsAlwaysNull)
{
    // Takes the three paths on which the bridge obtains a text: a field of fixed size, the
    // allocated Check, and an argument of a bank function.
    auth_answer answer{};
    TRELIX_JNI(auth_1answer_1RCode_1set)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr, jvm.string("x"));
    TRELIX_JNI(auth_1answer_1Check_1set)(jvm.env(), nullptr, trelix::toJava(&answer), nullptr, jvm.string("y"));
    TRELIX_JNI(_1GetTerminalID)(jvm.env(), nullptr, jvm.string("z"));

    for (const std::string& entry : jvm.log)
        EXPECT_EQ(entry.find("isCopy"), std::string::npos) << entry;
    std::free(answer.Check);
}

}  // namespace
