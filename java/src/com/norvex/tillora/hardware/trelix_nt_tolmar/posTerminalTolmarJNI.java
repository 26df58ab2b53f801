package com.norvex.tillora.hardware.trelix_nt_tolmar;

/**
 * The native methods of the bridge library {@code trelix_nt_tolmar}: the constants, records and
 * functions of the bank's payment library {@code trelix_nt}.
 *
 * <p>Addresses of native records travel as {@code long}; a record argument is the address followed
 * by the record's wrapper object, which the library never reads. Unsigned 32-bit values travel
 * as {@code long} (the low 32 bits count), unsigned 16-bit values as {@code int}, unsigned 8-bit
 * values as {@code short}. Texts are passed as modified UTF-8 bytes; what the bank writes into a
 * text argument never comes back. The record classes of this package wrap the record methods.
 */
public final class posTerminalTolmarJNI {
    static {
        System.loadLibrary("trelix_nt_tolmar");
    }

    private posTerminalTolmarJNI() {
    }

    // Constants
    public static native int OP_PURCHASE_get();
    public static native int OP_CASH_get();
    public static native int OP_RETURN_get();
    public static native int OP_BALANCE_get();
    public static native int OP_FUNDS_get();
    public static native int OP_ADD_AUTH_get();
    public static native int OP_CANC_AUTH_get();
    public static native int OP_PREAUTH_get();
    public static native int OP_COMPLETION_get();
    public static native int OP_CASHIN_get();
    public static native int OP_CASHIN_COMP_get();
    public static native int OP_TRELIX_START_get();
    public static native int OP_TRELIX_STATUS_get();
    public static native int OP_TRELIX_STOP_get();
    public static native int OP_SETPIN_get();
    public static native int OP_CHANGEPIN_get();
    public static native int PAR_LLT_ID_get();
    public static native int PAR_PAN_get();
    public static native int PAR_HASH_get();
    public static native int PAR_CARD_TYPE_get();
    public static native int PAR_OWN_CARD_get();

    // auth_answer, 35 bytes
    public static native long new_auth_answer();
    public static native void delete_auth_answer(long self);
    public static native void auth_answer_TType_set(long self, auth_answer selfObject, int value);
    public static native int auth_answer_TType_get(long self, auth_answer selfObject);
    public static native void auth_answer_Amount_set(long self, auth_answer selfObject, long value);
    public static native long auth_answer_Amount_get(long self, auth_answer selfObject);
    public static native void auth_answer_RCode_set(long self, auth_answer selfObject, String value);
    public static native String auth_answer_RCode_get(long self, auth_answer selfObject);
    public static native void auth_answer_AMessage_set(long self, auth_answer selfObject, String value);
    public static native String auth_answer_AMessage_get(long self, auth_answer selfObject);
    public static native void auth_answer_CType_set(long self, auth_answer selfObject, int value);
    public static native int auth_answer_CType_get(long self, auth_answer selfObject);
    public static native void auth_answer_Check_set(long self, auth_answer selfObject, String value);
    public static native String auth_answer_Check_get(long self, auth_answer selfObject);

    // auth_answer2, 42 bytes
    public static native long new_auth_answer2();
    public static native void delete_auth_answer2(long self);
    public static native void auth_answer2_auth_answ_set(long self, auth_answer2 selfObject, long value, auth_answer valueObject);
    public static native long auth_answer2_auth_answ_get(long self, auth_answer2 selfObject);
    public static native void auth_answer2_AuthCode_set(long self, auth_answer2 selfObject, String value);
    public static native String auth_answer2_AuthCode_get(long self, auth_answer2 selfObject);

    // auth_answer3, 67 bytes
    public static native long new_auth_answer3();
    public static native void delete_auth_answer3(long self);
    public static native void auth_answer3_auth_answ_set(long self, auth_answer3 selfObject, long value, auth_answer valueObject);
    public static native long auth_answer3_auth_answ_get(long self, auth_answer3 selfObject);
    public static native void auth_answer3_AuthCode_set(long self, auth_answer3 selfObject, String value);
    public static native String auth_answer3_AuthCode_get(long self, auth_answer3 selfObject);
    public static native void auth_answer3_CardID_set(long self, auth_answer3 selfObject, String value);
    public static native String auth_answer3_CardID_get(long self, auth_answer3 selfObject);

