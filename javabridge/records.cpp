// Wrapped records: for each record its constructor and destructor, and for each
// field a setter and a getter, all written by two macros over the tables below. Each row also
// asserts the field's offset, and each record its size, against the bank header's layouts.
#include "jnibridge.h"

// Field rows: X(record, record's JNI name, field, field's JNI name, offset, shape).
// Shapes: Int, U32, U16, U8, Char8, Address, Text (text[N]), TextPointer (Check), Embedded.

#define TRELIX_FIELDS_auth_answer(X, R, J) \
    X(R, J, TType, TType, 0, Int) \
    X(R, J, Amount, Amount, 4, U32) \
    X(R, J, RCode, RCode, 8, Text) \
    X(R, J, AMessage, AMessage, 11, Text) \
    X(R, J, CType, CType, 27, Int) \
    X(R, J, Check, Check, 31, TextPointer)

#define TRELIX_FIELDS_auth_answer2(X, R, J) \
    X(R, J, auth_answ, auth_1answ, 0, Embedded) \
    X(R, J, AuthCode, AuthCode, 35, Text)

#define TRELIX_FIELDS_auth_answer3(X, R, J) \
    TRELIX_FIELDS_auth_answer2(X, R, J) \
    X(R, J, CardID, CardID, 42, Text)

#define TRELIX_FIELDS_auth_answer4(X, R, J) \
    TRELIX_FIELDS_auth_answer3(X, R, J) \
    X(R, J, ErrorCode, ErrorCode, 67, Int) \
    X(R, J, TransDate, TransDate, 71, Text) \
    X(R, J, TransNumber, TransNumber, 91, Int)

#define TRELIX_FIELDS_auth_answer5(X, R, J) \
    X(R, J, auth_answ, auth_1answ, 0, Embedded) \
    X(R, J, RRN, RRN, 35, Text) \
    X(R, J, AuthCode, AuthCode, 48, Text)

#define TRELIX_FIELDS_auth_answer6(X, R, J) \
    TRELIX_FIELDS_auth_answer4(X, R, J) \
    X(R, J, RRN, RRN, 95, Text)

#define TRELIX_FIELDS_auth_answer7(X, R, J) \
    TRELIX_FIELDS_auth_answer3(X, R, J) \
    X(R, J, TolmOwnCard, TolmOwnCard, 67, Int)

#define TRELIX_FIELDS_auth_answer8(X, R, J) \
    TRELIX_FIELDS_auth_answer6(X, R, J) \
    X(R, J, EncryptedData, EncryptedData, 108, Text)

#define TRELIX_FIELDS_auth_answer9(X, R, J) \
    X(R, J, ans, ans, 0, Embedded) \
    X(R, J, AuthCode, AuthCode, 35, Text) \
    X(R, J, CardID, CardID, 42, Text) \
    X(R, J, TolmOwnCard, TolmOwnCard, 67, Int) \
    X(R, J, Hash, Hash, 71, Text)

#define TRELIX_FIELDS_auth_answer10(X, R, J) \
    X(R, J, ans, ans, 0, Embedded) \
    X(R, J, AuthCode, AuthCode, 35, Text) \
    X(R, J, CardID, CardID, 42, Text) \
    X(R, J, ErrorCode, ErrorCode, 67, Int) \
    X(R, J, TransDate, TransDate, 71, Text) \
    X(R, J, TransNumber, TransNumber, 91, Int) \
    X(R, J, TolmOwnCard, TolmOwnCard, 95, Int) \
    X(R, J, Hash, Hash, 99, Text)

#define TRELIX_FIELDS_auth_answer11(X, R, J) \
    TRELIX_FIELDS_auth_answer10(X, R, J) \
    X(R, J, Track3, Track3, 140, Text) \
    X(R, J, RequestID, RequestID, 244, U32)

#define TRELIX_FIELDS_auth_answer12(X, R, J) \
    TRELIX_FIELDS_auth_answer11(X, R, J) \
    X(R, J, Department, Department, 248, U32) \
    X(R, J, RRN, RRN, 252, Text)

#define TRELIX_FIELDS_auth_answer13(X, R, J) \
    TRELIX_FIELDS_auth_answer12(X, R, J) \
    X(R, J, CurrencyCode, CurrencyCode, 265, U32) \
    X(R, J, CardEntryMode, CardEntryMode, 269, Char8) \
    X(R, J, CardName, CardName, 270, Text) \
    X(R, J, AID, AID, 303, Text) \
    X(R, J, FullErrorText, FullErrorText, 336, Text)

