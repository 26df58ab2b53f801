// Wrapped functions and constants: one row per bank function and per constant,
// written out by one macro each.
#include "jnibridge.h"

// Function rows: X(bank function, its JNI name, result shape, argument shapes in Java order).
// Results: Int, U32, U8. Arguments: Int, Size (an int, the size of the text buffer before it),
// U32 (low 32 bits of a long), Text, Record (address and wrapper object), WindowCell (address of
// a cell holding the window handle).
#define TRELIX_FUNCTIONS(X) \
    X(_card_authorize, _1card_1authorize, Int, Text, Record) \
    X(_card_authorize2, _1card_1authorize2, Int, Text, Record) \
    X(_card_authorize3, _1card_1authorize3, Int, Text, Record) \
    X(_card_authorize4, _1card_1authorize4, Int, Text, Record) \
    X(_card_authorize5, _1card_1authorize5, Int, Text, Record) \
    X(_card_authorize6, _1card_1authorize6, Int, Text, Record) \
    X(_card_authorize7, _1card_1authorize7, Int, Text, Record) \
    X(_card_authorize8, _1card_1authorize8, Int, Text, Record) \
    X(_card_authorize9, _1card_1authorize9, Int, Text, Record) \
    X(_card_authorize10, _1card_1authorize10, Int, Text, Record) \
    X(_card_authorize11, _1card_1authorize11, Int, Text, Record) \
    X(_card_authorize12, _1card_1authorize12, Int, Text, Record) \
    X(_card_authorize13, _1card_1authorize13, Int, Text, Record) \
    X(_card_authorize6_ext, _1card_1authorize6_1ext, Int, Text, Record, Record) \
    X(_card_complete_multi_auth8, _1card_1complete_1multi_1auth8, Int, Text, Record, Record, Int) \
    X(_card_authorize14, _1card_1authorize14, Int, Text, Record, Record) \
    X(_card_authorize15, _1card_1authorize15, Int, Text, Record, Record, Int, Int) \
    X(_GetTerminalID, _1GetTerminalID, Int, Text) \
    X(_SetConfigData, _1SetConfigData, Int, Text) \
    X(_ReadTrack2, _1ReadTrack2, Int, Text) \
    X(_ServiceMenu, _1ServiceMenu, Int, Record) \
    X(_close_day, _1close_1day, Int, Record) \
    X(_get_statistics, _1get_1statistics, Int, Record) \
    X(_close_day_info, _1close_1day_1info, Int, Record, Text) \
    X(_GetVer, _1GetVer, U32) \
    X(_EnableReader, _1EnableReader, Int, WindowCell, U32) \
    X(_SuspendTrx, _1SuspendTrx, Int, U32, Text) \
    X(_CommitTrx, _1CommitTrx, Int, U32, Text) \
    X(_RollbackTrx, _1RollbackTrx, Int, U32, Text) \
    X(_AddMerchantCheque, _1AddMerchantCheque, Int, U32, Text) \
    X(_ReadCard, _1ReadCard, Int, Text, Text) \
    X(_ReadCardTM, _1ReadCardTM, Int, Text, Text) \
    X(_ReadTolmcard, _1ReadTolmcard, Int, Text, Text) \
    X(_ReadCardFull, _1ReadCardFull, Int, Text, Text) \
    X(_ReadCardWithType, _1ReadCardWithType, Int, Text, Text, U32, U32) \
    X(_ReadMaskedCardWithType, _1ReadMaskedCardWithType, Int, Text, Text, U32, U32) \
    X(_ReadCardTrack3, _1ReadCardTrack3, Int, Text, Text, Text) \
    X(_ReadCardAndName, _1ReadCardAndName, Int, Text, Text, Text) \
    X(_AskCardHolderAbout, _1AskCardHolderAbout, Int, Text, Text, U32) \
    X(_ReadCardContext, _1ReadCardContext, Int, Int) \
    X(_ctxFree, _1ctxFree, Int, Int) \
    X(_ctxClear, _1ctxClear, Int, Int) \
    X(_SetGUIHandles, _1SetGUIHandles, Int, Int, Int) \
    X(_ctxSetString, _1ctxSetString, Int, Int, Int, Text) \
    X(_ctxSetInt, _1ctxSetInt, Int, Int, Int, Int) \
    X(_ctxGetString, _1ctxGetString, Int, Int, Int, Text, Size) \
    X(_ctxGetInt, _1ctxGetInt, Int, Int, Int, U32) \
    X(_ctxGetBinary, _1ctxGetBinary, Int, Int, Int, U32, U32, Int) \
    X(_TestHardware, _1TestHardware, U8) \
    X(_Done, _1Done, Int) \
    X(_DisableReader, _1DisableReader, Int) \
    X(_TestPinpad, _1TestPinpad, Int) \
    X(_AbortTransaction, _1AbortTransaction, Int) \
    X(_EjectCard, _1EjectCard, Int) \
    X(_CaptureCard, _1CaptureCard, Int) \
    X(_TestCard, _1TestCard, Int) \
    X(_OpenKeyboard, _1OpenKeyboard, Int) \
    X(_CloseKeyboard, _1CloseKeyboard, Int) \
    X(_ReadKeyboard, _1ReadKeyboard, Int) \
    X(_TrelixCloseReader, _1TrelixCloseReader, Int) \
    X(_ctxAlloc, _1ctxAlloc, Int)