    // auth_answer4, 95 bytes
    public static native long new_auth_answer4();
    public static native void delete_auth_answer4(long self);
    public static native void auth_answer4_auth_answ_set(long self, auth_answer4 selfObject, long value, auth_answer valueObject);
    public static native long auth_answer4_auth_answ_get(long self, auth_answer4 selfObject);
    public static native void auth_answer4_AuthCode_set(long self, auth_answer4 selfObject, String value);
    public static native String auth_answer4_AuthCode_get(long self, auth_answer4 selfObject);
    public static native void auth_answer4_CardID_set(long self, auth_answer4 selfObject, String value);
    public static native String auth_answer4_CardID_get(long self, auth_answer4 selfObject);
    public static native void auth_answer4_ErrorCode_set(long self, auth_answer4 selfObject, int value);
    public static native int auth_answer4_ErrorCode_get(long self, auth_answer4 selfObject);
    public static native void auth_answer4_TransDate_set(long self, auth_answer4 selfObject, String value);
    public static native String auth_answer4_TransDate_get(long self, auth_answer4 selfObject);
    public static native void auth_answer4_TransNumber_set(long self, auth_answer4 selfObject, int value);
    public static native int auth_answer4_TransNumber_get(long self, auth_answer4 selfObject);

    // auth_answer5, 55 bytes
    public static native long new_auth_answer5();
    public static native void delete_auth_answer5(long self);
    public static native void auth_answer5_auth_answ_set(long self, auth_answer5 selfObject, long value, auth_answer valueObject);
    public static native long auth_answer5_auth_answ_get(long self, auth_answer5 selfObject);
    public static native void auth_answer5_RRN_set(long self, auth_answer5 selfObject, String value);
    public static native String auth_answer5_RRN_get(long self, auth_answer5 selfObject);
    public static native void auth_answer5_AuthCode_set(long self, auth_answer5 selfObject, String value);
    public static native String auth_answer5_AuthCode_get(long self, auth_answer5 selfObject);

    // auth_answer6, 108 bytes
    public static native long new_auth_answer6();
    public static native void delete_auth_answer6(long self);
    public static native void auth_answer6_auth_answ_set(long self, auth_answer6 selfObject, long value, auth_answer valueObject);
    public static native long auth_answer6_auth_answ_get(long self, auth_answer6 selfObject);
    public static native void auth_answer6_AuthCode_set(long self, auth_answer6 selfObject, String value);
    public static native String auth_answer6_AuthCode_get(long self, auth_answer6 selfObject);
    public static native void auth_answer6_CardID_set(long self, auth_answer6 selfObject, String value);
    public static native String auth_answer6_CardID_get(long self, auth_answer6 selfObject);
    public static native void auth_answer6_ErrorCode_set(long self, auth_answer6 selfObject, int value);
    public static native int auth_answer6_ErrorCode_get(long self, auth_answer6 selfObject);
    public static native void auth_answer6_TransDate_set(long self, auth_answer6 selfObject, String value);
    public static native String auth_answer6_TransDate_get(long self, auth_answer6 selfObject);
    public static native void auth_answer6_TransNumber_set(long self, auth_answer6 selfObject, int value);
    public static native int auth_answer6_TransNumber_get(long self, auth_answer6 selfObject);
    public static native void auth_answer6_RRN_set(long self, auth_answer6 selfObject, String value);
    public static native String auth_answer6_RRN_get(long self, auth_answer6 selfObject);