#define TRELIX_FIELDS_auth_answer14(X, R, J) \
    TRELIX_FIELDS_auth_answer13(X, R, J) \
    X(R, J, GoodsPrice, GoodsPrice, 464, U32) \
    X(R, J, GoodsVolume, GoodsVolume, 468, U32) \
    X(R, J, GoodsCode, GoodsCode, 472, Text) \
    X(R, J, GoodsName, GoodsName, 497, Text)

#define TRELIX_FIELDS_preauth_rec(X, R, J) \
    X(R, J, Amount, Amount, 0, U32) \
    X(R, J, RRN, RRN, 4, Text) \
    X(R, J, Last4Digits, Last4Digits, 17, Text) \
    X(R, J, ErrorCode, ErrorCode, 22, U16)

#define TRELIX_FIELDS_payment_info_item(X, R, J) \
    X(R, J, dwTag, dwTag, 0, U32) \
    X(R, J, Value, Value, 4, Text) \
    X(R, J, Flags, Flags, 132, U8) \
    X(R, J, pNextItem, pNextItem, 133, Address)

// Record rows: X(record, record's JNI name, size in bytes).
#define TRELIX_RECORDS(X) \
    X(auth_answer, auth_1answer, 35) \
    X(auth_answer2, auth_1answer2, 42) \
    X(auth_answer3, auth_1answer3, 67) \
    X(auth_answer4, auth_1answer4, 95) \
    X(auth_answer5, auth_1answer5, 55) \
    X(auth_answer6, auth_1answer6, 108) \
    X(auth_answer7, auth_1answer7, 71) \
    X(auth_answer8, auth_1answer8, 173) \
    X(auth_answer9, auth_1answer9, 112) \
    X(auth_answer10, auth_1answer10, 140) \
    X(auth_answer11, auth_1answer11, 248) \
    X(auth_answer12, auth_1answer12, 265) \
    X(auth_answer13, auth_1answer13, 464) \
    X(auth_answer14, auth_1answer14, 522) \
    X(preauth_rec, preauth_1rec, 24) \
    X(payment_info_item, payment_1info_1item, 137)

// The JNI parameters that carry a setter's value, by shape. The embedded record comes as a
// record argument (address and wrapper object); pNextItem's address comes bare.
#define TRELIX_SETTER_VALUE_Int jint value
#define TRELIX_SETTER_VALUE_U32 jlong value
#define TRELIX_SETTER_VALUE_U16 jint value
#define TRELIX_SETTER_VALUE_U8 jshort value
#define TRELIX_SETTER_VALUE_Char8 jchar value
#define TRELIX_SETTER_VALUE_Address jlong value
#define TRELIX_SETTER_VALUE_Text jstring value
#define TRELIX_SETTER_VALUE_TextPointer jstring value
#define TRELIX_SETTER_VALUE_Embedded jlong value, jobject

// A field: its layout checks and its two accessors.
#define TRELIX_FIELD(R, J, F, JF, offset, Shape) \
    static_assert(offsetof(R, F) == (offset), #R "." #F " must lie at offset " #offset); \
    static_assert(trelix::Shape::fits<decltype(R::F)>, #R "." #F " must be declared as " #Shape); \
    extern "C" JNIEXPORT void JNICALL TRELIX_JNI(J##_1##JF##_1set)( \
        JNIEnv* env, jclass, jlong record, jobject, TRELIX_SETTER_VALUE_##Shape) \
    { \
        trelix::Field<trelix::Shape, offsetof(R, F), sizeof(R::F)>::set(env, record, value); \
    } \
    extern "C" JNIEXPORT trelix::Shape::Java JNICALL TRELIX_JNI(J##_1##JF##_1get)( \
        JNIEnv* env, jclass, jlong record, jobject) \
    { \
        return trelix::Field<trelix::Shape, offsetof(R, F), sizeof(R::F)>::get(env, record); \
    }

// A record: its size check, constructor, destructor and fields.
#define TRELIX_RECORD(R, J, size) \
    static_assert(sizeof(R) == (size), #R " must be " #size " bytes"); \
    extern "C" JNIEXPORT jlong JNICALL TRELIX_JNI(new_1##J)(JNIEnv*, jclass) \
    { \
        return trelix::newRecord<R>(); \
    } \
    extern "C" JNIEXPORT void JNICALL TRELIX_JNI(delete_1##J)(JNIEnv*, jclass, jlong record) \
    { \
        trelix::deleteRecord(record); \
    } \
    TRELIX_FIELDS_##R(TRELIX_FIELD, R, J)

TRELIX_RECORDS(TRELIX_RECORD)