// Constant rows: X(constant of the bank header, its JNI name).
#define TRELIX_CONSTANTS(X) \
    X(OP_PURCHASE, OP_1PURCHASE) \
    X(OP_CASH, OP_1CASH) \
    X(OP_RETURN, OP_1RETURN) \
    X(OP_BALANCE, OP_1BALANCE) \
    X(OP_FUNDS, OP_1FUNDS) \
    X(OP_ADD_AUTH, OP_1ADD_1AUTH) \
    X(OP_CANC_AUTH, OP_1CANC_1AUTH) \
    X(OP_PREAUTH, OP_1PREAUTH) \
    X(OP_COMPLETION, OP_1COMPLETION) \
    X(OP_CASHIN, OP_1CASHIN) \
    X(OP_CASHIN_COMP, OP_1CASHIN_1COMP) \
    X(OP_TRELIX_START, OP_1TRELIX_1START) \
    X(OP_TRELIX_STATUS, OP_1TRELIX_1STATUS) \
    X(OP_TRELIX_STOP, OP_1TRELIX_1STOP) \
    X(OP_SETPIN, OP_1SETPIN) \
    X(OP_CHANGEPIN, OP_1CHANGEPIN) \
    X(PAR_LLT_ID, PAR_1LLT_1ID) \
    X(PAR_PAN, PAR_1PAN) \
    X(PAR_HASH, PAR_1HASH) \
    X(PAR_CARD_TYPE, PAR_1CARD_1TYPE) \
    X(PAR_OWN_CARD, PAR_1OWN_1CARD)

// A bank function: convert the Java arguments, call once, give back, return the result.
#define TRELIX_FUNCTION(name, jniName, ...) \
    extern "C" JNIEXPORT trelix::result::TRELIX_FIRST(__VA_ARGS__)::Java JNICALL TRELIX_JNI(jniName)( \
        JNIEnv* env, jclass TRELIX_MAP(TRELIX_PARAM, __VA_ARGS__)) \
    { \
        return trelix::callBank<trelix::result::TRELIX_FIRST(__VA_ARGS__)>( \
            env, &::name TRELIX_MAP(TRELIX_ARG, __VA_ARGS__)); \
    }

// One getter per constant, with no arguments, no bank call and no Java exception, so it can be
// called at any time. The row OP_PURCHASE with OP_1PURCHASE exports the JNI short name ending in
// OP_1PURCHASE_1get, which Java declares as OP_PURCHASE_get. The second column is needed because
// the preprocessor cannot turn an underscore into its _1 escape, and because pasting needs a name
// that stays a plain identifier even if the bank header defines the constant as a macro. The value
// is returned unqualified for the same reason: `::` before a macro's number would not compile. It
// reaches Java as a 32-bit int.
#define TRELIX_CONSTANT(name, jniName) \
    extern "C" JNIEXPORT jint JNICALL TRELIX_JNI(jniName##_1get)(JNIEnv*, jclass) \
    { \
        return name; \
    }

// Each row becomes one exported function. For _ctxGetString the first Int is the result; the four
// shapes after it pick TRELIX_MAP_4 and give the parameters jint, jint, jstring, jint. With 10000
// as its Size, the text copy gets 10000 bytes; with 100 it still gets 4096. A row can hold at most
// five argument shapes, as _card_authorize15 does; a sixth does not compile until the count and
// map macros grow. U32 and WindowCell look alike to Java, so only the bank function's own
// parameter type tells them apart. Size written as Int also compiles, but leaves the buffer at its
// default room.
TRELIX_FUNCTIONS(TRELIX_FUNCTION)
TRELIX_CONSTANTS(TRELIX_CONSTANT)