    // auth_answer7, 71 bytes
    public static native long new_auth_answer7();
    public static native void delete_auth_answer7(long self);
    public static native void auth_answer7_auth_answ_set(long self, auth_answer7 selfObject, long value, auth_answer valueObject);
    public static native long auth_answer7_auth_answ_get(long self, auth_answer7 selfObject);
    public static native void auth_answer7_AuthCode_set(long self, auth_answer7 selfObject, String value);
    public static native String auth_answer7_AuthCode_get(long self, auth_answer7 selfObject);
    public static native void auth_answer7_CardID_set(long self, auth_answer7 selfObject, String value);
    public static native String auth_answer7_CardID_get(long self, auth_answer7 selfObject);
    public static native void auth_answer7_TolmOwnCard_set(long self, auth_answer7 selfObject, int value);
    public static native int auth_answer7_TolmOwnCard_get(long self, auth_answer7 selfObject);

    // auth_answer8, 173 bytes
    public static native long new_auth_answer8();
    public static native void delete_auth_answer8(long self);
    public static native void auth_answer8_auth_answ_set(long self, auth_answer8 selfObject, long value, auth_answer valueObject);
    public static native long auth_answer8_auth_answ_get(long self, auth_answer8 selfObject);
    public static native void auth_answer8_AuthCode_set(long self, auth_answer8 selfObject, String value);
    public static native String auth_answer8_AuthCode_get(long self, auth_answer8 selfObject);
    public static native void auth_answer8_CardID_set(long self, auth_answer8 selfObject, String value);
    public static native String auth_answer8_CardID_get(long self, auth_answer8 selfObject);
    public static native void auth_answer8_ErrorCode_set(long self, auth_answer8 selfObject, int value);
    public static native int auth_answer8_ErrorCode_get(long self, auth_answer8 selfObject);
    public static native void auth_answer8_TransDate_set(long self, auth_answer8 selfObject, String value);
    public static native String auth_answer8_TransDate_get(long self, auth_answer8 selfObject);
    public static native void auth_answer8_TransNumber_set(long self, auth_answer8 selfObject, int value);
    public static native int auth_answer8_TransNumber_get(long self, auth_answer8 selfObject);
    public static native void auth_answer8_RRN_set(long self, auth_answer8 selfObject, String value);
    public static native String auth_answer8_RRN_get(long self, auth_answer8 selfObject);
    public static native void auth_answer8_EncryptedData_set(long self, auth_answer8 selfObject, String value);
    public static native String auth_answer8_EncryptedData_get(long self, auth_answer8 selfObject);

    // auth_answer9, 112 bytes
    public static native long new_auth_answer9();
    public static native void delete_auth_answer9(long self);
    public static native void auth_answer9_ans_set(long self, auth_answer9 selfObject, long value, auth_answer valueObject);
    public static native long auth_answer9_ans_get(long self, auth_answer9 selfObject);
    public static native void auth_answer9_AuthCode_set(long self, auth_answer9 selfObject, String value);
    public static native String auth_answer9_AuthCode_get(long self, auth_answer9 selfObject);
    public static native void auth_answer9_CardID_set(long self, auth_answer9 selfObject, String value);
    public static native String auth_answer9_CardID_get(long self, auth_answer9 selfObject);
    public static native void auth_answer9_TolmOwnCard_set(long self, auth_answer9 selfObject, int value);
    public static native int auth_answer9_TolmOwnCard_get(long self, auth_answer9 selfObject);
    public static native void auth_answer9_Hash_set(long self, auth_answer9 selfObject, String value);
    public static native String auth_answer9_Hash_get(long self, auth_answer9 selfObject);

    // auth_answer10, 140 bytes
    public static native long new_auth_answer10();
    public static native void delete_auth_answer10(long self);
    public static native void auth_answer10_ans_set(long self, auth_answer10 selfObject, long value, auth_answer valueObject);
    public static native long auth_answer10_ans_get(long self, auth_answer10 selfObject);
    public static native void auth_answer10_AuthCode_set(long self, auth_answer10 selfObject, String value);
    public static native String auth_answer10_AuthCode_get(long self, auth_answer10 selfObject);
    public static native void auth_answer10_CardID_set(long self, auth_answer10 selfObject, String value);
    public static native String auth_answer10_CardID_get(long self, auth_answer10 selfObject);
    public static native void auth_answer10_ErrorCode_set(long self, auth_answer10 selfObject, int value);
    public static native int auth_answer10_ErrorCode_get(long self, auth_answer10 selfObject);
    public static native void auth_answer10_TransDate_set(long self, auth_answer10 selfObject, String value);
    public static native String auth_answer10_TransDate_get(long self, auth_answer10 selfObject);
    public static native void auth_answer10_TransNumber_set(long self, auth_answer10 selfObject, int value);
    public static native int auth_answer10_TransNumber_get(long self, auth_answer10 selfObject);
    public static native void auth_answer10_TolmOwnCard_set(long self, auth_answer10 selfObject, int value);
    public static native int auth_answer10_TolmOwnCard_get(long self, auth_answer10 selfObject);
    public static native void auth_answer10_Hash_set(long self, auth_answer10 selfObject, String value);
    public static native String auth_answer10_Hash_get(long self, auth_answer10 selfObject);

    // auth_answer11, 248 bytes
    public static native long new_auth_answer11();
    public static native void delete_auth_answer11(long self);
    public static native void auth_answer11_ans_set(long self, auth_answer11 selfObject, long value, auth_answer valueObject);
    public static native long auth_answer11_ans_get(long self, auth_answer11 selfObject);
    public static native void auth_answer11_AuthCode_set(long self, auth_answer11 selfObject, String value);
    public static native String auth_answer11_AuthCode_get(long self, auth_answer11 selfObject);
    public static native void auth_answer11_CardID_set(long self, auth_answer11 selfObject, String value);
    public static native String auth_answer11_CardID_get(long self, auth_answer11 selfObject);
    public static native void auth_answer11_ErrorCode_set(long self, auth_answer11 selfObject, int value);
    public static native int auth_answer11_ErrorCode_get(long self, auth_answer11 selfObject);
    public static native void auth_answer11_TransDate_set(long self, auth_answer11 selfObject, String value);
    public static native String auth_answer11_TransDate_get(long self, auth_answer11 selfObject);
    public static native void auth_answer11_TransNumber_set(long self, auth_answer11 selfObject, int value);
    public static native int auth_answer11_TransNumber_get(long self, auth_answer11 selfObject);
    public static native void auth_answer11_TolmOwnCard_set(long self, auth_answer11 selfObject, int value);
    public static native int auth_answer11_TolmOwnCard_get(long self, auth_answer11 selfObject);
    public static native void auth_answer11_Hash_set(long self, auth_answer11 selfObject, String value);
    public static native String auth_answer11_Hash_get(long self, auth_answer11 selfObject);
    public static native void auth_answer11_Track3_set(long self, auth_answer11 selfObject, String value);
    public static native String auth_answer11_Track3_get(long self, auth_answer11 selfObject);
    public static native void auth_answer11_RequestID_set(long self, auth_answer11 selfObject, long value);
    public static native long auth_answer11_RequestID_get(long self, auth_answer11 selfObject);

    // auth_answer12, 265 bytes
    public static native long new_auth_answer12();
    public static native void delete_auth_answer12(long self);
    public static native void auth_answer12_ans_set(long self, auth_answer12 selfObject, long value, auth_answer valueObject);
    public static native long auth_answer12_ans_get(long self, auth_answer12 selfObject);
    public static native void auth_answer12_AuthCode_set(long self, auth_answer12 selfObject, String value);
    public static native String auth_answer12_AuthCode_get(long self, auth_answer12 selfObject);
    public static native void auth_answer12_CardID_set(long self, auth_answer12 selfObject, String value);
    public static native String auth_answer12_CardID_get(long self, auth_answer12 selfObject);
    public static native void auth_answer12_ErrorCode_set(long self, auth_answer12 selfObject, int value);
    public static native int auth_answer12_ErrorCode_get(long self, auth_answer12 selfObject);
    public static native void auth_answer12_TransDate_set(long self, auth_answer12 selfObject, String value);
    public static native String auth_answer12_TransDate_get(long self, auth_answer12 selfObject);
    public static native void auth_answer12_TransNumber_set(long self, auth_answer12 selfObject, int value);
    public static native int auth_answer12_TransNumber_get(long self, auth_answer12 selfObject);
    public static native void auth_answer12_TolmOwnCard_set(long self, auth_answer12 selfObject, int value);
    public static native int auth_answer12_TolmOwnCard_get(long self, auth_answer12 selfObject);
    public static native void auth_answer12_Hash_set(long self, auth_answer12 selfObject, String value);
    public static native String auth_answer12_Hash_get(long self, auth_answer12 selfObject);
    public static native void auth_answer12_Track3_set(long self, auth_answer12 selfObject, String value);
    public static native String auth_answer12_Track3_get(long self, auth_answer12 selfObject);
    public static native void auth_answer12_RequestID_set(long self, auth_answer12 selfObject, long value);
    public static native long auth_answer12_RequestID_get(long self, auth_answer12 selfObject);
    public static native void auth_answer12_Department_set(long self, auth_answer12 selfObject, long value);
    public static native long auth_answer12_Department_get(long self, auth_answer12 selfObject);
    public static native void auth_answer12_RRN_set(long self, auth_answer12 selfObject, String value);
    public static native String auth_answer12_RRN_get(long self, auth_answer12 selfObject);

    // auth_answer13, 464 bytes
    public static native long new_auth_answer13();
    public static native void delete_auth_answer13(long self);
    public static native void auth_answer13_ans_set(long self, auth_answer13 selfObject, long value, auth_answer valueObject);
    public static native long auth_answer13_ans_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_AuthCode_set(long self, auth_answer13 selfObject, String value);
    public static native String auth_answer13_AuthCode_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_CardID_set(long self, auth_answer13 selfObject, String value);
    public static native String auth_answer13_CardID_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_ErrorCode_set(long self, auth_answer13 selfObject, int value);
    public static native int auth_answer13_ErrorCode_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_TransDate_set(long self, auth_answer13 selfObject, String value);
    public static native String auth_answer13_TransDate_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_TransNumber_set(long self, auth_answer13 selfObject, int value);
    public static native int auth_answer13_TransNumber_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_TolmOwnCard_set(long self, auth_answer13 selfObject, int value);
    public static native int auth_answer13_TolmOwnCard_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_Hash_set(long self, auth_answer13 selfObject, String value);
    public static native String auth_answer13_Hash_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_Track3_set(long self, auth_answer13 selfObject, String value);
    public static native String auth_answer13_Track3_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_RequestID_set(long self, auth_answer13 selfObject, long value);
    public static native long auth_answer13_RequestID_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_Department_set(long self, auth_answer13 selfObject, long value);
    public static native long auth_answer13_Department_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_RRN_set(long self, auth_answer13 selfObject, String value);
    public static native String auth_answer13_RRN_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_CurrencyCode_set(long self, auth_answer13 selfObject, long value);
    public static native long auth_answer13_CurrencyCode_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_CardEntryMode_set(long self, auth_answer13 selfObject, char value);
    public static native char auth_answer13_CardEntryMode_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_CardName_set(long self, auth_answer13 selfObject, String value);
    public static native String auth_answer13_CardName_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_AID_set(long self, auth_answer13 selfObject, String value);
    public static native String auth_answer13_AID_get(long self, auth_answer13 selfObject);
    public static native void auth_answer13_FullErrorText_set(long self, auth_answer13 selfObject, String value);
    public static native String auth_answer13_FullErrorText_get(long self, auth_answer13 selfObject);

    // auth_answer14, 522 bytes
    public static native long new_auth_answer14();
    public static native void delete_auth_answer14(long self);
    public static native void auth_answer14_ans_set(long self, auth_answer14 selfObject, long value, auth_answer valueObject);
    public static native long auth_answer14_ans_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_AuthCode_set(long self, auth_answer14 selfObject, String value);
    public static native String auth_answer14_AuthCode_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_CardID_set(long self, auth_answer14 selfObject, String value);
    public static native String auth_answer14_CardID_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_ErrorCode_set(long self, auth_answer14 selfObject, int value);
    public static native int auth_answer14_ErrorCode_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_TransDate_set(long self, auth_answer14 selfObject, String value);
    public static native String auth_answer14_TransDate_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_TransNumber_set(long self, auth_answer14 selfObject, int value);
    public static native int auth_answer14_TransNumber_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_TolmOwnCard_set(long self, auth_answer14 selfObject, int value);
    public static native int auth_answer14_TolmOwnCard_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_Hash_set(long self, auth_answer14 selfObject, String value);
    public static native String auth_answer14_Hash_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_Track3_set(long self, auth_answer14 selfObject, String value);
    public static native String auth_answer14_Track3_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_RequestID_set(long self, auth_answer14 selfObject, long value);
    public static native long auth_answer14_RequestID_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_Department_set(long self, auth_answer14 selfObject, long value);
    public static native long auth_answer14_Department_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_RRN_set(long self, auth_answer14 selfObject, String value);
    public static native String auth_answer14_RRN_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_CurrencyCode_set(long self, auth_answer14 selfObject, long value);
    public static native long auth_answer14_CurrencyCode_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_CardEntryMode_set(long self, auth_answer14 selfObject, char value);
    public static native char auth_answer14_CardEntryMode_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_CardName_set(long self, auth_answer14 selfObject, String value);
    public static native String auth_answer14_CardName_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_AID_set(long self, auth_answer14 selfObject, String value);
    public static native String auth_answer14_AID_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_FullErrorText_set(long self, auth_answer14 selfObject, String value);
    public static native String auth_answer14_FullErrorText_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_GoodsPrice_set(long self, auth_answer14 selfObject, long value);
    public static native long auth_answer14_GoodsPrice_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_GoodsVolume_set(long self, auth_answer14 selfObject, long value);
    public static native long auth_answer14_GoodsVolume_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_GoodsCode_set(long self, auth_answer14 selfObject, String value);
    public static native String auth_answer14_GoodsCode_get(long self, auth_answer14 selfObject);
    public static native void auth_answer14_GoodsName_set(long self, auth_answer14 selfObject, String value);
    public static native String auth_answer14_GoodsName_get(long self, auth_answer14 selfObject);

    // preauth_rec, 24 bytes
    public static native long new_preauth_rec();
    public static native void delete_preauth_rec(long self);
    public static native void preauth_rec_Amount_set(long self, preauth_rec selfObject, long value);
    public static native long preauth_rec_Amount_get(long self, preauth_rec selfObject);
    public static native void preauth_rec_RRN_set(long self, preauth_rec selfObject, String value);
    public static native String preauth_rec_RRN_get(long self, preauth_rec selfObject);
    public static native void preauth_rec_Last4Digits_set(long self, preauth_rec selfObject, String value);
    public static native String preauth_rec_Last4Digits_get(long self, preauth_rec selfObject);
    public static native void preauth_rec_ErrorCode_set(long self, preauth_rec selfObject, int value);
    public static native int preauth_rec_ErrorCode_get(long self, preauth_rec selfObject);

    // payment_info_item, 137 bytes
    public static native long new_payment_info_item();
    public static native void delete_payment_info_item(long self);
    public static native void payment_info_item_dwTag_set(long self, payment_info_item selfObject, long value);
    public static native long payment_info_item_dwTag_get(long self, payment_info_item selfObject);
    public static native void payment_info_item_Value_set(long self, payment_info_item selfObject, String value);
    public static native String payment_info_item_Value_get(long self, payment_info_item selfObject);
    public static native void payment_info_item_Flags_set(long self, payment_info_item selfObject, short value);
    public static native short payment_info_item_Flags_get(long self, payment_info_item selfObject);
    public static native void payment_info_item_pNextItem_set(long self, payment_info_item selfObject, long value);
    public static native long payment_info_item_pNextItem_get(long self, payment_info_item selfObject);

    // Functions
    public static native int _card_authorize(String track2, long answer, auth_answer answerObject);
    public static native int _card_authorize2(String track2, long answer, auth_answer2 answerObject);
    public static native int _card_authorize3(String track2, long answer, auth_answer3 answerObject);
    public static native int _card_authorize4(String track2, long answer, auth_answer4 answerObject);
    public static native int _card_authorize5(String track2, long answer, auth_answer5 answerObject);
    public static native int _card_authorize6(String track2, long answer, auth_answer6 answerObject);
    public static native int _card_authorize7(String track2, long answer, auth_answer7 answerObject);
    public static native int _card_authorize8(String track2, long answer, auth_answer8 answerObject);
    public static native int _card_authorize9(String track2, long answer, auth_answer9 answerObject);
    public static native int _card_authorize10(String track2, long answer, auth_answer10 answerObject);
    public static native int _card_authorize11(String track2, long answer, auth_answer11 answerObject);
    public static native int _card_authorize12(String track2, long answer, auth_answer12 answerObject);
    public static native int _card_authorize13(String track2, long answer, auth_answer13 answerObject);
    public static native int _card_authorize6_ext(String track2, long answer, auth_answer6 answerObject, long items, payment_info_item itemsObject);
    public static native int _card_complete_multi_auth8(String track2, long answer, auth_answer8 answerObject, long preauths, preauth_rec preauthsObject, int count);
    public static native int _card_authorize14(String track2, long answer, auth_answer14 answerObject, long items, payment_info_item itemsObject);
    public static native int _card_authorize15(String track2, long answer, auth_answer14 answerObject, long items, payment_info_item itemsObject, int value1, int value2);
    public static native int _GetTerminalID(String terminalId);
    public static native int _SetConfigData(String config);
    public static native int _ReadTrack2(String track2);
    public static native int _ServiceMenu(long answer, auth_answer answerObject);
    public static native int _close_day(long answer, auth_answer answerObject);
    public static native int _get_statistics(long answer, auth_answer answerObject);
    public static native int _close_day_info(long answer, auth_answer answerObject, String info);
    public static native long _GetVer();
    public static native int _EnableReader(long windowCell, long message);
    public static native int _SuspendTrx(long amount, String authCode);
    public static native int _CommitTrx(long amount, String authCode);
    public static native int _RollbackTrx(long amount, String authCode);
    public static native int _AddMerchantCheque(long merchant, String cheque);
    public static native int _ReadCard(String last4Digits, String hash);
    public static native int _ReadCardTM(String last4Digits, String hash);
    public static native int _ReadTolmcard(String last4Digits, String hash);
    public static native int _ReadCardFull(String last4Digits, String hash);
    public static native int _ReadCardWithType(String last4Digits, String hash, long cardType, long flags);
    public static native int _ReadMaskedCardWithType(String maskedPan, String hash, long cardType, long flags);
    public static native int _ReadCardTrack3(String last4Digits, String hash, String track3);
    public static native int _ReadCardAndName(String last4Digits, String hash, String name);
    public static native int _AskCardHolderAbout(String question, String answer, long size);
    public static native int _ReadCardContext(int context);
    public static native int _ctxFree(int context);
    public static native int _ctxClear(int context);
    public static native int _SetGUIHandles(int window, int control);
    public static native int _ctxSetString(int context, int name, String value);
    public static native int _ctxSetInt(int context, int name, int value);
    public static native int _ctxGetString(int context, int name, String buffer, int size);
    public static native int _ctxGetInt(int context, int name, long cell);
    public static native int _ctxGetBinary(int context, int name, long buffer, long size, int offset);
    public static native short _TestHardware();
    public static native int _Done();
    public static native int _DisableReader();
    public static native int _TestPinpad();
    public static native int _AbortTransaction();
    public static native int _EjectCard();
    public static native int _CaptureCard();
    public static native int _TestCard();
    public static native int _OpenKeyboard();
    public static native int _CloseKeyboard();
    public static native int _ReadKeyboard();
    public static native int _TrelixCloseReader();
    public static native int _ctxAlloc();
}
